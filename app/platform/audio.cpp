/*
 * Plays stereo float sound through ALSA in whatever sample format and channel count the device
 * offers at 48 kHz. open() runs the whole path: it lists the device's configurations, picks one,
 * opens the device a second time to configure it, then starts a thread that pulls samples from the
 * sink and writes them period by period. After start() that thread alone writes to the device, and
 * its errors leave through the error callback, which marks the clock's shared record when the
 * device is lost. Stopping is a flag the thread polls, followed by a join, and only then is the
 * device closed.
 */
#include "app/platform/audio.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/numeric.h"
#include "core/thread.h"

namespace cw::app::platform::audio {

namespace {

using player::audio_pipe::AudioClock;

constexpr SampleFormat kFormats[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::F64,
                                     SampleFormat::U16, SampleFormat::U32, SampleFormat::I8,  SampleFormat::U8};
// Bounds the channel loop in supported_ranges, where each count costs a round of parameter calls
// and a device may report a very large maximum.
constexpr unsigned kMaxChannels = 32;

// These ALSA names stand for the machine's own byte order, which is what write_sample produces by
// copying native values.
snd_pcm_format_t alsa_format(SampleFormat f) {
    switch (f) {
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// Takes ALSA's negative error code, hence the sign change before the switch. The kind chosen here
// decides what device_gone() answers: -ENODEV becomes StreamInvalidated and counts as gone, while
// -EBUSY or -EPIPE does not.
AudioError alsa_error(int code, std::string_view what) {
    using K = AudioError::Kind;
    K kind = K::Backend;
    switch (-code) {
    case ENOENT: kind = K::DeviceNotAvailable; break;
    case ENODEV:
    case EBADFD:
    case ESHUTDOWN: kind = K::StreamInvalidated; break;
    case EBUSY: kind = K::DeviceBusy; break;
    case EPIPE: kind = K::BufferUnderrun; break;
    case EINVAL: kind = K::UnsupportedConfig; break;
    case ENOMEM: kind = K::ResourcesExhausted; break;
    case EACCES:
    case EPERM: kind = K::PermissionDenied; break;
    default: break;
    }
    return {kind, fmt::format("{}: {}", what, ::snd_strerror(code))};
}

// Owns one open handle, with null meaning nothing to close. Hand it on by reference: a copy would
// close the same handle twice.
struct Pcm {
    snd_pcm_t* pcm = nullptr;
    ~Pcm() {
        if (pcm) ::snd_pcm_close(pcm);
    }
};

struct HwParams {
    snd_pcm_hw_params_t* p = nullptr;
    HwParams() { ::snd_pcm_hw_params_malloc(&p); }
    ~HwParams() { ::snd_pcm_hw_params_free(p); }
};

Result<void, AudioError> open_pcm(Pcm& pcm, const std::string& device) {
    // Mode 0 is blocking, so a write waits for room instead of returning early.
    if (int e = ::snd_pcm_open(&pcm.pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); e < 0) {
        // Back to null, so that the destructor does not close a handle that never opened.
        pcm.pcm = nullptr;
        return err(alsa_error(e, fmt::format("the sound device {} could not open", device)));
    }
    return {};
}

template <class I>
I integer(float scaled) {
    // Full scale depends on the saturation: x = 1.0 scales to 32768 for 16 bits, one more than the
    // largest value, 32767, while -1.0 fits exactly as -32768.
    return saturating_cast<I>(scaled);
}

}  // namespace

// The sizes must equal the widths write_sample puts down, since DataCallback steps through the
// buffer by them and build sizes the buffer with them.
std::size_t bytes_of(SampleFormat f) {
    switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::F32:
    case SampleFormat::I32:
    case SampleFormat::U32: return 4;
    case SampleFormat::F64: return 8;
    }
    return 4;
}

std::optional<ConfigRange> choose(const std::vector<ConfigRange>& ranges) {
    std::optional<ConfigRange> best;
    for (const auto& r : ranges) {
        // 48 kHz may sit on either bound, so a device fixed at 48000 to 48000 qualifies. build
        // later asks for exactly that rate.
        if (r.min_rate > kRate || r.max_rate < kRate || r.channels == 0) continue;
        if (!best) {
            best = r;
            continue;
        }
        const bool stereo = r.channels == 2, best_stereo = best->channels == 2;
        // A stereo U8 range replaces a six-channel F32 one, and a stereo I16 range then replaces
        // the U8 one, as rank 1 is below 7. Between two ranges that are not stereo the channel
        // count plays no part. The strict comparison keeps the earlier of two equals.
        if ((stereo && !best_stereo) || (stereo == best_stereo && rank(r.format) < rank(best->format))) best = r;
    }
    return best;
}

void write_sample(SampleFormat f, float x, void* into) {
    // Copies bytes because the target lies in a byte buffer with no promised alignment. The type
    // of v sets how many bytes are written, so each case must pass exactly the format's width.
    auto put = [into](auto v) { std::memcpy(into, &v, sizeof v); };
    // Must come before the casts, as NaN has no integer counterpart; the float formats get silence
    // for it too.
    if (std::isnan(x)) return write_silence(f, into);
    switch (f) {
    case SampleFormat::F32: return put(x);
    case SampleFormat::F64: return put(static_cast<double>(x));
    case SampleFormat::I16: return put(integer<std::int16_t>(x * 32768.0f));
    // Unsigned formats rest at the middle of their range. Clamping as signed first and shifting
    // afterwards gives 0 for x = -1, 32768 for 0 and 65535 for 1.
    case SampleFormat::U16: return put(static_cast<std::uint16_t>(integer<std::int16_t>(x * 32768.0f) + 32768));
    case SampleFormat::I32: return put(integer<std::int32_t>(x * 2147483648.0f));
    case SampleFormat::U32:
        // The sum is made in 64 bits: 2147483647 + 2147483648 = 4294967295 would overflow a signed
        // 32-bit addition.
        return put(static_cast<std::uint32_t>(static_cast<std::int64_t>(integer<std::int32_t>(x * 2147483648.0f)) +
                                              2147483648LL));
    case SampleFormat::I8: return put(integer<std::int8_t>(x * 128.0f));
    case SampleFormat::U8: return put(static_cast<std::uint8_t>(integer<std::int8_t>(x * 128.0f) + 128));
    }
}

// Silence is the value write_sample gives for x = 0, so the unsigned formats need their midpoint
// here; zero would be their lowest extreme.
void write_silence(SampleFormat f, void* into) {
    auto put = [into](auto v) { std::memcpy(into, &v, sizeof v); };
    switch (f) {
    case SampleFormat::F32: return put(0.0f);
    case SampleFormat::F64: return put(0.0);
    case SampleFormat::I16: return put(std::int16_t{0});
    case SampleFormat::U16: return put(std::uint16_t{32768});
    case SampleFormat::I32: return put(std::int32_t{0});
    case SampleFormat::U32: return put(std::uint32_t{2147483648u});
    case SampleFormat::I8: return put(std::int8_t{0});
    case SampleFormat::U8: return put(std::uint8_t{128});
    }
}

void DataCallback::operator()(void* buffer, std::size_t samples, std::uint64_t ahead) {
    // `samples` counts every channel: 2880 samples on six channels are 480 frames, for which the
    // sink still fills 960 stereo floats.
    const std::size_t frames = samples / channels;
    scratch.resize(2 * frames);
    sink->fill(scratch, ahead);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t size = bytes_of(format);
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = scratch[2 * i], r = scratch[2 * i + 1];
        // Start of frame i in bytes: with six channels of I16, frame 10 begins at 10 * 6 * 2 =
        // 120.
        std::uint8_t* at = out + i * channels * size;
        if (channels == 1) {
            // The average, not the sum, so that two sides at full scale stay at 1.0.
            write_sample(format, (l + r) * 0.5f, at);
            continue;
        }
        write_sample(format, l, at);
        write_sample(format, r, at + size);
        for (unsigned c = 2; c < channels; ++c) write_silence(format, at + c * size);
    }
}

Result<std::vector<ConfigRange>, AudioError> supported_ranges(const std::string& device) {
    // Open only for the questions below and closed on return, so build can open the same device
    // again even if it admits one user at a time.
    Pcm pcm;
    if (auto r = open_pcm(pcm, device); !r) return err(r.error());
    HwParams any;
    if (int e = ::snd_pcm_hw_params_any(pcm.pcm, any.p); e < 0)
        return err(alsa_error(e, "the sound device's configurations could not be listed"));
    std::vector<ConfigRange> ranges;
    unsigned cmin = 0, cmax = 0;
    ::snd_pcm_hw_params_get_channels_min(any.p, &cmin);
    ::snd_pcm_hw_params_get_channels_max(any.p, &cmax);
    // Setting a format or channel count narrows the parameter set for good, so every pair starts
    // from a fresh copy of `any`, which itself stays complete.
    HwParams one;
    for (SampleFormat f : kFormats) {
        if (::snd_pcm_hw_params_test_format(pcm.pcm, any.p, alsa_format(f)) != 0) continue;
        for (unsigned c = std::max(cmin, 1u); c <= std::min(cmax, kMaxChannels); ++c) {
            ::snd_pcm_hw_params_copy(one.p, any.p);
            // A format and a channel count may each be possible alone and still not together; such
            // a pair is left out.
            if (::snd_pcm_hw_params_set_format(pcm.pcm, one.p, alsa_format(f)) < 0 ||
                ::snd_pcm_hw_params_set_channels(pcm.pcm, one.p, c) < 0)
                continue;
            ConfigRange r;
            r.channels = static_cast<std::uint16_t>(c);
            r.format = f;
            int dir = 0;
            ::snd_pcm_hw_params_get_rate_min(one.p, &r.min_rate, &dir);
            ::snd_pcm_hw_params_get_rate_max(one.p, &r.max_rate, &dir);
            snd_pcm_uframes_t bmin = 0, bmax = 0;
            ::snd_pcm_hw_params_get_buffer_size_min(one.p, &bmin);
            ::snd_pcm_hw_params_get_buffer_size_max(one.p, &bmax);
            r.min_buffer = bmin;
            r.max_buffer = bmax;
            ranges.push_back(r);
        }
    }
    return ranges;
}

// Everything the stream's thread works on. It lives on the heap because the thread keeps a plain
// pointer to it, which stays valid when the Stream is moved. `stop` is atomic as the one member
// written from outside while the thread runs.
struct Stream::Impl {
    Pcm pcm;
    DataCallback data;
    ErrorCallback error;
    unsigned channels = 2;
    SampleFormat format = SampleFormat::F32;
    snd_pcm_uframes_t period = 0;
    unsigned rate = kRate;
    std::vector<std::uint8_t> device_buffer;
    std::atomic<bool> stop{false};
    std::optional<std::jthread> thread;

    void report(int code, std::string_view what) { error(alsa_error(code, what)); }

    // The stream's own thread: one period at a time, as soon as the device has room for it.
    // A device that stops taking samples without saying why (no error, never room for a
    // period) is given up after kStallTimeout, as one that vanished: waiting on would leave
    // the player's clock standing and nobody told.
    void run() {
        const int wait_ms = static_cast<int>(std::chrono::milliseconds(kWaitTimeout).count());
        // Starting from now gives a device that never has room the full kStallTimeout before it is
        // given up.
        auto last_room = std::chrono::steady_clock::now();
        // How long one period sounds: 480 frames at 48000 Hz are 10 ms.
        const auto period_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(period) / rate));
        // A device that keeps nothing of what it takes (ALSA's null device: always room, never
        // a delay, not even right after a write) would have this loop write as fast as the
        // machine goes and what is "heard" run ahead of real time; it is paced at its rate.
        // A real device holds what was written until it plays it, so it never reports no
        // delay after a write that went through.
        bool wrote = false;
        // While paced: when the last write was due (a plain value rather than an optional, which
        // the compiler cannot follow through this loop).
        bool pacing = false;
        std::chrono::steady_clock::time_point paced{};
        while (!stop.load(std::memory_order_relaxed)) {
            // Read before the device is asked: a thread held up after the answer must not
            // count its own delay as the device's.
            const auto asked = std::chrono::steady_clock::now();
            snd_pcm_sframes_t avail = 0, delay = 0;
            // Both numbers come from one call so that they describe the same moment: room in
            // frames, and frames still to be played before a new one is heard.
            int e = ::snd_pcm_avail_delay(pcm.pcm, &avail, &delay);
            if (e >= 0 && avail < static_cast<snd_pcm_sframes_t>(period)) {
                if (asked - last_room >= kStallTimeout) {
                    error({AudioError::Kind::StreamInvalidated,
                           fmt::format("the sound device stopped taking samples for {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(kStallTimeout).count())});
                    return;
                }
                // Sleeps for the smaller of 5000 and 100 ms, so the stop flag and the stall limit
                // are checked at least about every 100 ms. A timeout and a wake-up both lead back
                // to asking the device; an error falls through to recover.
                e = ::snd_pcm_wait(pcm.pcm, std::min(wait_ms, 100));
                if (e >= 0) continue;
            }
            // Reached without an error only when a whole period fits, so this marks the last time
            // the device had room.
            if (e >= 0) last_room = asked;
            if (e < 0) wrote = false;
            if (e < 0 && !recover(e)) return;
            // The room and delay read before a recovery are stale, so the device is asked afresh.
            if (e < 0) continue;
            if (wrote && delay <= 0) {
                // The first paced write is due at once, the next ones 10 ms, 20 ms and so on after
                // it. Adding to the due time rather than to the present keeps late wake-ups from
                // piling up.
                paced = pacing ? paced + period_time : asked;
                pacing = true;
                std::this_thread::sleep_until(paced);
            } else {
                pacing = false;
            }
            wrote = false;
            // Frames until the end of this period is heard: a delay of 1440 plus a period of 480
            // gives 1920, or 40 ms. A negative delay is raised to 0, as it would wrap to a huge
            // unsigned number.
            const std::uint64_t ahead = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)) + period;
            data(device_buffer.data(), period * channels, ahead);
            std::size_t done = 0;
            while (done < period && !stop.load(std::memory_order_relaxed)) {
                // A write may take only part: after 300 of 480 frames, the next one starts 300
                // frames into the buffer and offers 180.
                auto n = ::snd_pcm_writei(pcm.pcm, device_buffer.data() + done * channels * bytes_of(format),
                                          period - done);
                if (n >= 0) {
                    done += static_cast<std::size_t>(n);
                    wrote = done == period;
                    continue;
                }
                if (n == -EAGAIN) continue;
                if (!recover(static_cast<int>(n))) return;
                // After a recovery the rest of this period is dropped, and the outer loop measures
                // the delay again before asking the sink for more.
                break;
            }
        }
    }

    // After an underrun or a suspend the device is prepared again; a vanished device ends
    // the thread.
    bool recover(int code) {
        if (code == -EPIPE) {
            report(code, "the sound device ran out of samples (buffer underrun)");
            return ::snd_pcm_prepare(pcm.pcm) >= 0;
        }
        if (code == -ESTRPIPE) {
            while (::snd_pcm_resume(pcm.pcm) == -EAGAIN && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return ::snd_pcm_prepare(pcm.pcm) >= 0;
        }
        // An interrupted call has not harmed the stream, so the caller simply tries again.
        if (code == -EINTR) return true;
        auto e = alsa_error(code, "the sound device failed");
        // Makes device_gone() true for errors that end the thread without a kind of their own:
        // -EIO maps to Backend first and leaves here as StreamInvalidated.
        if (e.kind == AudioError::Kind::Backend || e.kind == AudioError::Kind::UnsupportedConfig)
            e.kind = AudioError::Kind::StreamInvalidated;  // nothing more can be written
        error(e);
        return false;
    }
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, where Impl is still incomplete.
Stream::Stream(Stream&&) noexcept = default;
Stream::~Stream() {
    // A moved-from stream holds no Impl and has nothing to stop.
    if (!impl_) return;
    impl_->stop = true;
    // Joined before the device is touched, since the thread may still be writing. There is no
    // thread if start() was not called or failed.
    if (impl_->thread) impl_->thread->join();
    if (impl_->pcm.pcm) ::snd_pcm_drop(impl_->pcm.pcm);
}
unsigned Stream::channels() const { return impl_->channels; }
SampleFormat Stream::format() const { return impl_->format; }
std::uint64_t Stream::period_frames() const { return impl_->period; }

Result<Stream, AudioError> build(const std::string& device, const ConfigRange& config, DataCallback data,
                                 ErrorCallback error) {
    auto impl = std::make_unique<Stream::Impl>();
    if (auto r = open_pcm(impl->pcm, device); !r) return err(r.error());
    snd_pcm_t* pcm = impl->pcm.pcm;
    HwParams hw;
    unsigned rate = kRate, buffer_us = kBufferMicros, period_us = kPeriodMicros;
    int dir = 0;
    // Each step runs only if the ones before succeeded, so `e` keeps the first error. An early
    // return closes the device through Impl's Pcm.
    int e = ::snd_pcm_hw_params_any(pcm, hw.p);
    if (e >= 0) e = ::snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (e >= 0) e = ::snd_pcm_hw_params_set_format(pcm, hw.p, alsa_format(config.format));
    if (e >= 0) e = ::snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels);
    if (e >= 0) e = ::snd_pcm_hw_params_set_rate(pcm, hw.p, rate, 0);
    // The device may settle on values near the 40 ms and 10 ms asked for, so the real sizes are
    // read back below and used from there on.
    if (e >= 0) e = ::snd_pcm_hw_params_set_buffer_time_near(pcm, hw.p, &buffer_us, &dir);
    if (e >= 0) e = ::snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &period_us, &dir);
    if (e >= 0) e = ::snd_pcm_hw_params(pcm, hw.p);
    if (e < 0) return err(alsa_error(e, "the sound device refused the configuration"));
    snd_pcm_uframes_t period = 0, buffer = 0;
    ::snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
    ::snd_pcm_hw_params_get_buffer_size(hw.p, &buffer);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    e = ::snd_pcm_sw_params_current(pcm, sw);
    // Playback starts once this many frames are queued. run writes whole periods, so with a buffer
    // of 2000 and a period of 480 the threshold is 2000 - 80 = 1920; 2000 itself would never be
    // reached.
    if (e >= 0) e = ::snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - buffer % period);
    // Lets snd_pcm_wait wake when a full period fits, the same condition run tests.
    if (e >= 0) e = ::snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (e >= 0) e = ::snd_pcm_sw_params(pcm, sw);
    if (e < 0) return err(alsa_error(e, "the sound device refused the configuration"));

    impl->channels = config.channels;
    impl->format = config.format;
    impl->period = period;
    impl->rate = rate;
    impl->device_buffer.assign(period * config.channels * bytes_of(config.format), 0);
    impl->data = std::move(data);
    // Overrides what the caller set, so that the callback and the configured device agree.
    impl->data.channels = config.channels;
    impl->data.format = config.format;
    // Room for one period of stereo, so the thread's resize does not allocate.
    impl->data.scratch.reserve(2 * period);
    impl->error = std::move(error);
    return Stream(std::move(impl));
}

Result<void, AudioError> Stream::start() {
    if (int e = ::snd_pcm_prepare(impl_->pcm.pcm); e < 0) return err(alsa_error(e, "the sound device could not start"));
    // The thread gets the Impl, not this Stream, which open() moves away after the start.
    auto started = thread::start("audio-stream", [impl = impl_.get()] { impl->run(); });
    if (!started)
        return err(AudioError{AudioError::Kind::ResourcesExhausted,
                              fmt::format("the sound device could not start: {}", started.error().message())});
    impl_->thread.emplace(std::move(started).value());
    return {};
}

Result<AudioOutput, std::string> open(const std::string& device) {
    auto ranges = supported_ranges(device);
    if (!ranges) return err(ranges.error().message());
    auto config = choose(*ranges);
    if (!config) return err(std::string("the device offers no 48 kHz configuration"));
    auto [sink, clock] = player::audio_pipe::audio_output();
    // The callback keeps its own hold on the record because the clock is moved into the result
    // below. It runs on the stream's thread.
    auto record = clock.shared();
    ErrorCallback on_error = [record](const AudioError& e) {
        if (e.device_gone()) {
            // The warning first: whoever sees the card gone finds it said.
            log::warn(kTarget, "the sound card is gone ({}): the video plays on muted", e.message());
            record->gone.store(true, std::memory_order_release);
        } else {
            // An underrun ends up here: it is logged and playback goes on.
            log::warn(kTarget, "the sound card reported: {}", e.message());
        }
    };
    auto stream = build(device, *config, DataCallback{std::move(sink), {}, config->channels, config->format},
                        std::move(on_error));
    if (!stream) return err(stream.error().message());
    if (auto started = stream->start(); !started) return err(started.error().message());
    return AudioOutput{std::move(clock), std::move(*stream)};
}

Result<AudioOutput, std::string> open_default() { return open("default"); }

}  // namespace cw::app::platform::audio
