// Whole-document operations: converting between formats (inline markup carried across),
// merging two documents, and the same on files, plus re-encoding a file as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/subtitles/subtitles.h"

namespace cw::subtitles::ops {

enum class Style : std::uint8_t { Italic = 0, Bold = 1, Underline = 2 };

// One element of a cue text: a run of plain (unescaped) text, or a style opening or closing.
struct Piece {
    enum class Kind : std::uint8_t { Text, Open, Close };
    Kind kind = Kind::Text;
    Style style = Style::Italic;  // Open and Close
    std::string text;             // Text

    static Piece plain(std::string t) { return {Kind::Text, Style::Italic, std::move(t)}; }
    static Piece open(Style s) { return {Kind::Open, s, {}}; }
    static Piece close(Style s) { return {Kind::Close, s, {}}; }
    bool operator==(const Piece&) const = default;
};

Subtitles convert(const Subtitles& doc, Format target);
// The first document's format, header, columns and trailer; the cues of both, by start.
Subtitles merge(const Subtitles& first, const Subtitles& second);

// SubRip/WebVTT cue text as pieces; `webvtt` decodes the character references.
std::vector<Piece> read_html_markup(std::string_view text, bool webvtt);
std::vector<Piece> read_ass_markup(std::string_view text);
std::string write_pieces(const std::vector<Piece>& pieces, Format target);

}  // namespace cw::subtitles::ops

namespace cw::subtitles {

// Answers the input's skipped count.
Result<std::uint64_t, SubtitleError> convert_file(const std::filesystem::path& input, std::string_view target,
                                                  const std::filesystem::path& output);
// Answers the sum of both inputs' skipped counts.
Result<std::uint64_t, SubtitleError> merge_files(const std::filesystem::path& first,
                                                 const std::filesystem::path& second,
                                                 const std::filesystem::path& output);
// Answers the name of the encoding the input was decoded from.
Result<std::string, SubtitleError> reencode_file(const std::filesystem::path& input,
                                                 const std::filesystem::path& output,
                                                 const std::optional<std::string>& label);

}  // namespace cw::subtitles
