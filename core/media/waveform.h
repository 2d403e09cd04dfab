// The loudness outline of a media file: 1,000 peaks from its start to its end, folded from
// an ffmpeg child's 8 kHz 16-bit stereo output on a background job.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/ffmpeg/probe.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::media::waveform {

namespace fs = std::filesystem;
using Duration = ffmpeg::probe::Duration;
using Peaks = std::vector<float>;

inline constexpr std::string_view kTarget = "clipwright_core::media::waveform";
inline constexpr std::size_t kPeaks = 1'000;
inline constexpr std::uint32_t kRate = 8'000;
inline constexpr std::size_t kFrameBytes = 4;
inline constexpr std::size_t kBuffer = 65'536;
inline constexpr std::chrono::milliseconds kPoll{25};
inline constexpr std::chrono::seconds kLimit{600};

struct Gathering {
    Peaks peaks = Peaks(kPeaks, 0.0f);
    std::uint64_t expected_frames = 1;
    std::uint64_t frames_read = 0;
};

struct DecodeError {
    // LateSound: the track's sound would start at or after the media's end.
    enum class Kind { Io, NoSound, LateSound, TimedOut, Left };
    Kind kind = Kind::NoSound;
    IoError io;  // Io only
    std::string text() const;
};

// The frame count the buckets are spread over: duration × 8,000, at least 1.
std::uint64_t expected_frames(Duration duration);

// Folds every whole frame of `bytes` into `g`; gives the bytes used (a multiple of 4).
std::size_t fold(Gathering& g, const std::uint8_t* bytes, std::size_t size);

// Reads `fd` to its end, `lead_bytes` of silence first, folding as it goes.
Result<Gathering, IoError> gather(int fd, Duration duration, std::uint64_t lead_bytes);

// Decodes audio stream `stream` of `path` on the calling thread until the peaks are known.
Result<Peaks, DecodeError> decode(const fs::path& ffmpeg, const fs::path& path, std::uint32_t stream,
                                  Duration duration, std::chrono::nanoseconds limit,
                                  const std::shared_ptr<std::atomic<bool>>& left);

}  // namespace cw::media::waveform

namespace cw::media {

// One waveform computation in the background; dropping it stops it.
class WaveformJob {
public:
    static Result<WaveformJob, IoError> start(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                              waveform::Duration duration, std::uint32_t stream,
                                              std::function<void()> wake);
    WaveformJob(WaveformJob&&) noexcept = default;
    WaveformJob& operator=(WaveformJob&& o) noexcept;
    ~WaveformJob();

    // The peaks once, when they are there; never waits.
    std::optional<waveform::Peaks> try_take();
    // Whether `try_take` has given the peaks or seen the job end without them.
    bool ended() const { return ended_; }

private:
    WaveformJob() = default;
    void leave();
    Receiver<waveform::Peaks> peaks_;
    std::shared_ptr<std::atomic<bool>> left_;
    bool ended_ = false;
};

}  // namespace cw::media
