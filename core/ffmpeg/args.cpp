#include "core/ffmpeg/args.h"

#include <fmt/format.h>

#include "core/ffmpeg/graph.h"
#include "core/utf8.h"

namespace cw::ffmpeg::args {

namespace {

bool forbidden(char32_t c) {
    return c == '$' || c == '&' || c == '`' || c <= 0x08 || (c >= 0x0A && c <= 0x1F) ||
           (c >= 0x7F && c <= 0x9F);
}

// The character as a character literal: 'x', '\n', '\r', '\0', '\u{1b}'.
std::string literal(char32_t c) {
    switch (c) {
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case 0: return "'\\0'";
        default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
    std::string s = "'";
    utf8::append(s, c);
    return s + "'";
}

bool is_option_word(const std::string& w) { return w.size() >= 2 && w[0] == '-'; }

}  // namespace

std::string ArgsError::message() const {
    if (kind == Kind::ForbiddenChar) return "arguments hold a forbidden character: " + literal(character);
    return "arguments end inside an unclosed quote";
}

namespace {

Result<std::vector<std::string>, ArgsError> split_words(std::string_view text) {
    // Text that is not UTF-8 is read with U+FFFD in place of its bad bytes; only the
    // characters above can be refused, and none of them is ever part of a bad sequence.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (forbidden(byte)) return err(ArgsError{ArgsError::Kind::ForbiddenChar, byte});
            ++pos;
            continue;
        }
        auto c = utf8::step(text, pos);
        if (!c) continue;
        if (forbidden(*c)) return err(ArgsError{ArgsError::Kind::ForbiddenChar, *c});
    }

    enum class State { Outside, Single, Double };
    State state = State::Outside;
    std::vector<std::string> words;
    std::string word;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (state) {
            case State::Outside:
                if (c == ' ' || c == '\t') {
                    if (open) words.push_back(std::move(word));
                    word.clear();
                    open = false;
                } else if (c == '\'' || c == '"') {
                    state = c == '\'' ? State::Single : State::Double;
                    open = true;
                } else {
                    word += c;
                    open = true;
                }
                break;
            case State::Single:
                if (c == '\'') state = State::Outside;
                else word += c;
                break;
            case State::Double:
                if (c == '"') {
                    state = State::Outside;
                } else if (c == '\\') {
                    if (i + 1 == text.size()) return err(ArgsError{});
                    if (text[i + 1] == '"') {
                        word += '"';
                        ++i;
                    } else {
                        word += '\\';
                    }
                } else {
                    word += c;
                }
                break;
        }
    }
    if (state != State::Outside) return err(ArgsError{});
    if (open) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        if (!w.empty() && w.find_first_of(" \t'\"") == std::string::npos) {
            out += w;
            continue;
        }
        out += '\'';
        for (char c : w) {
            if (c == '\'') out += "'\"'\"'";  // close, the quote in double quotes, open again
            else out += c;
        }
        out += '\'';
    }
    return out;
}

Result<std::vector<std::string>, ArgsError> split(std::string_view text) {
    auto words = split_words(text);
    if (text.find('|') == std::string_view::npos) return words;
    // A '|' passes only where the graph reader places it in pan's arguments; in a text
    // that cannot be read into words it is refused like the shell's other characters.
    const ArgsError pipe{ArgsError::Kind::ForbiddenChar, U'|'};
    if (!words) return err(words.error().kind == ArgsError::Kind::UnclosedQuote ? pipe : words.error());
    for (const auto& w : *words)
        if (!graph::pipes_only_in_pan(w)) return err(pipe);
    return words;
}

Cleaned clean_placeholders(std::vector<std::string> words) {
    static constexpr std::string_view kPlaceholders[] = {"{input_file}", "{output_file}", "{current_file}"};
    Cleaned out;
    std::vector<std::string> kept;
    kept.reserve(words.size());
    for (auto& w : words) {
        bool removed = false;
        // One pass a placeholder, each copying the word once: erasing in place moved the
        // word's tail for every occurrence. A pass goes on after what it took out, so the
        // text that closes up around a removal is not read again.
        for (auto p : kPlaceholders) {
            auto at = w.find(p);
            if (at == std::string::npos) continue;
            removed = true;
            std::string kept_text;
            kept_text.reserve(w.size());
            std::size_t from = 0;
            for (; at != std::string::npos; at = w.find(p, from)) {
                kept_text.append(w, from, at - from);
                from = at + p.size();
            }
            kept_text.append(w, from, std::string::npos);
            w = std::move(kept_text);
        }
        out.changed |= removed;
        if (removed && w.empty()) continue;
        kept.push_back(std::move(w));
    }
    // From the end: a -i whose follower (in the list being built) is missing or an option goes.
    std::vector<std::string> reversed;
    reversed.reserve(kept.size());
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (*it == "-i" && (reversed.empty() || is_option_word(reversed.back()))) {
            out.changed = true;
            continue;
        }
        reversed.push_back(std::move(*it));
    }
    out.words.assign(std::make_move_iterator(reversed.rbegin()), std::make_move_iterator(reversed.rend()));
    return out;
}

}  // namespace cw::ffmpeg::args
