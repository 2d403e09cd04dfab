/*
 * Takes a filter graph text apart into filters, parameters and raw spans. The text becomes a list
 * of bytes with their offsets, and filters are read from one moving position until the text ends
 * or a flaw stops the reading. Argument text is decoded twice, first as graph text and then as the
 * filter's options, and the offsets kept through both passes lead back to the raw text. The pipe
 * checks work on the extents that result.
 */
#include "core/ffmpeg/graph.h"

#include <algorithm>

#include "core/utf8.h"

namespace cw::ffmpeg::graph {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Neither ':' nor '=' nor a quote or backslash is among these, so the key scan in read_arguments
// halts there and only a '=' met next makes a key.
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

std::string text_of(const Chars& chars, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string s;
    for (std::size_t i = from; i < chars.size() && i < to; ++i) s += chars[i].byte;
    return s;
}

std::size_t skip_ascii_ws(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
}

// One entry per byte, so an index into this list is also a byte offset in the text. read_label and
// read_filter depend on that when they use a token's stop as a text position; in decoded lists
// only the stored offset can serve.
Chars chars_of(std::string_view text) {
    Chars out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out.push_back({text[i], i});
    return out;
}

struct Label {
    std::string name;
    std::size_t end = 0;  // just past the ']'
    Flaw flaw = Flaw::None;
};

// The label whose '[' is at `at`, read as FFmpeg does: one token ended by ']'.
Label read_label(std::string_view text, const Chars& all, std::size_t at) {
    const Token t = get_token(all, at + 1, "]");
    Label l;
    // The raw text is tested, because the decoded token no longer shows that a quote or backslash
    // was there.
    if (text.substr(at + 1, t.stop - at - 1).find_first_of("\\'") != std::string_view::npos)
        l.flaw = Flaw::EscapedLabel;
    else if (t.stop == all.size() || t.chars.empty())
        l.flaw = Flaw::BadLabel;
    l.name = text_of(t.chars);
    l.end = t.stop + 1;
    return l;
}

// Labels from `pos` while the text holds one there; gives the position after them and the
// white space that follows, or the flaw of a label.
Flaw read_labels(std::string_view text, const Chars& all, std::size_t& pos, std::vector<std::string>* names) {
    while (pos < text.size() && text[pos] == '[') {
        Label l = read_label(text, all, pos);
        if (l.flaw != Flaw::None) return l.flaw;
        if (names) names->push_back(std::move(l.name));
        // Without a flaw the ']' was found, so the end is at most the text's length and the loop's
        // bound check holds.
        pos = skip_ascii_ws(text, l.end);
    }
    return Flaw::None;
}

// The argument text from `start` (just after the '='): its token, then the filter's own
// option level. Gives the arguments' end.
std::size_t read_arguments(std::string_view text, const Chars& all, std::size_t start, GraphFilter& f) {
    const Token token = get_token(all, start, "[],;");
    const std::size_t arg_end = token.stop;
    f.arguments = Span{start, arg_end};

    // Offsets of the ":" that a reader of the raw text would take as separators, to be compared
    // with those the second decoding really splits at.
    std::vector<std::size_t> plain;
    for (const auto& [off, c] : syntax_characters(text.substr(start, arg_end - start)))
        if (c == ':') plain.push_back(start + off);

    const Chars& t = token.chars;
    std::vector<std::size_t> seps;
    std::size_t pos = 0;
    while (pos < t.size()) {
        std::size_t i = pos;
        while (i < t.size() && is_ws(t[i].byte)) ++i;
        const std::size_t key_start = i;
        while (i < t.size() && is_key_char(t[i].byte)) ++i;
        const std::size_t key_end = i;
        while (i < t.size() && is_ws(t[i].byte)) ++i;
        FilterParameter p;
        // Without a '=' after the key characters the value is read again from the parameter's
        // beginning: in "640:360" the scan halts at ':' and "640" becomes a positional value.
        std::size_t value_start = pos;
        if (i < t.size() && t[i].byte == '=') {
            p.key = text_of(t, key_start, key_end);
            value_start = i + 1;
        }
        const Token value = get_token(t, value_start, ":");
        p.value = utf8::lossy(text_of(value.chars));
        f.parameters.push_back(std::move(p));
        if (value.stop < t.size()) {
            // The original offset is stored, not the index in the decoded list, since removed
            // quotes and backslashes shift the two apart.
            seps.push_back(t[value.stop].offset);
            pos = value.stop + 1;
        } else {
            pos = t.size();
        }
    }

    // In "a\:b" the first decoding drops the backslash, so the second splits at a ":" that looks
    // escaped; in "a\\:b" a plain ":" is left escaped and does not split. Either way the raw spans
    // would mislead, so the parameters are dropped.
    if (seps != plain) {
        f.hidden_separator = true;
        f.parameters.clear();
        return arg_end;
    }
    // Spans run between separators: for "scale=640:360" the start is 6 and the separator 9, giving
    // 6 to 9 and 10 to 13. A ":" at the very end adds a separator but no further parameter.
    for (std::size_t k = 0; k < f.parameters.size(); ++k) {
        f.parameters[k].span.start = k == 0 ? start : seps[k - 1] + 1;
        f.parameters[k].span.end = k < seps.size() ? seps[k] : arg_end;
    }
    return arg_end;
}

// One filter from `pos`, as FFmpeg's parser takes it: input labels, the name token, the
// argument token after a '=', output labels, then a ',' or ';' or the end. Gives the
// separator met ('\0' at the end or at a flaw) and moves `pos` past it.
char read_filter(std::string_view text, const Chars& all, std::size_t& pos, bool chain_start, GraphFilter& f) {
    const std::size_t n = text.size();
    f.extent.start = pos;
    // A flaw stretches the extent to the end of the text, so has_stray_pipe still covers what was
    // not parsed, and the '\0' ends the loop in graph_filters.
    const auto stop = [&](Flaw flaw) {
        f.flaw = flaw;
        f.extent.end = n;
        pos = n;
        return '\0';
    };
    pos = skip_ascii_ws(text, pos);
    if (Flaw flaw = read_labels(text, all, pos, chain_start ? &f.inputs : nullptr); flaw != Flaw::None)
        return stop(flaw);

    const Token name = get_token(all, pos, "=,;[");
    const std::size_t name_start = skip_ascii_ws(text, pos);
    std::size_t name_end = std::max(name.stop, name_start);
    while (name_end > name_start && is_ws(text[name_end - 1])) --name_end;
    // Keeps quotes and escapes, so a name written as 'pan' in quotes differs here from its decoded
    // form.
    f.raw_name = std::string(text.substr(name_start, name_end - name_start));
    f.name = text_of(name.chars);
    pos = name.stop;

    if (pos < n && text[pos] == '=') pos = read_arguments(text, all, pos + 1, f);
    if (Flaw flaw = read_labels(text, all, pos, nullptr); flaw != Flaw::None) return stop(flaw);
    pos = skip_ascii_ws(text, pos);
    f.extent.end = pos;
    if (pos == n) return '\0';
    const char c = text[pos];
    if (c != ',' && c != ';') return stop(Flaw::TextAfter);
    ++pos;
    return c;
}

}  // namespace

// Follows the quoting rules of get_token: a backslash inside single quotes is an ordinary
// character, and the quotes themselves are not reported.
std::vector<std::pair<std::size_t, char>> syntax_characters(std::string_view text) {
    std::vector<std::pair<std::size_t, char>> out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\'') quoted = false;
        } else if (c == '\'') {
            quoted = true;
        } else if (c == '\\') {
            if (i + 1 == text.size()) break;
            ++i;
        } else {
            out.emplace_back(i, c);
        }
    }
    return out;
}

Token get_token(const Chars& chars, std::size_t start, std::string_view terminators) {
    Token t;
    std::size_t i = start;
    while (i < chars.size() && is_ws(chars[i].byte)) ++i;
    // Length of the decoded text that trimming must not touch. For 'x ' in quotes followed by two
    // spaces it is 2, so the quoted space stays and the other two go. An unclosed quote protects
    // nothing.
    std::size_t protect = 0;
    while (i < chars.size()) {
        const char c = chars[i].byte;
        if (terminators.find(c) != std::string_view::npos) break;
        // A backslash that is the last character has nothing to escape and is kept as itself.
        if (c == '\\' && i + 1 < chars.size()) {
            t.chars.push_back(chars[i + 1]);
            i += 2;
            protect = t.chars.size();
        } else if (c == '\'') {
            ++i;
            while (i < chars.size() && chars[i].byte != '\'') t.chars.push_back(chars[i++]);
            if (i < chars.size()) {
                ++i;
                protect = t.chars.size();
            }
        } else {
            t.chars.push_back(chars[i++]);
        }
    }
    t.stop = i;
    while (t.chars.size() > protect && is_ws(t.chars.back().byte)) t.chars.pop_back();
    return t;
}

std::vector<GraphFilter> graph_filters(std::string_view text) {
    const Chars all = chars_of(text);
    std::vector<GraphFilter> out;
    std::size_t pos = 0;
    bool chain_start = true;
    while (true) {
        GraphFilter f;
        const char sep = read_filter(text, all, pos, chain_start, f);
        // Even an empty text, or one ending in a separator, yields a last filter with an empty
        // name.
        out.push_back(std::move(f));
        if (sep == '\0') return out;
        chain_start = sep == ';';
    }
}

bool has_stray_pipe(std::string_view text, const GraphFilter& f) {
    // Both names must match, so a quoted or escaped spelling of pan gets no exception, nor does
    // one whose reading ended in a flaw.
    const bool pan = f.name == "pan" && f.raw_name == "pan" && f.flaw == Flaw::None && f.arguments;
    for (std::size_t i = f.extent.start; i < f.extent.end && i < text.size(); ++i)
        if (text[i] == '|' && !(pan && i >= f.arguments->start && i < f.arguments->end)) return true;
    return false;
}

bool pipes_only_in_pan(std::string_view text) {
    if (text.find('|') == std::string_view::npos) return true;
    const auto filters = graph_filters(text);
    return std::none_of(filters.begin(), filters.end(), [&](const GraphFilter& f) { return has_stray_pipe(text, f); });
}

// "H-264" becomes "h264"; underscores and bytes outside ASCII stay as they are.
std::string normalize_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '-') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace cw::ffmpeg::graph
