// The pieces of the three subtitle formats: the clock reader they share, the SubRip and
// WebVTT block and timing readers, and the ASS event columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/subtitles/subtitles.h"

namespace cw::subtitles::formats {

// "[h:]mm:ss[,.]fff": hours 1-6 digits, minutes and seconds at most 59, 1-3 fraction digits.
std::optional<std::uint64_t> parse_clock(std::string_view text);

// Lines grouped into blocks separated by blank lines (a "\r" before "\n" removed).
std::vector<std::vector<std::string_view>> blocks(std::string_view text);

// The text cut into lines at "\n", each without a "\r" before its "\n".
std::vector<std::string_view> lines(std::string_view text);

struct Timing {
    std::size_t line = 0;  // index of the timing line in its block
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string_view settings;
};

// The timing line of a block: its first or second line, holding "-->".
std::optional<Timing> timing(const std::vector<std::string_view>& block);

Parsed parse_srt(std::string_view text);
Result<Parsed, SubtitleError> parse_vtt(std::string_view text);
std::string render_srt(const Subtitles& doc);
std::string render_vtt(const Subtitles& doc);

// ---- ASS ---------------------------------------------------------------------------

struct AssPositions {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t text = 0;
};

// Start, end and text columns (ASCII case ignored); only when text is the last column.
std::optional<AssPositions> ass_positions(const std::vector<std::string>& columns);
const std::vector<std::string>& default_ass_columns();
std::string default_ass_field(std::string_view column);

Result<Parsed, SubtitleError> parse_ass(std::string_view text);
std::string render_ass(const Subtitles& doc);

}  // namespace cw::subtitles::formats
