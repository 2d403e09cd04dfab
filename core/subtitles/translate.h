// Subtitle translation as text: which cues are sent, how they are cut into requests, the two
// texts of one request, how an answer is read back, how the translations go back into the
// document, the default name of a translated file, and the checks a translated line must pass.
// Plain functions of their arguments: no input or output, no lock, no failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/subtitles/subtitles.h"

namespace cw::subtitles::translate {

inline constexpr std::size_t kBatchCues = 40;
inline constexpr std::size_t kBatchChars = 2400;

// A line of a request: its 1-based number among the spoken cues of the whole document, and
// its text with "\n" line breaks.
struct BatchLine {
    std::uint64_t number = 0;
    std::string text;
    bool operator==(const BatchLine&) const = default;
};

// Indexes [begin, end) into the spoken cues.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
};

struct Prompt {
    std::string instructions;  // the system message
    std::string batch;         // the user message
};

// An accepted line: (source text, translated text).
using Example = std::pair<std::string, std::string>;
using ReplyMap = std::map<std::uint64_t, std::string>;

// Unicode scalar values, counted on the bytes (every byte that is no continuation byte).
std::size_t char_count(std::string_view text);

// Copies of the cues to translate: all but ASS Comment events, in order.
std::vector<Cue> spoken(const std::vector<Cue>& cues);

// Ranges of at most kBatchCues cues and kBatchChars characters (a longer single cue alone).
std::vector<Range> batches(const std::vector<Cue>& cues);

// The instructions and the numbered batch text, preceded by at most three examples that are
// not copies of their source.
Prompt prompt(std::string_view target_language, const std::vector<Example>& examples,
              const std::vector<BatchLine>& lines);

// The "N|text" lines of an answer for the asked numbers; reasoning blocks are skipped and a
// number given twice counts as not given.
ReplyMap read_reply(std::string_view answer, const std::vector<std::uint64_t>& asked);

// An answer read as above, and whether its numbering can be trusted: every asked number
// exactly once, no number that was not asked, and no line that also holds another asked
// line ("5|Oui 6|Non"). A model that drops or merges a line and numbers on gives an answer
// that is not whole, in which any line may belong to another number.
struct Reply {
    ReplyMap lines;
    bool whole = false;
};
Reply read_batch(std::string_view answer, const std::vector<std::uint64_t>& asked);

// Whether two language tags name the same language: their primary parts (before the
// first "-" or "_", trimmed) are equal, ASCII case ignored.
bool same_language(std::string_view a, std::string_view b);

// Replaces the text of the n-th cue (1-based) wherever the map holds one for n.
void apply(std::vector<Cue>& cues, const std::map<std::uint64_t, std::string>& texts);

// Puts translated spoken cues back in place of the document's cues that are no ASS comments.
void restore(std::vector<Cue>& cues, std::vector<Cue> translated);

// Two or three ASCII letters, then any number of subtags: a hyphen and two to eight ASCII
// letters or digits ("fr", "pt-BR", "zh-Hant").
bool is_language_tag(std::string_view text);

// The extension a translation of `input` takes: "srt", "vtt", and for ASS "ssa" when the
// input's own extension is ssa (any case), else "ass".
std::string_view extension_for(Format format, const std::filesystem::path& input);

// "movie.en.srt" in "fr" is "movie.fr.srt" beside it; from counter 2 on "movie.2.fr.srt".
std::filesystem::path language_sibling(const std::filesystem::path& input, std::string_view tag, Format format,
                                       std::uint32_t counter);

// ---- Checks of a translated line -------------------------------------------------------

// Line breaks ("\r\n", "\r", "\n") written as "<br>".
std::string one_line(std::string_view text);
// Pieces between "<br>"s that are blank (the empty text has one).
std::size_t blank_lines(std::string_view text);
// <b> <i> <s> <u> <font ...> (and their closing forms) and {\...} overrides, sorted by bytes.
std::vector<std::string_view> tags(std::string_view text);
// Whether a translation may replace its source line.
bool valid(std::string_view source, std::string_view translation);
// Lower-cased words without tags, edge punctuation or number-only pieces.
std::vector<std::string> words(std::string_view text);
// Whether the translation is the source given back unchanged.
bool copied(std::string_view source, std::string_view translation);

}  // namespace cw::subtitles::translate
