// The checks a translated line passes before it is accepted, and the test for a line the
// model gave back unchanged.
#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "core/subtitles/translate.h"
#include "core/utf8.h"

namespace cw::subtitles::translate {

namespace {

bool alphabetic(char32_t c) {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}
bool numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // Covers more than decimal digits; "½", for example, has a numeric type as well.
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Empty text has nothing visible and gives false.
bool has_visible(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8::space_len_at(s, i);
        if (n == 0) return true;
        i += n;
    }
    return false;
}

// Owns the ICU handle. When opening fails, map stays null and lower returns non-ASCII text
// unchanged.
struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
        UErrorCode status = U_ZERO_ERROR;
        map = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) map = nullptr;
    }
    ~CaseMap() { ucasemap_close(map); }
};

// Unicode's full lower-case mapping (root locale); plain ASCII needs no table.
std::string lower(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; })) return utf8::ascii_lower(s);
    // One handle per thread, opened at the first non-ASCII text and reused afterwards, so threads
    // share nothing and need no lock.
    thread_local CaseMap cases;
    if (!cases.map) return std::string(s);
    // Lower-casing can lengthen UTF-8: "İ" grows from two bytes to three. Twenty of them are 40
    // bytes and need 60, more than the 56 reserved here.
    std::string out(s.size() + 16, '\0');
    for (int round = 0; round < 2; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n =
            ucasemap_utf8ToLower(cases.map, out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), &status);
        // On overflow ICU reports the length it needs in n, so the second round has a buffer that
        // fits. Any other failure gives an empty string.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n), '\0');
            continue;
        }
        out.resize(U_FAILURE(status) ? 0 : std::size_t(n));
        break;
    }
    return out;
}

// Takes the text between the brackets. "br" is not accepted, so line breaks are not part of the
// tag comparison in valid.
bool tag_inside(std::string_view inside) {
    if (!inside.empty() && inside[0] == '/') inside.remove_prefix(1);
    if (inside.size() == 1) {
        char c = char(inside[0] | 0x20);
        return c == 'b' || c == 'i' || c == 's' || c == 'u';
    }
    if (inside.size() < 4 || !utf8::iequals_ascii(inside.substr(0, 4), "font")) return false;
    // White space must follow the name, which admits "font color=..." and refuses "fontsize".
    return inside.size() == 4 || utf8::space_len_at(inside, 4) > 0;
}

// The char ranges of scripts written without spaces between words.
bool unspaced_script(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
           (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x3400 && c <= 0x9FFF);
}

}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0;;) {
        std::size_t hit = text.find_first_of("\r\n", at);
        out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
        if (hit == std::string_view::npos) return out;
        out += "<br>";
        // "\r\n" is one break: in "a\r\nb" the hit is at 1 and the search goes on at 3, giving
        // "a<br>b".
        at = hit + 1 + (text[hit] == '\r' && hit + 1 < text.size() && text[hit + 1] == '\n');
    }
}

std::size_t blank_lines(std::string_view text) {
    // Real breaks and breaks already written as tags are counted alike after this. "a<br><br>b"
    // has one blank piece.
    const std::string joined = one_line(text);
    std::string_view rest = joined;
    std::size_t blank = 0;
    for (;;) {
        std::size_t at = rest.find("<br>");
        if (!has_visible(rest.substr(0, at))) ++blank;
        if (at == std::string_view::npos) return blank;
        rest.remove_prefix(at + 4);
    }
}

// The views point into text, so its storage must outlive the result.
std::vector<std::string_view> tags(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '<' || c == '{') {
            std::size_t close = text.find(c == '<' ? '>' : '}', i + 1);
            if (close != std::string_view::npos) {
                std::string_view inside = text.substr(i + 1, close - i - 1);
                bool tag = c == '<' ? tag_inside(inside) : (!inside.empty() && inside[0] == '\\');
                if (tag) {
                    out.push_back(text.substr(i, close - i + 1));
                    i = close + 1;
                    continue;
                }
            }
        }
        // A bracket that opens no tag is passed by one character, not up to its closing bracket,
        // so the tag in "<x <b>" is still found.
        i += utf8::char_len_at(text, i);
    }
    // Sorting lets a translation move its tags around, as word order may require, and still
    // compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

bool valid(std::string_view source, std::string_view translation) {
    if (has_visible(source) && !has_visible(translation)) return false;
    // The fixed 40 gives short lines room: a source of 10 characters allows 80, and an empty one
    // 40.
    if (char_count(translation) > 4 * char_count(source) + 40) return false;
    // This arrow separates the times of a cue in SRT and WebVTT, so within the text it could be
    // read as a timing line.
    if (translation.find("-->") != std::string_view::npos) return false;
    // Fewer blank lines than in the source are accepted. A blank line ends a cue in SRT and
    // WebVTT, so an added one could cut the text short.
    if (blank_lines(translation) > blank_lines(source)) return false;
    // Named variables are needed here, because the views returned by tags must still be valid when
    // the two lists are compared.
    const std::string a = one_line(source);
    const std::string b = one_line(translation);
    // Repeated tags are compared as often as they occur, so losing one of two equal tags fails.
    return tags(a) == tags(b);
}

std::vector<std::string> words(std::string_view text) {
    std::string flat;
    {
        const std::string joined = one_line(text);
        std::string_view rest = joined;
        for (std::size_t at; (at = rest.find("<br>")) != std::string_view::npos; rest.remove_prefix(at + 4)) {
            flat.append(rest.substr(0, at));
            // The space keeps the words on both sides of a break apart.
            flat += ' ';
        }
        flat.append(rest);
    }
    // Tags are cut out without a space, so one inside a word does not split it. The views refer to
    // text, not to flat, which is why flat can be replaced within the loop.
    for (std::string_view tag : tags(text)) {
        std::string kept;
        std::string_view rest = flat;
        for (std::size_t at; (at = rest.find(tag)) != std::string_view::npos; rest.remove_prefix(at + tag.size()))
            kept.append(rest.substr(0, at));
        kept.append(rest);
        flat = std::move(kept);
    }

    std::vector<std::string> out;
    std::string_view s = flat;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = utf8::space_len_at(s, i)) {
            i += n;
            continue;
        }
        // One piece up to the next white space, with its alphanumeric core.
        std::size_t core_begin = std::string_view::npos, core_end = 0;
        bool any_letter = false;
        while (i < s.size() && utf8::space_len_at(s, i) == 0) {
            std::size_t at = i;
            char32_t cp = utf8::next(s, i);
            bool letter_cp = alphabetic(cp);
            any_letter |= letter_cp;
            if (letter_cp || numeric(cp)) {
                if (core_begin == std::string_view::npos) core_begin = at;
                // The core runs from the first to the last letter or digit, so inner marks stay:
                // "don't," gives "don't".
                core_end = i;
            }
        }
        // Pieces such as "42" or "--" have no letter and are dropped. A letter also sets
        // core_begin, so the range is valid here.
        if (any_letter) out.push_back(lower(s.substr(core_begin, core_end - core_begin)));
    }
    return out;
}

bool copied(std::string_view source, std::string_view translation) {
    const auto a = words(source);
    const auto b = words(translation);
    // Tags, case and edge punctuation are already gone, so "Ok!" and "ok" are equal. Two texts
    // without words get past this test, but the result below is false.
    if (a != b) return false;
    std::size_t unspaced = 0;
    for (const std::string& w : a) {
        if (char_count(w) >= 2) return true;
        std::size_t i = 0;
        while (i < w.size()) unspaced += unspaced_script(utf8::next(w, i));
    }
    return unspaced >= 8;
}

}  // namespace cw::subtitles::translate
