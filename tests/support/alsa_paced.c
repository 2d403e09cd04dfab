/* A playback PCM for tests that consumes frames in real time on the monotonic clock and
 * throws them away. Its configuration names the formats, channel counts and rates it
 * offers, and optionally after how many frames it vanishes or stops playing (a stuck
 * device that reports nothing). It counts underruns and keeps the moment it started, the
 * first frame that was not silence and the moments at which sound began to be heard after
 * a tenth of a second of silence, which the test program reads from the loaded module. The
 * test program can also hold every close of the device until it lets go (a device that is
 * slow to close), and counts the closes begun and done. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Read by the test program while the stream threads write them. */
int64_t cw_paced_start_ns = 0;
int64_t cw_paced_underruns = 0;
int64_t cw_paced_first_sound = -1; /* the first frame since prepare with a byte not zero */
#define CW_PACED_ONSETS 256
int64_t cw_paced_onsets[CW_PACED_ONSETS]; /* monotonic ns at which sound began to be heard */
int64_t cw_paced_onset_count = 0;          /* since the device was opened */
int64_t cw_paced_hold_close = 0;           /* set by the test: a close waits while it is not 0 */
int64_t cw_paced_closes_begun = 0;
int64_t cw_paced_closes_done = 0;
static int64_t onset_frames[CW_PACED_ONSETS]; /* the frame since prepare of each onset */

static void set(int64_t* at, int64_t v) { __atomic_store_n(at, v, __ATOMIC_RELAXED); }
static int64_t get(int64_t* at) { return __atomic_load_n(at, __ATOMIC_RELAXED); }

typedef struct {
    snd_pcm_ioplug_t io;
    int timer;
    int running;
    int64_t started_ns;
    snd_pcm_uframes_t written; /* frames taken since prepare */
    long vanish_after;         /* frames played before the device is gone (0: never) */
    snd_pcm_uframes_t played_before; /* frames played before the last prepare: an underrun's
                                        restart does not give a vanishing device a new life */
    long stall_after;          /* frames played before the device stops playing (0: never) */
    snd_pcm_uframes_t silent;  /* frames of silence written since the last sound */
    snd_pcm_uframes_t last_pointer; /* the frames played when the position was last asked */
} paced_t;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static snd_pcm_uframes_t played(paced_t* p) {
    if (!p->running) return 0;
    snd_pcm_uframes_t n = (snd_pcm_uframes_t)((now_ns() - p->started_ns) * (int64_t)p->io.rate / 1000000000);
    /* Counted over the restarts after underruns too, as the vanishing: a busy machine's
     * underrun must not give a stopping device a new life. */
    if (p->stall_after > 0) {
        const snd_pcm_uframes_t limit = (snd_pcm_uframes_t)p->stall_after > p->played_before
                                            ? (snd_pcm_uframes_t)p->stall_after - p->played_before
                                            : 0;
        if (n > limit) n = limit;
    }
    return n;
}

static int vanished(paced_t* p) {
    return p->vanish_after > 0 && p->running && p->played_before + played(p) > (snd_pcm_uframes_t)p->vanish_after;
}

static int64_t heard_at(paced_t* p, int64_t frame) {
    return p->started_ns + frame * 1000000000 / (int64_t)p->io.rate;
}

static void arm(paced_t* p, int on) {
    struct itimerspec t;
    memset(&t, 0, sizeof t);
    if (on) {
        long ns = (long)((int64_t)p->io.period_size * 1000000000 / p->io.rate / 4);
        if (ns < 500000) ns = 500000;
        t.it_value.tv_nsec = ns;
        t.it_interval.tv_nsec = ns;
    }
    timerfd_settime(p->timer, 0, &t, NULL);
}

static int paced_start(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    p->started_ns = now_ns();
    p->running = 1;
    set(&cw_paced_start_ns, p->started_ns);
    for (int64_t i = 0; i < get(&cw_paced_onset_count); ++i)  /* written before the start */
        if (get(&cw_paced_onsets[i]) == 0) set(&cw_paced_onsets[i], heard_at(p, onset_frames[i]));
    arm(p, 1);
    return 0;
}

static void count_played(paced_t* p) {
    snd_pcm_uframes_t n = played(p);
    p->played_before += n < p->written ? n : p->written;
    p->running = 0;
}

static int paced_stop(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    count_played(p);
    arm(p, 0);
    return 0;
}

/* A card that is unplugged says so at every later call, as the kernel's does: the stream
 * is disconnected, polls report an error and writes fail with ENODEV. The position it gave
 * last is kept, for a position that jumps to the end of what was written would look like no
 * movement at all to ALSA when the buffer was full (it counts positions modulo the buffer),
 * and the stream would wait for room for ever. */
static int gone(paced_t* p) {
    if (!vanished(p)) return 0;
    snd_pcm_ioplug_set_state(&p->io, SND_PCM_STATE_DISCONNECTED);
    return 1;
}

static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    if (gone(p)) return (snd_pcm_sframes_t)(p->last_pointer % io->buffer_size);
    snd_pcm_uframes_t done = played(p);
    if (done > p->written) {
        __atomic_add_fetch(&cw_paced_underruns, 1, __ATOMIC_RELAXED);
        return -EPIPE;
    }
    p->last_pointer = done;
    return (snd_pcm_sframes_t)(done % io->buffer_size);
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    paced_t* p = io->private_data;
    if (gone(p)) return -ENODEV;
    const size_t frame = areas[0].step / 8;
    const unsigned char* at = (const unsigned char*)areas[0].addr + areas[0].first / 8 + offset * frame;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        int sound = 0;
        for (size_t b = 0; b < frame && !sound; ++b) sound = at[i * frame + b] != 0;
        if (!sound) {
            ++p->silent;
            continue;
        }
        const int64_t index = (int64_t)(p->written + i);
        if (get(&cw_paced_first_sound) < 0) set(&cw_paced_first_sound, index);
        if (p->silent >= p->io.rate / 10) {
            const int64_t n = get(&cw_paced_onset_count);
            if (n < CW_PACED_ONSETS) {
                onset_frames[n] = index;
                set(&cw_paced_onsets[n], p->running ? heard_at(p, index) : 0);
                set(&cw_paced_onset_count, n + 1);
            }
        }
        p->silent = 0;
    }
    p->written += size;
    return (snd_pcm_sframes_t)size;
}

static int paced_prepare(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    count_played(p);
    p->written = 0;
    p->last_pointer = 0;
    p->silent = p->io.rate;
    set(&cw_paced_first_sound, -1);
    /* Onsets written but never started (an underrun's restart) were never heard. */
    while (get(&cw_paced_onset_count) > 0 && get(&cw_paced_onsets[get(&cw_paced_onset_count) - 1]) == 0)
        set(&cw_paced_onset_count, get(&cw_paced_onset_count) - 1);
    arm(p, 0);
    return 0;
}

static int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    uint64_t ticks;
    for (unsigned int i = 0; i < nfds; ++i)
        if (pfd[i].revents & POLLIN) (void)!read(pfd[i].fd, &ticks, sizeof ticks);
    *revents = gone(io->private_data) ? POLLOUT | POLLERR : POLLOUT;
    return 0;
}

/* At most 60 s, so that a test that never lets go fails instead of hanging. */
static void wait_while_held(void) {
    const struct timespec ms = {0, 1000000};
    for (int i = 0; i < 60000 && get(&cw_paced_hold_close); ++i) nanosleep(&ms, NULL);
}

static int paced_close(snd_pcm_ioplug_t* io) {
    paced_t* p = io->private_data;
    __atomic_add_fetch(&cw_paced_closes_begun, 1, __ATOMIC_RELAXED);
    wait_while_held();
    __atomic_add_fetch(&cw_paced_closes_done, 1, __ATOMIC_RELAXED);
    close(p->timer);
    free(p);
    return 0;
}

static const snd_pcm_ioplug_callback_t paced_callback = {
    .start = paced_start,
    .stop = paced_stop,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .prepare = paced_prepare,
    .poll_revents = paced_poll_revents,
    .close = paced_close,
};

static long number_of(snd_config_t* n, long fallback) {
    long v;
    return snd_config_get_integer(n, &v) < 0 ? fallback : v;
}

SND_PCM_PLUGIN_DEFINE_FUNC(cwpaced) {
    (void)root;
    snd_config_iterator_t i, next;
    long channels_min = 1, channels_max = 8, rate_min = 8000, rate_max = 192000, vanish_after = 0, stall_after = 0;
    const char* formats = "S8 U8 S16_LE U16_LE S32_LE U32_LE FLOAT_LE FLOAT64_LE";
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "channels_min")) channels_min = number_of(n, channels_min);
        else if (!strcmp(id, "channels_max")) channels_max = number_of(n, channels_max);
        else if (!strcmp(id, "rate_min")) rate_min = number_of(n, rate_min);
        else if (!strcmp(id, "rate_max")) rate_max = number_of(n, rate_max);
        else if (!strcmp(id, "vanish_after")) vanish_after = number_of(n, 0);
        else if (!strcmp(id, "stall_after")) stall_after = number_of(n, 0);
        else if (!strcmp(id, "formats")) snd_config_get_string(n, &formats);
        else return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    paced_t* p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    p->vanish_after = vanish_after;
    p->stall_after = stall_after;
    set(&cw_paced_onset_count, 0);
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "clipwright paced test output";
    p->io.callback = &paced_callback;
    p->io.private_data = p;
    p->io.poll_fd = p->timer;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->timer);
        free(p);
        return err;
    }

    unsigned int list[16], count = 0;
    char copy[256];
    strncpy(copy, formats, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    for (char* word = strtok(copy, " "); word && count < 16; word = strtok(NULL, " ")) {
        snd_pcm_format_t f = snd_pcm_format_value(word);
        if (f != SND_PCM_FORMAT_UNKNOWN) list[count++] = (unsigned int)f;
    }
    unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    if ((err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&p->io, SND_PCM_IOPLUG_HW_FORMAT, count, list)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_CHANNELS, channels_min, channels_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_RATE, rate_min, rate_max)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&p->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&p->io);
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(cwpaced);
