// The transcript the assistant reads: which subtitle file stands for a video, the visible
// text of a cue, and the rendered listing within a byte budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/subtitles/subtitles.h"

namespace cw::subtitles::transcript {

// movie.srt, .vtt, .ass, .ssa beside movie.mp4, else the first of movie.<x>.<ext> by bytes.
std::optional<std::filesystem::path> default_file(const std::filesystem::path& video);

// Tags, ASS override blocks and drawings removed; the escapes \h and \n become spaces.
std::string strip_markup(std::string_view text);

// The visible lines of a cue, each single-spaced and trimmed, joined with " / ".
std::string clean(std::string_view text);

std::string render(const Parsed& parsed, std::string_view display_name,
                   std::optional<std::chrono::nanoseconds> start, std::optional<std::chrono::nanoseconds> end,
                   const std::optional<std::string>& query, std::size_t budget);

}  // namespace cw::subtitles::transcript
