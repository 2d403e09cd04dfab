/*
 * Reduces raw terminal output to readable lines and recognises refusals of administrator rights in
 * it. plain_lines decodes the text to code points, picks the visible part of each line, strips
 * escapes and drops progress bars. rights_refusal works on the text as it came, line by line, and
 * compares lower-cased copies with fixed phrases. No state is kept between calls.
 */
#include "core/providers/ollama_setup_text.h"

#include <array>

#include "core/utf8.h"

namespace cw::providers::ollama_setup {
namespace {

constexpr char32_t kEsc = 27;
constexpr char32_t kBel = 7;

std::u32string decode_all(std::string_view s) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        out.push_back(utf8::next(s, pos));
    }
    return out;
}

std::string encode_all(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) utf8::append(out, c);
    return out;
}

// Removes escape sequences and control characters; a tab becomes a space.
std::u32string cleaned(std::u32string_view in) {
    std::u32string out;
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t c = in[i];
        if (c == kEsc) {
            // A lone escape at the very end has nothing after it to skip.
            if (i + 1 >= in.size()) break;
            char32_t k = in[i + 1];
            i += 2;
            // These open a string that runs to BEL or to ESC and a backslash, such as a window
            // title. Without an end mark the rest of the input is dropped with it.
            if (k == U'P' || k == U'X' || k == U']' || k == U'^' || k == U'_') {
                while (i < in.size()) {
                    char32_t d = in[i++];
                    if (d == kBel) break;
                    if (d == kEsc) {
                        if (i < in.size() && in[i] == U'\\') ++i;
                        // An ESC ends the string even when no backslash follows.
                        break;
                    }
                }
            } else if (k == U'[') {
                // Parameters run up to a final byte from 64 to 126: in ESC "[31m" the "m" ends the
                // sequence, so "31m" does not reach the text.
                while (i < in.size()) {
                    char32_t d = in[i++];
                    if (d >= 64 && d <= 126) break;
                }
            } else if (k >= 32 && k <= 47) {
                while (i < in.size() && in[i] >= 32 && in[i] <= 47) ++i;
                if (i < in.size()) ++i;
            }
            continue;
        }
        ++i;
        if (c == U'\t') c = U' ';
        // Drops the control characters 0 to 31 and 127 to 159; line breaks would go too, so
        // callers split the text first.
        if (c >= 32 && (c < 127 || c >= 160)) out.push_back(c);
    }
    return out;
}

std::u32string_view trimmed(std::u32string_view s) {
    while (!s.empty() && utf8::is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && utf8::is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Progress bars and rules: only spaces, "#", "%", "-", ".", "=", "O" and digits.
bool is_decoration(std::u32string_view s) {
    for (char32_t c : s) {
        bool deco = c == U' ' || c == U'#' || c == U'%' || c == U'-' || c == U'.' || c == U'=' || c == U'O' ||
                    (c >= U'0' && c <= U'9');
        if (!deco) return false;
    }
    return true;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view hay, const std::array<std::string_view, N>& needles) {
    for (auto n : needles)
        if (contains(hay, n)) return true;
    return false;
}

// `lower` must be in lower case, as the phrases are.
bool is_refusal(std::string_view lower) {
    static constexpr std::array<std::string_view, 7> kSudo = {
        "a terminal is required",      "no tty present",           "you must have a tty",
        "a password is required",      "authentication is required", "incorrect password attempt",
        "no new privileges"};
    static constexpr std::array<std::string_view, 2> kDenied = {"permission denied", "operation not permitted"};
    // The phrase alone is not enough: other programs can print "no tty present" without "sudo: ".
    if (contains(lower, "sudo: ") && contains_any(lower, kSudo)) return true;
    if (contains(lower, "is not in the sudoers file")) return true;
    if (contains(lower, "sorry, user ") && contains(lower, " may not run ")) return true;
    if (contains(lower, "requires superuser permissions")) return true;
    // A denied access counts as a refusal of rights just in a line that also names the
    // applications folder.
    return contains(lower, "/applications") && contains_any(lower, kDenied);
}

}  // namespace

std::vector<std::string> plain_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::u32string all = decode_all(text);
    std::u32string_view rest = all;
    while (true) {
        std::size_t nl = rest.find(U'\n');
        std::u32string_view piece = rest.substr(0, nl);
        // The last part between carriage returns that holds something is what the terminal shows.
        std::u32string_view parts = piece;
        // Goes back from the last carriage return: "10%\rdone" gives "done", and "done\r  " also
        // gives "done", since the blank part is passed over.
        while (true) {
            std::size_t cr = parts.rfind(U'\r');
            std::u32string_view part = cr == std::u32string_view::npos ? parts : parts.substr(cr + 1);
            std::u32string clean = cleaned(part);
            std::u32string_view t = trimmed(clean);
            if (!t.empty()) {
                // A progress bar ends the search too, so "Loading\r## 50%" adds no line instead of
                // the older "Loading".
                if (!is_decoration(t)) lines.push_back(encode_all(t));
                break;
            }
            if (cr == std::u32string_view::npos) break;
            parts = parts.substr(0, cr);
        }
        // The last line counts without a closing newline.
        if (nl == std::u32string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> rights_refusal(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // Each part between carriage returns is tested, so a refusal that was overwritten on the
        // terminal is still found.
        std::size_t end = text.find_first_of("\r\n", start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string_view t = utf8::trim(line);
        if (is_refusal(utf8::ascii_lower(t))) return std::string(t);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string shortened(std::string_view text, std::size_t n) {
    // Counts characters, not bytes, so none is cut apart. A cut text has n characters plus the
    // ellipsis.
    std::string_view head = utf8::first_chars(text, n);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "\u2026";
}

}  // namespace cw::providers::ollama_setup
