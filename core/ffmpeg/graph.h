// Filter graphs read the way FFmpeg 5.1's graph parser reads them: labels, names and
// argument texts taken as its tokens, one after the other, then each filter's argument text
// decoded once more by the filter's own option level, with the byte offset of every decoded
// character kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::ffmpeg::graph {

// One byte of a stretch of text and its offset in the whole graph text.
struct Ch {
    char byte = 0;
    std::size_t offset = 0;
    bool operator==(const Ch&) const = default;
};
using Chars = std::vector<Ch>;

struct Span {
    std::size_t start = 0, end = 0;  // end exclusive
    bool operator==(const Span&) const = default;
};

struct FilterParameter {
    std::string value;               // both levels decoded; bytes that are not UTF-8 become U+FFFD
    std::optional<std::string> key;  // none for a positional value
    Span span;                       // the parameter's raw text in the whole graph
    bool operator==(const FilterParameter&) const = default;
};

// Where FFmpeg's parser would stop reading a filter, or a label could hide what follows it.
// The reading ends at the first filter with a flaw.
enum class Flaw {
    None,
    EscapedLabel,  // a label holds a backslash or a quote: its end is not the first ']'
    BadLabel,      // a label that is empty or has no closing ']'
    TextAfter,     // after the arguments, text other than [label] groups and white space
};

struct GraphFilter {
    std::string name;      // quotes removed, escapes resolved
    std::string raw_name;  // as written, labels and surrounding white space taken off
    std::vector<FilterParameter> parameters;  // empty when hidden_separator is set
    std::vector<std::string> inputs;          // labels before a filter that begins a chain
    // The ":" at which the filter's option parser splits are not exactly the plain ":"
    // of the raw argument text.
    bool hidden_separator = false;
    Flaw flaw = Flaw::None;
    Span extent;                    // the filter's text between the separators around it
    std::optional<Span> arguments;  // the text after its "=" up to the arguments' end
};

// (offset, character) of every character outside single quotes and not escaped.
std::vector<std::pair<std::size_t, char>> syntax_characters(std::string_view text);

struct Token {
    Chars chars;
    std::size_t stop = 0;  // index of the terminator met, or the list's length
};
// One token from `start`, as FFmpeg's token reader takes it: escapes and quoted runs taken
// literally, leading and (unprotected) trailing white space dropped.
Token get_token(const Chars& chars, std::size_t start, std::string_view terminators);

std::vector<GraphFilter> graph_filters(std::string_view text);

// Whether the filter's text holds a '|' anywhere but in the arguments of a plainly written
// pan, the one filter whose value needs it (between its channel definitions).
bool has_stray_pipe(std::string_view text, const GraphFilter& f);
// Whether every '|' of the text stands in the arguments of a pan filter.
bool pipes_only_in_pan(std::string_view text);

// ASCII capitals lowered and every "-" dropped.
std::string normalize_name(std::string_view name);

}  // namespace cw::ffmpeg::graph
