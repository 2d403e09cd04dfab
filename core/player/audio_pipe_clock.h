// The link between a sound pipe and the sound card: the sink the card's callback fills its
// buffers from, the clock the controller hands feeds to and takes back released feeds
// from, and the record they share. The card's side never waits, locks, allocates or frees.
// The published play position is what the listener has heard: the frames still queued
// between the sink and the listener (the device's delay) are not counted yet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/player/audio_pipe.h"
#include "core/player/feed_queue.h"

namespace cw::player::audio_pipe {

inline constexpr std::size_t kFeedBound = 4;
using FeedChannel = FeedQueue<AudioFeed, kFeedBound>;

// One writer (the sink) for the published play count under `seq`; single values otherwise.
struct ClockShared {
    std::atomic<std::uint64_t> seq{0};
    std::atomic<std::uint64_t> played{0};
    std::atomic<std::uint64_t> start_frame{0};
    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint64_t> feed_generation{0};
    std::atomic<std::uint64_t> playable{0};
    std::atomic<float> volume{1.0f};
    std::atomic<bool> hold{false};
    std::atomic<bool> gone{false};

    struct Published {
        std::uint64_t feed_generation = 0;
        std::uint64_t position = 0;  // frames at 48 kHz on the media's time line
    };
    // The generation and position of one publication.
    Published read() const;
    // The sink's side of the sequence lock.
    void publish(std::uint64_t played_frames, std::uint64_t start, std::uint64_t generation);
};

// The card's side: fills a buffer of interleaved stereo floats at 48 kHz.
struct AudioSink {
    virtual ~AudioSink() = default;
    // `ahead`: the frames that will stand between this buffer's first frame and the listener
    // once it is written (0 when the buffer is heard at once).
    virtual void fill(std::span<float> buffer, std::uint64_t ahead) = 0;
};

class PcmSink final : public AudioSink {
public:
    PcmSink(std::shared_ptr<FeedChannel> feeds, std::shared_ptr<FeedChannel> retired,
            std::shared_ptr<ClockShared> shared);
    PcmSink(PcmSink&&) = delete;
    ~PcmSink() override;

    void fill(std::span<float> buffer, std::uint64_t ahead) override;

private:
    void take_new_feeds();
    std::uint64_t heard(std::uint64_t ahead) const;
    // The samples of the current feed that may go out before a joining feed's start.
    std::size_t before_join(std::size_t room) const;
    // Copies what the current feed holds into out[from, limit); gives the new end.
    std::size_t copy_into(std::span<float> out, std::size_t from, std::size_t limit);
    // The joining feed becomes the current one; false while no retiring place is free.
    bool go_over();

    // The parts of the device's output that carried the current feed's frames.
    struct Chunk {
        std::uint64_t device_start = 0;
        std::uint64_t frames = 0;
    };
    static constexpr std::size_t kChunks = 64;

    std::shared_ptr<FeedChannel> feeds_;
    std::shared_ptr<FeedChannel> retired_;
    std::optional<AudioFeed> current_;
    std::optional<AudioFeed> joining_;
    std::array<std::optional<AudioFeed>, 2> retiring_;
    std::shared_ptr<ClockShared> shared_;

    std::uint64_t start_frame_ = 0;
    std::uint64_t copied_ = 0;          // frames of the current feed written out
    std::uint64_t published_ = 0;       // the `played` last published
    std::uint64_t device_frames_ = 0;   // frames written out in all
    std::array<Chunk, kChunks> chunks_{};
    std::size_t chunk_count_ = 0, chunk_next_ = 0;
};

class AudioClock {
public:
    AudioClock(std::shared_ptr<FeedChannel> feeds, std::shared_ptr<FeedChannel> retired,
               std::shared_ptr<ClockShared> shared);

    // Hands a feed to the card; dropped (with a warning) when four wait already.
    void feed(AudioFeed f);
    // Releases every feed the card is done with; gives how many.
    std::uint64_t collect_retired();

    const std::shared_ptr<ClockShared>& shared() const { return shared_; }

private:
    struct Ends {
        std::mutex mu;  // the producer of `feeds` and the consumer of `retired`
        std::shared_ptr<FeedChannel> feeds, retired;
    };
    std::shared_ptr<Ends> ends_;
    std::shared_ptr<ClockShared> shared_;
};

// A sink and a clock bound to one new shared record and two new channels.
std::pair<std::unique_ptr<PcmSink>, AudioClock> audio_output();

// A feed's start in frames at 48 kHz, rounded down, cut to the largest 64-bit count.
std::uint64_t start_frame_of(Duration start);

}  // namespace cw::player::audio_pipe
