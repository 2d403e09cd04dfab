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

// A file over an hour (and not light) gets its sheet from one key-picture seek per tile, a few
// children at a time. The whole-file pass costs about as many key pictures as the file holds,
// the seeks about a hundred children's starts whatever the length: measured on stream-copied
// joins of 30 s clips, the whole pass wins at 12 minutes (1080p at 15 Mbit/s: 3.6 s against
// 10.4 s; 320×180: 1.2 s against 5.5 s) and loses from about an hour on.
inline constexpr std::chrono::seconds kSeeksAbove{3600};
inline constexpr std::uint64_t kSeeksFromBytes = std::uint64_t{128} << 20;
inline constexpr int kSeeksAtOnce = 4;

// Whether a video of this duration and file size gets its sheet from seeks.
bool by_seeks(Duration duration, std::uint64_t bytes);
// Where tile `index` (0 to 99) is taken from: index × D / 100, as the whole-file rate puts it.
Duration tile_time(Duration duration, int index);
// The ffmpeg words of one tile: the key picture at or before `at`, scaled and padded as the
// whole-file filter does, as raw RGB on the standard output.
std::vector<std::string> tile_arguments(const fs::path& video, Duration at);

// Renders the sheet of `video` into `temporary`, made in the open cache `folder`: ffmpeg
// writes it through its standard output (a long, heavy file: the tiles of `by_seeks` are put
// together here and written into it). On every failure the temporary is removed.
Result<void, RenderError> render(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
                                 const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                 const std::shared_ptr<std::atomic<bool>>& cancel);

// The same sheet from the tiles of `tile_arguments`, put together here and written into the
// temporary; a tile that cannot be made stays black, and a video with none is not read.
Result<void, RenderError> render_by_seeks(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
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
