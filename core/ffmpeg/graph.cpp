#include "core/ffmpeg/graph.h"

#include <algorithm>

#include "core/utf8.h"

namespace cw::ffmpeg::graph {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// Unicode white space at the start or the end of a text.
std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        auto c = utf8::decode(s, pos);
        if (!c || !utf8::is_space(*c)) return s.substr(at);
    }
    return {};
}

std::string_view trim_end(std::string_view s) {
    std::size_t keep = 0, pos = 0;
    while (pos < s.size()) {
        std::size_t at = pos;
        auto c = utf8::decode(s, pos);
        if (!c) pos = at + 1;
        if (!c || !utf8::is_space(*c)) keep = pos;
    }
    return s.substr(0, keep);
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string decode_name(std::string_view raw) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            else out += c;
        } else if (c == '\'') {
            quoted = true;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

std::string raw_name_of(std::string_view part) {
    part = trim_start(part);
    while (!part.empty() && part.front() == '[') {
        const auto close = part.find(']');
        if (close == std::string_view::npos) break;
        part = trim_start(part.substr(close + 1));
    }
    while (true) {
        part = trim_end(part);
        if (part.empty() || part.back() != ']') break;
        const auto open = part.rfind('[');
        if (open == std::string_view::npos) break;
        part = part.substr(0, open);
    }
    return std::string(part);
}

GraphFilter read_piece(std::string_view text, std::size_t ps, std::size_t pe, bool chain_start,
                       const std::vector<std::pair<std::size_t, char>>& syntax) {
    GraphFilter f;
    const std::string_view piece = text.substr(ps, pe - ps);
    if (chain_start) {
        std::size_t i = skip_ascii_ws(piece, 0);
        while (i < piece.size() && piece[i] == '[') {
            const auto close = piece.find(']', i + 1);
            if (close == std::string_view::npos) break;
            f.inputs.emplace_back(trim_ascii(piece.substr(i + 1, close - i - 1)));
            i = skip_ascii_ws(piece, close + 1);
        }
    }

    const auto first = std::lower_bound(syntax.begin(), syntax.end(), ps,
                                        [](const auto& e, std::size_t o) { return e.first < o; });
    std::optional<std::size_t> eq;
    for (auto it = first; it != syntax.end() && it->first < pe; ++it) {
        if (it->second == '=') {
            eq = it->first;
            break;
        }
    }
    f.raw_name = raw_name_of(text.substr(ps, (eq ? *eq : pe) - ps));
    f.name = decode_name(f.raw_name);
    if (!eq) return f;

    Chars args;
    args.reserve(pe - *eq);
    for (std::size_t o = *eq + 1; o < pe; ++o) args.push_back({text[o], o});
    const Token token = get_token(args, 0, "[],;");
    const std::size_t arg_end = token.stop < args.size() ? args[token.stop].offset : pe;

    std::vector<std::size_t> plain;
    for (auto it = first; it != syntax.end() && it->first < arg_end; ++it)
        if (it->first > *eq && it->second == ':') plain.push_back(it->first);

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
        std::size_t value_start = pos;
        if (i < t.size() && t[i].byte == '=') {
            p.key = text_of(t, key_start, key_end);
            value_start = i + 1;
        }
        const Token value = get_token(t, value_start, ":");
        p.value = utf8::lossy(text_of(value.chars));
        f.parameters.push_back(std::move(p));
        if (value.stop < t.size()) {
            seps.push_back(t[value.stop].offset);
            pos = value.stop + 1;
        } else {
            pos = t.size();
        }
    }

    if (seps != plain) {
        f.hidden_separator = true;
        f.parameters.clear();
        return f;
    }
    for (std::size_t k = 0; k < f.parameters.size(); ++k) {
        f.parameters[k].span.start = k == 0 ? *eq + 1 : seps[k - 1] + 1;
        f.parameters[k].span.end = k < seps.size() ? seps[k] : arg_end;
    }
    return f;
}

}  // namespace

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
    std::size_t protect = 0;
    while (i < chars.size()) {
        const char c = chars[i].byte;
        if (terminators.find(c) != std::string_view::npos) break;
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
    const auto syntax = syntax_characters(text);
    std::vector<GraphFilter> out;
    std::size_t start = 0;
    bool chain_start = true;
    for (const auto& [off, c] : syntax) {
        if (c != ',' && c != ';') continue;
        out.push_back(read_piece(text, start, off, chain_start, syntax));
        start = off + 1;
        chain_start = c == ';';
    }
    out.push_back(read_piece(text, start, text.size(), chain_start, syntax));
    return out;
}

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
