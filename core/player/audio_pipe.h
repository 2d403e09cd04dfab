// A sound pipe: one ffmpeg child decoding an audio track from a start position into
// interleaved stereo 32-bit float samples at 48 kHz, moved by a reader into a half-second
// ring that the sound card's sink empties. At the very start of a file it puts the silence
// ahead of the sound by which the track starts later than the file. It never seeks and
// never plays: the feed it gives goes to the sound card through the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/player/child_watch.h"
#include "core/player/media_time.h"
#include "core/result.h"

namespace cw::player::audio_pipe {

using media_time::Duration;

inline constexpr std::string_view kTarget = "clipwright_core::player::audio_pipe";
inline constexpr std::uint32_t kRate = 48'000;
inline constexpr std::size_t kRingSamples = 48'000;  // half a second of stereo
inline constexpr std::size_t kReadBytes = 16'384;
inline constexpr std::size_t kSilenceChunkFrames = 1'024;
inline constexpr std::chrono::milliseconds kFullWait{5};
inline constexpr std::chrono::seconds kProbeDeadline{5};

struct AudioRequest {
    std::filesystem::path ffmpeg;
    std::filesystem::path path;
    Duration start;
    std::uint64_t generation = 0;
    std::uint32_t track = 0;  // among the file's audio streams
};

// Single producer (the reader), single consumer (the sink); both move whole stereo frames.
struct Ring {
    std::unique_ptr<float[]> samples = std::make_unique<float[]>(kRingSamples);
    const std::size_t capacity = kRingSamples;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
};

struct Shared {
    std::mutex mu;
    std::optional<std::string> error;
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};

    // Logs the text and records it; the last failure wins.
    void fail(std::string text);
    std::optional<std::string> error_copy();
};

// What the sound card needs to play one pipe.
struct AudioFeed {
    std::uint64_t generation = 0;
    std::shared_ptr<Ring> ring;
    Duration start;
    // Another track of the same playback: the card plays the feed before it up to this one's
    // start, then goes over to it on the same time line (a feed of another generation, or
    // with none playing, is taken at once as any other).
    bool joins = false;
};

using PumpEnd = child_watch::PumpEnd;

class AudioPipe {
public:
    // Starts the "audio-pipe" thread and returns at once; a failure to start ffmpeg shows
    // later as the failure text.
    static Result<std::pair<AudioPipe, AudioFeed>, IoError> spawn(AudioRequest request);

    AudioPipe(AudioPipe&&) noexcept = default;
    AudioPipe& operator=(AudioPipe&& o) noexcept;
    AudioPipe(const AudioPipe&) = delete;
    AudioPipe& operator=(const AudioPipe&) = delete;
    ~AudioPipe() { shutdown(); }

    std::optional<std::string> error() const;
    // Stops the pipe and lets its thread end on its own.
    void detach() &&;
    // Stops the pipe and waits for its thread.
    void shutdown();

    const AudioRequest& request() const { return request_; }
    std::uint64_t generation() const { return generation_; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    AudioPipe() = default;
    void stop_and_wake();

    std::optional<Sender<child_watch::Wake>> wake_;
    AudioRequest request_;
    std::shared_ptr<Shared> shared_;
    std::optional<std::jthread> thread_;
    std::uint64_t generation_ = 0;
};

// The frames of silence (at `rate`) by which the track's sound starts later than the file,
// from ffprobe beside ffmpeg; nothing when that cannot be learnt.
std::optional<std::uint64_t> leading_frames(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                            std::uint32_t track, std::uint32_t rate);

// The ffprobe beside ffmpeg: "ffmpeg-7" gives "ffprobe-7", any other name "ffprobe".
std::filesystem::path ffprobe_beside(const std::filesystem::path& ffmpeg);

// The start difference read from ffprobe's JSON, as frames at `rate`.
std::optional<std::uint64_t> leading_frames_of(std::string_view json, std::uint32_t rate);

// The resample filter of the sound pipe and the waveform. The lower hard threshold (20 ms
// instead of ffmpeg's 0.1 s) steps the sound back onto its timestamps at each stream-copied
// join: each join's AAC priming would otherwise pile up, a picture and more, before the
// first correction. `from_zero`: the first sample is put at time zero (a pipe that starts
// past the beginning, or whose track start is not known).
std::string resample_filter(bool from_zero);

// The ffmpeg words of a pipe and its resample filter.
std::vector<std::string> arguments(const AudioRequest& request, const std::string& filter);

// Puts `frames` frames of silence into the ring; false when stopped first.
bool push_silence(Ring& ring, Shared& shared, std::uint64_t frames);

// Pushes whole frames of `samples` into the ring, waiting while it is full; false when stopped.
bool push_samples(Ring& ring, Shared& shared, const float* samples, std::size_t count);

}  // namespace cw::player::audio_pipe
