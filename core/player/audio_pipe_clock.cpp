/*
 * Moves sound from a pipe's ring into the card's buffers and reports back how far the listener has
 * got. AudioClock hands feeds over through one bounded queue; PcmSink takes them at the start of
 * each fill, copies their samples out and returns finished feeds through a second queue, so that
 * the last hold on a ring is dropped on the controller's side. Position and generation travel the
 * other way through ClockShared, written only by the sink and read under a sequence count.
 */
#include "core/player/audio_pipe_clock.h"

#include <algorithm>
#include <thread>

#include "core/log.h"

namespace cw::player::audio_pipe {

namespace {

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

std::uint64_t start_frame_of(Duration start) {
    // Multiplying before dividing keeps the fraction of a second: 1.5 s gives 72,000 frames, and
    // 10 microseconds (0.48 of a frame) gives 0.
    const auto frames = media_time::nanos_of(start) * kRate / 1'000'000'000u;
    return frames > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(frames);
}

// An odd count means a publication is under way. The fields are accepted only when the same even
// count stands before and after they are loaded, so generation and position come from one
// publication; otherwise the read starts again.
ClockShared::Published ClockShared::read() const {
    for (;;) {
        const auto before = seq.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            pause_briefly();
            continue;
        }
        Published p{feed_generation.load(std::memory_order_relaxed), position.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) == before) return p;
        pause_briefly();
    }
}

// The plain load and stores of the count rely on there being one writer; a second one could leave
// the count even while fields are half written.
void ClockShared::publish(std::uint64_t played_frames, std::uint64_t start, std::uint64_t generation) {
    const auto s = seq.load(std::memory_order_relaxed);
    seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);  // the odd count is seen before any field
    played.store(played_frames, std::memory_order_relaxed);
    start_frame.store(start, std::memory_order_relaxed);
    position.store(start > UINT64_MAX - played_frames ? UINT64_MAX : start + played_frames, std::memory_order_relaxed);
    feed_generation.store(generation, std::memory_order_relaxed);
    seq.store(s + 2, std::memory_order_release);
}

PcmSink::PcmSink(std::shared_ptr<FeedChannel> feeds, std::shared_ptr<FeedChannel> retired,
                 std::shared_ptr<ClockShared> shared)
    : feeds_(std::move(feeds)), retired_(std::move(retired)), shared_(std::move(shared)) {}

PcmSink::~PcmSink() { feeds_->consumer_alive.store(false, std::memory_order_release); }

// Empties the retiring places before it takes a feed, because the code below overwrites them. When
// the returning queue is full it gives up at once and new feeds stay queued until a later fill.
// Two places are needed, as a fresh feed can push out the current and the joining one together.
void PcmSink::take_new_feeds() {
    for (;;) {
        for (auto& r : retiring_) {
            if (!r) continue;
            if (!retired_->try_push(*r)) return;
            r.reset();  // moved out: nothing is freed here
        }
        auto next = feeds_->try_pop();
        if (!next) return;
        if (next->joins && current_ && next->generation == current_->generation) {
            // A later join replaces one still waiting, which goes back without having been played.
            if (joining_) retiring_[0].emplace(std::move(*joining_));
            joining_.emplace(std::move(*next));
            continue;
        }
        // The new time line is published with nothing played, so the position stands at the feed's
        // start before its first sample goes out. The old chunks are forgotten, or their frames
        // would be taken off the new feed's count.
        start_frame_ = start_frame_of(next->start);
        copied_ = 0;
        published_ = 0;
        chunk_count_ = 0;
        shared_->publish(0, start_frame_, next->generation);
        if (current_) retiring_[0].emplace(std::move(*current_));
        if (joining_) {
            retiring_[1].emplace(std::move(*joining_));
            joining_.reset();
        }
        current_.emplace(std::move(*next));
    }
}

// Works in frames but answers in samples: with the join at frame 96,000, 95,900 written and room
// for 1,024 samples, it allows 200.
std::size_t PcmSink::before_join(std::size_t room) const {
    if (!joining_) return room;
    const std::uint64_t at = start_frame_of(joining_->start), written = start_frame_ + copied_;
    if (at <= written) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(at - written, room / 2)) * 2;
}

std::size_t PcmSink::copy_into(std::span<float> out, std::size_t from, std::size_t limit) {
    Ring& ring = *current_->ring;
    const std::uint64_t r = ring.read.load(std::memory_order_relaxed);
    const std::uint64_t held = ring.written.load(std::memory_order_acquire) - r;
    // Rounded down to an even number, so that left and right never change places.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(limit - from, held)) / 2 * 2;
    const std::size_t at = static_cast<std::size_t>(r % ring.capacity);
    // The counters only grow and the remainder gives the place: from sample 47,900, a copy of 512
    // takes 100 up to the ring's end and 412 from its beginning.
    const std::size_t first = std::min(k, ring.capacity - at);
    std::copy_n(&ring.samples[at], first, out.begin() + static_cast<std::ptrdiff_t>(from));
    std::copy_n(&ring.samples[0], k - first, out.begin() + static_cast<std::ptrdiff_t>(from + first));
    // Released only after the copy, since the reader may overwrite this room as soon as it sees
    // the new count.
    ring.read.store(r + k, std::memory_order_release);
    const float volume = shared_->volume.load(std::memory_order_relaxed);
    for (std::size_t i = from; i < from + k; ++i) out[i] *= volume;
    copied_ += k / 2;
    return from + k;
}

// The start frame and the copied count are left alone, which is what keeps the position running
// through the change of track.
bool PcmSink::go_over() {
    for (auto& r : retiring_) {
        if (r) continue;
        r.emplace(std::move(*current_));
        current_.emplace(std::move(*joining_));
        joining_.reset();
        return true;
    }
    return false;
}

// The current feed's frames the listener has heard once `ahead` frames stand before the end
// of what has been written out.
std::uint64_t PcmSink::heard(std::uint64_t ahead) const {
    const std::uint64_t ear = device_frames_ > ahead ? device_frames_ - ahead : 0;
    std::uint64_t unheard = 0;
    // Goes from the newest chunk back. With 1,000 frames written out and 300 ahead, the ear is at
    // 700, so a chunk covering 512 to 1,000 has 300 unheard. Silence lies in no chunk and so is
    // never taken off.
    for (std::size_t i = 0; i < chunk_count_; ++i) {
        const Chunk& c = chunks_[(chunk_next_ + kChunks - 1 - i) % kChunks];
        const std::uint64_t end = c.device_start + c.frames;
        if (end <= ear) break;
        unheard += std::min(c.frames, end - ear);
    }
    return copied_ - std::min(unheard, copied_);
}

void PcmSink::fill(std::span<float> out, std::uint64_t ahead) {
    take_new_feeds();
    std::size_t k = 0;
    // Read after the feeds are taken, as a fresh feed sets the count back to zero.
    const std::uint64_t before = copied_;
    const std::uint64_t playable = shared_->playable.load(std::memory_order_relaxed);
    if (current_ && !shared_->hold.load(std::memory_order_relaxed) && current_->generation >= playable) {
        k = copy_into(out, 0, before_join(out.size()));
        // At the joining feed's start the card goes over to it and the buffer goes on from it:
        // the time line, its chunks and what was heard carry on unbroken.
        if (joining_ && before_join(out.size()) == 0 && go_over()) k = copy_into(out, k, out.size());
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), 0.0f);

    if (k > 0) {
        chunks_[chunk_next_] = {device_frames_, copied_ - before};
        chunk_next_ = (chunk_next_ + 1) % kChunks;
        chunk_count_ = std::min(chunk_count_ + 1, kChunks);
    }
    // Silence counts too: during a hold the ear moves on and the last chunks still become heard.
    device_frames_ += out.size() / 2;
    if (!current_) return;
    const std::uint64_t now_heard = heard(ahead);
    if (now_heard != published_) {
        published_ = now_heard;
        shared_->publish(now_heard, start_frame_, current_->generation);
    }
}

AudioClock::AudioClock(std::shared_ptr<FeedChannel> feeds, std::shared_ptr<FeedChannel> retired,
                       std::shared_ptr<ClockShared> shared)
    : ends_(std::make_shared<Ends>()), shared_(std::move(shared)) {
    ends_->feeds = std::move(feeds);
    ends_->retired = std::move(retired);
}

void AudioClock::feed(AudioFeed f) {
    // Done before locking, because collect_retired takes the same mutex.
    collect_retired();
    std::lock_guard lk(ends_->mu);
    if (!ends_->feeds->consumer_alive.load(std::memory_order_acquire)) return;
    if (!ends_->feeds->try_push(f))
        log::warn(kTarget, "the sound card takes no new feed: this one is dropped");
}

std::uint64_t AudioClock::collect_retired() {
    std::lock_guard lk(ends_->mu);
    std::uint64_t n = 0;
    while (auto f = ends_->retired->try_pop()) ++n;
    return n;
}

std::pair<std::unique_ptr<PcmSink>, AudioClock> audio_output() {
    auto feeds = std::make_shared<FeedChannel>();
    auto retired = std::make_shared<FeedChannel>();
    auto shared = std::make_shared<ClockShared>();
    return {std::make_unique<PcmSink>(feeds, retired, shared), AudioClock(feeds, retired, shared)};
}

}  // namespace cw::player::audio_pipe
