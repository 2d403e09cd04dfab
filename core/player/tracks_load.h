// Loading a subtitle track's text on a worker thread: a subtitle file is read; a text
// stream of the media is extracted by ffmpeg into a SubRip file in a private work folder,
// read and deleted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/ffmpeg/run_error.h"
#include "core/player/tracks.h"

namespace cw::player::tracks {

// Raised once for every extraction started by the process.
inline std::atomic<std::uint64_t> EXTRACTIONS{0};

// An extraction still running after this long is stopped.
inline constexpr std::chrono::seconds kExtractLimit{300};

// data folder / "cache" / "subtitles", else the temporary folder's "clipwright-subtitles".
// Computes the path only.
fs::path cache_dir();
fs::path cache_dir(const std::optional<fs::path>& data_dir);

// The file read and cleaned, or the reader's error text.
Loaded read_text(const fs::path& path);

// Blocks until done. `cancel` is the media's: raising it (when the media closes) stops a
// running extraction, as does passing `limit`. Only the file this call published is removed.
Loaded load_subtitle(const SubtitleSource& source, const fs::path& ffmpeg, const fs::path& media,
                     const fs::path& work, const ffmpeg::run::CancelToken& cancel,
                     std::chrono::nanoseconds limit = kExtractLimit);

}  // namespace cw::player::tracks
