// Frames of a video for a vision model: one frame at a time, or a contact sheet of up to 16
// tiles, each made by one short ffmpeg run that writes the encoded picture to a pipe.
// Every capture blocks its caller (at most 30 s); run it on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "core/providers/message.h"
#include "core/result.h"

namespace cw::vision::capture {

using Duration = std::chrono::nanoseconds;
using providers::ImageData;
// Asked at the start and about every 10 ms: true stops the capture.
using CancelCheck = std::function<bool()>;

inline constexpr std::chrono::seconds kTimeLimit{30};
inline constexpr std::chrono::milliseconds kPoll{10};
inline constexpr std::size_t kMaxOutput = 20'971'520;
inline constexpr std::size_t kMaxTiles = 16;
inline constexpr std::uint32_t kTileWidth = 320;

struct CaptureError {
    enum class Kind { Spawn, TimedOut, NoFrame, TooLarge, Read, Cancelled };
    Kind kind = Kind::NoFrame;
    IoError error;  // Spawn, Read
    std::string message() const;
};

// One frame at `time`, scaled down to `max_width` when wider; JPEG or PNG.
Result<ImageData, CaptureError> capture_with(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                             Duration time, std::uint32_t max_width, bool jpeg,
                                             const CancelCheck& cancelled);
Result<ImageData, CaptureError> capture_frame(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                              Duration time, std::uint32_t max_width, bool jpeg);
// One JPEG holding a tile per time (the first 16), left to right then top to bottom.
Result<ImageData, CaptureError> capture_sheet(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                              const std::vector<Duration>& times, std::uint32_t columns,
                                              const CancelCheck& cancelled);

// The centres of `count` equal slices of start..end.
std::vector<Duration> sheet_times(Duration start, Duration end, std::uint32_t count);
// "tile {} (row {}, col {}): {}", one line per time.
std::string sheet_legend(const std::vector<Duration>& times, std::uint32_t columns);

// The argument lists of the two captures (after the ffmpeg program).
std::vector<std::string> frame_arguments(const std::filesystem::path& video, Duration time, std::uint32_t max_width,
                                         bool jpeg);
std::vector<std::string> sheet_arguments(const std::filesystem::path& video, const std::vector<Duration>& times,
                                         std::uint32_t columns);
// Seconds with three decimals: 75.500.
std::string seconds_text(Duration d);

// The run shared by the captures: arguments after the program, the picture type asked for.
Result<ImageData, CaptureError> capture(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                        bool jpeg, const CancelCheck& cancelled);

}  // namespace cw::vision::capture
