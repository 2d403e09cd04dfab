/*
 * Decodes, encodes, trims and cuts UTF-8 text held in plain byte strings. decode is the strict
 * core: it accepts only well-formed sequences and leaves the position alone on failure. step
 * builds on it and skips malformed bytes, so the loops in lossy and in callers of next can go on
 * past them. count, cut_bytes and first_chars look only at the continuation bits and do not
 * validate. Functions that return a string_view point into the caller's text, which must outlive
 * the result.
 */
#include "core/utf8.h"

namespace cw::utf8 {

// Reads one character at pos and moves pos past it. End of text and malformed input both give
// nullopt with pos unchanged, so a caller looping on decode alone has to stop or advance by
// itself.
std::optional<char32_t> decode(std::string_view s, std::size_t& pos) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (pos >= s.size()) return std::nullopt;
    unsigned char b0 = at(pos);
    if (b0 < 0x80) return char32_t(s[pos++]);
    std::size_t len;
    char32_t cp;
    // Bounds for the second byte only. Raising lo after E0 and F0 shuts out overlong forms,
    // lowering hi after ED shuts out surrogates, and lowering it after F4 shuts out values above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else return std::nullopt;
    if (pos + len > s.size()) {
        // still check the bytes that are there so the caller can size the bad run
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = at(pos + i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return std::nullopt;
        // Each further byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to
        // 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += len;
    return cp;
}

bool is_valid(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) { ++pos; continue; }
        if (!decode(s, pos)) return false;
    }
    return true;
}

namespace {
// Length of the maximal subpart of an ill-formed sequence starting at pos (at least 1).
std::size_t bad_run(std::string_view s, std::size_t pos) {
    // Uses the same lead and second-byte ranges as decode, and the two must stay in step. For E2
    // 82 41 the run is 2, so the 41 is read again as a letter; for E0 80 it is 1.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = at(pos);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return 1;
    std::size_t n = 1;
    for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
        unsigned char b = at(pos + i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
        ++n;
    }
    return n;
}
}  // namespace

std::optional<char32_t> step(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return std::nullopt;
    // A failed decode has not moved pos, so bad_run measures from the faulty lead byte. Its result
    // is at least 1, which guarantees progress.
    if (auto cp = decode(s, pos)) return cp;
    pos += bad_run(s, pos);
    return std::nullopt;
}

// Also gives U+FFFD at the end of the text, without moving pos, so callers test pos against the
// size.
char32_t next(std::string_view s, std::size_t& pos) { return step(s, pos).value_or(U'\uFFFD'); }

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        if (static_cast<unsigned char>(s[pos]) < 0x80) { out.push_back(s[pos++]); continue; }
        // Valid characters are copied as their original bytes; each malformed run becomes a single
        // U+FFFD.
        if (step(s, pos)) out.append(s.substr(start, pos - start));
        else out.append("\xEF\xBF\xBD");
    }
    return out;
}

// Expects a Unicode scalar value, as cp is not checked. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80
// | 0x29.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) out.push_back(char(cp));
    else if (cp < 0x800) { out.push_back(char(0xC0 | (cp >> 6))); out.push_back(char(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::size_t count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view cut_bytes(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[n] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. For 61 C3 A9 and a limit of 2, n falls to 1.
    std::size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0, seen = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of the character after the last one wanted, so the
            // continuation bytes of that last one are kept.
            if (seen == n) break;
            ++seen;
        }
        ++i;
    }
    return s.substr(0, i);
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns the length in bytes, 0 when there is no space: 2 for U+00A0, 3 for U+3000. pos must lie
// inside s.
std::size_t space_len_at(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    std::size_t p = pos;
    auto cp = decode(s, p);
    return cp && is_space(*cp) ? p - pos : 0;
}

// A malformed byte counts as 1, so a caller stepping by this length always advances.
std::size_t char_len_at(std::string_view s, std::size_t pos) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
    std::size_t p = pos;
    return decode(s, p) ? p - pos : 1;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t p = b;
        auto cp = decode(s, p);
        // Malformed bytes are not spaces, so trimming stops at them and leaves them in.
        if (!cp || !is_space(*cp)) break;
        b = p;
    }
    return trim_end(s.substr(b));
}

std::string_view trim_end(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0) {
        std::size_t start = e - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        auto cp = decode(s, p);
        // p != e catches stray continuation bytes after a whole character: for 20 80 the space
        // decodes but ends at 1, not 2, so nothing is cut.
        if (!cp || p != e || !is_space(*cp)) break;
        e = start;
    }
    return s.substr(0, e);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte characters are never in A to Z, so they stay as they are and the length
    // does not change.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace cw::utf8
