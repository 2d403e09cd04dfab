// Subtitle documents: the formats, the timed lines, the whole document, and the error of
// every subtitle operation. parse/render move between text and document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::subtitles {

struct Format {
    enum Kind : std::uint8_t { Srt = 0, Vtt = 1, Ass = 2 };
    Kind kind = Srt;

    constexpr Format() = default;
    constexpr Format(Kind k) : kind(k) {}
    constexpr bool operator==(const Format&) const = default;

    // "srt"/"subrip", "vtt"/"webvtt", "ass"/"ssa": trimmed, one leading "." dropped, ASCII case.
    static std::optional<Format> from_name(std::string_view name);
    // The extension of the last component: srt, vtt, ass or ssa in any ASCII case.
    static std::optional<Format> from_path(const std::filesystem::path& path);
};

enum class AssKind : std::uint8_t { Dialogue = 0, Comment = 1 };

// The raw ASS event behind a cue: one value per column, as read.
struct AssEvent {
    std::vector<std::string> fields;
    AssKind kind = AssKind::Dialogue;
    bool operator==(const AssEvent&) const = default;
};

struct Cue {
    std::string text;      // lines separated by "\n"
    std::string settings;  // WebVTT cue settings, single-spaced
    std::optional<std::string> id;  // WebVTT identifier
    std::optional<AssEvent> ass;    // present for cues read from ASS
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const Cue&) const = default;
};

struct Subtitles {
    std::vector<std::string> header;
    std::vector<std::string> columns;  // ASS event columns
    std::vector<std::string> trailer;  // ASS sections after [Events]
    std::vector<Cue> cues;
    Format format;
    bool operator==(const Subtitles&) const = default;
};

struct Parsed {
    Subtitles subtitles;
    std::uint64_t skipped = 0;  // blocks or event lines left out as unreadable
};

struct SubtitleError {
    enum class Kind {
        NotSubtitleFile,
        UnknownFormat,
        UnknownEncoding,
        InvalidText,
        MissingWebVttHeader,
        BadAssFormat,
        BadFrameRates,
        OutputIsInput,
        OutputExists,
        Io,
    };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // NotSubtitleFile, OutputIsInput, OutputExists
    std::string text;            // UnknownFormat name, UnknownEncoding label, InvalidText encoding, BadAssFormat line
    double from_rate = 0;        // BadFrameRates
    double to_rate = 0;
    IoError io;                  // Io

    static SubtitleError not_subtitle_file(std::filesystem::path p) { return with_path(Kind::NotSubtitleFile, std::move(p)); }
    static SubtitleError unknown_format(std::string name) { return with_text(Kind::UnknownFormat, std::move(name)); }
    static SubtitleError unknown_encoding(std::string label) { return with_text(Kind::UnknownEncoding, std::move(label)); }
    static SubtitleError invalid_text(std::string encoding) { return with_text(Kind::InvalidText, std::move(encoding)); }
    static SubtitleError missing_webvtt_header() { return of(Kind::MissingWebVttHeader); }
    static SubtitleError bad_ass_format(std::string line) { return with_text(Kind::BadAssFormat, std::move(line)); }
    static SubtitleError bad_frame_rates(double from, double to) {
        SubtitleError e = of(Kind::BadFrameRates);
        e.from_rate = from;
        e.to_rate = to;
        return e;
    }
    static SubtitleError output_is_input(std::filesystem::path p) { return with_path(Kind::OutputIsInput, std::move(p)); }
    static SubtitleError output_exists(std::filesystem::path p) { return with_path(Kind::OutputExists, std::move(p)); }
    static SubtitleError io_error(IoError e) {
        SubtitleError out = of(Kind::Io);
        out.io = std::move(e);
        return out;
    }

    std::string message() const;

private:
    static SubtitleError of(Kind k) {
        SubtitleError e;
        e.kind = k;
        return e;
    }
    static SubtitleError with_path(Kind k, std::filesystem::path p) {
        SubtitleError e = of(k);
        e.path = std::move(p);
        return e;
    }
    static SubtitleError with_text(Kind k, std::string t) {
        SubtitleError e = of(k);
        e.text = std::move(t);
        return e;
    }
};

// Reads a whole document; text is expected with "\n" line ends.
Result<Parsed, SubtitleError> parse(std::string_view text, Format format);

// The document's text in its own format.
std::string render(const Subtitles& doc);

}  // namespace cw::subtitles
