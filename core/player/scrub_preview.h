// Sprite sheets of a video in the thumbnail cache: 100 key-frame tiles of 160 × 90 in a
// 10 × 10 grid, made by one ffmpeg run, read back as RGBA, with empty marker files that
// remember failed attempts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ffmpeg/probe.h"
#include "core/io_error.h"
#include "core/media/thumbs_cache.h"
#include "core/result.h"

namespace cw::player::scrub_preview {

namespace fs = std::filesystem;
using Duration = ffmpeg::probe::Duration;

inline constexpr std::string_view kTarget = "clipwright_core::player::scrub_preview";
inline constexpr std::string_view kStem = ".sprite2";
inline constexpr int kTileWidth = 160, kTileHeight = 90, kColumns = 10, kRows = 10;
inline constexpr std::chrono::milliseconds kPoll{25};
inline constexpr std::uint64_t kDecodeLimit = 67'108'864;

// "{key}.sprite2.png", "{key}.sprite2.none", "{key}.sprite2.late".
std::string sheet_name(std::string_view key);
std::string unreadable_name(std::string_view key);
std::string late_name(std::string_view key);

struct RenderError {
    enum class Kind { Io, NotRead, Killed, TimedOut, Left };
    Kind kind = Kind::NotRead;
    IoError io;  // Io only
    std::string text() const;
};

// The fps rate of a sheet, 100 / D in seconds with six decimals.
std::string rate_text(Duration duration);
std::string filter(Duration duration);

// Renders the sheet of `video` into `temporary`, made in the open cache `folder`: ffmpeg
// writes it through its standard output. On every failure the temporary is removed.
Result<void, RenderError> render(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
                                 const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                 const std::shared_ptr<std::atomic<bool>>& cancel);

struct Sheet {
    std::vector<std::uint8_t> rgba;
    std::uint64_t width = 0, height = 0;
};

// The sheet's RGBA pixels; nothing for a missing, damaged, grey or oversized file.
std::optional<Sheet> decode(const fs::path& path);

// Makes `path` an empty regular file with that modification time; never through a link,
// never into a FIFO or device. A failure is only logged.
void mark(const fs::path& path, std::chrono::system_clock::time_point time);

}  // namespace cw::player::scrub_preview
