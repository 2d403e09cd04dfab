/*
 * Resolves user-given names and file extensions to a Format, and uses that value to pick the
 * parser or renderer that does the real work. It also words the message for each kind of
 * SubtitleError, reading just the fields which that kind's factory has filled.
 */
#include "core/subtitles/subtitles.h"

#include <fmt/format.h>

#include <cmath>

#include "core/debug_fmt.h"
#include "core/files.h"
#include "core/subtitles/formats.h"
#include "core/utf8.h"

namespace cw::subtitles {

namespace {

// Expects the extension without its dot. The ssa extension shares the Ass format, so the
// difference between the two is not kept.
std::optional<Format> from_extension(std::string_view ext) {
    std::string e = utf8::ascii_lower(ext);
    if (e == "srt") return Format::Srt;
    if (e == "vtt") return Format::Vtt;
    if (e == "ass" || e == "ssa") return Format::Ass;
    return std::nullopt;
}

// Floats as plain decimals, the way the messages have always shown them.
std::string rate_text(double v) {
    // Spelled out because fmt would print "nan" in lower case.
    if (std::isnan(v)) return "NaN";
    return fmt::format("{}", v);
}

}  // namespace

std::optional<Format> Format::from_name(std::string_view name) {
    std::string_view n = utf8::trim(name);
    // Trimming comes first, so " .SRT " is accepted; a second dot is not removed, and "..srt"
    // matches nothing.
    if (!n.empty() && n.front() == '.') n.remove_prefix(1);
    std::string lower = utf8::ascii_lower(n);
    if (lower == "srt" || lower == "subrip") return Format::Srt;
    if (lower == "vtt" || lower == "webvtt") return Format::Vtt;
    if (lower == "ass" || lower == "ssa") return Format::Ass;
    return std::nullopt;
}

std::optional<Format> Format::from_path(const std::filesystem::path& path) {
    auto last = files::file_name(path);
    if (!last) return std::nullopt;
    const std::string& name = last->native();
    auto dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension, so ".srt" is refused while
    // "movie.en.srt" gives "srt". For "movie." the extension is empty and matches no format.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    // File names are raw bytes on POSIX systems and need not be UTF-8.
    if (!utf8::is_valid(ext)) return std::nullopt;
    return from_extension(ext);
}

std::string SubtitleError::message() const {
    switch (kind) {
    case Kind::NotSubtitleFile: return fmt::format("not a .srt, .vtt, .ass or .ssa file: {}", path.string());
    case Kind::UnknownFormat:
        return fmt::format("unknown subtitle format {}: expected srt, vtt or ass", debug_fmt::quoted(text));
    case Kind::UnknownEncoding: return fmt::format("unknown text encoding {}", debug_fmt::quoted(text));
    case Kind::InvalidText: return fmt::format("the subtitle file is not valid {}", text);
    case Kind::MissingWebVttHeader: return "a WebVTT file must start with WEBVTT";
    case Kind::BadAssFormat: return fmt::format("unusable ASS Format line: {}", text);
    case Kind::BadFrameRates:
        return fmt::format("frame rates must be positive: {} -> {}", rate_text(from_rate), rate_text(to_rate));
    case Kind::OutputIsInput: return fmt::format("the output is the input file itself: {}", path.string());
    case Kind::OutputExists: return fmt::format("the output already exists: {}", path.string());
    case Kind::Io: return fmt::format("subtitle file I/O failed: {}", io.message());
    }
    // Reached only if kind holds a value outside the enum, as the switch returns for every
    // enumerator.
    return {};
}

Result<Parsed, SubtitleError> parse(std::string_view text, Format format) {
    switch (format.kind) {
    case Format::Srt: return formats::parse_srt(text);
    case Format::Vtt: return formats::parse_vtt(text);
    case Format::Ass: return formats::parse_ass(text);
    }
    // A kind outside the three enumerators is treated as SubRip, here and in render.
    return formats::parse_srt(text);
}

// The renderer follows doc.format. Changing that field alone does not translate the markup inside
// the cues; ops::convert does both.
std::string render(const Subtitles& doc) {
    switch (doc.format.kind) {
    case Format::Srt: return formats::render_srt(doc);
    case Format::Vtt: return formats::render_vtt(doc);
    case Format::Ass: return formats::render_ass(doc);
    }
    return formats::render_srt(doc);
}

}  // namespace cw::subtitles
