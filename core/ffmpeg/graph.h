// Filter graphs read the way FFmpeg reads them: cut into filters at unquoted separators,
// then each filter's argument text decoded twice (the graph's token level, then the
// filter's own option level), with the byte offset of every decoded character kept.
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

struct GraphFilter {
    std::string name;      // quotes removed, escapes resolved
    std::string raw_name;  // as written, labels and surrounding white space taken off
    std::vector<FilterParameter> parameters;  // empty when hidden_separator is set
    std::vector<std::string> inputs;          // labels before a filter that begins a chain
    // The ":" at which the filter's option parser splits are not exactly the plain ":"
    // of the raw argument text.
    bool hidden_separator = false;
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

// ASCII capitals lowered and every "-" dropped.
std::string normalize_name(std::string_view name);

}  // namespace cw::ffmpeg::graph
