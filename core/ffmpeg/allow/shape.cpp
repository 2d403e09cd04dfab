/*
 * Decides whether the text of an option value has the form its Shape asks for. Shape::accepts()
 * picks a check by kind, and the larger checks are built from a few small ones for digits,
 * decimals, labels and words. The checks read the text without changing or converting it for the
 * caller, keep no state and answer false for whatever they do not recognise. Nearly all limit the
 * length, so that later number parsing and list scanning work on bounded pieces.
 */
#include "core/ffmpeg/allow/shape.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/decimal.h"
#include "core/utf8.h"

namespace cw::ffmpeg::allow::shape {

namespace {

constexpr std::string_view kSizeNames[] = {
    "ntsc",   "pal",     "qntsc",   "qpal",   "sntsc",  "spal",   "film",   "ntsc-film", "sqcif",  "qcif",
    "cif",    "4cif",    "16cif",   "qqvga",  "qvga",   "vga",    "svga",   "xga",       "uxga",   "qxga",
    "sxga",   "qsxga",   "hsxga",   "wvga",   "wxga",   "wsxga",  "wuxga",  "woxga",     "wqsxga", "wquxga",
    "whsxga", "whuxga",  "cga",     "ega",    "hd480",  "hd720",  "hd1080", "2k",        "2kflat", "2kscope",
    "4k",     "4kflat",  "4kscope", "nhd",    "hqvga",  "wqvga",  "fwqvga", "hvga",      "qhd",    "2kdci",
    "4kdci",  "uhd2160", "uhd4320",
};

constexpr std::string_view kRateNames[] = {"pal", "ntsc", "qpal", "spal", "film", "qntsc", "sntsc", "ntsc-film"};

// Plain ASCII ranges do not depend on the locale, and bytes of 0x80 and above match none of them,
// whether char is signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Both bounds are inclusive. With lo at 0 an empty text passes, which is_decimal() uses for the
// part after the dot.
bool digits(std::string_view s, std::size_t lo, std::size_t hi) {
    return s.size() >= lo && s.size() <= hi && std::all_of(s.begin(), s.end(), is_digit);
}

bool has_nonzero_digit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '1' && c <= '9'; });
}

bool in(std::span<const std::string_view> list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Removes one sign at most, so "--5" still starts with a minus and fails the digit checks that
// follow.
std::string_view drop_minus(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    return s;
}

// Takes [-]M:S or [-]H:M:S with decimals in the last field, or a plain decimal with an optional
// unit. "-1:30.5" loses its minus, "1" passes as a field of one to six digits and "30.5" as the
// decimal rest. The colon forms take no unit.
bool is_time(std::string_view s) {
    s = drop_minus(s);
    const auto colons = std::count(s.begin(), s.end(), ':');
    if (colons == 1 || colons == 2) {
        std::size_t start = 0;
        for (long i = 0; i < colons; ++i) {
            const auto c = s.find(':', start);
            if (!digits(s.substr(start, c - start), 1, 6)) return false;
            start = c + 1;
        }
        return is_decimal(s.substr(start));
    }
    if (colons != 0) return false;
    // The order of the units does not matter: trying "s" on "10ms" would leave "10m", which is no
    // decimal, and the loop would go on.
    for (std::string_view unit : {"ms", "us", "s"}) {
        if (s.size() > unit.size() && s.ends_with(unit) && is_decimal(s.substr(0, s.size() - unit.size())))
            return true;
    }
    return is_decimal(s);
}

bool is_whole(std::string_view s, std::int64_t lo, std::int64_t hi) {
    // Eighteen digits always fit in 64 bits, so the value cannot overflow. The minus is dropped
    // for this test only; the parser below gets the text with its sign, and the range test needs
    // that.
    if (!digits(drop_minus(s), 1, 18)) return false;
    auto v = decimal::parse<std::int64_t>(s);
    return v && *v >= lo && *v <= hi;
}

bool is_bitrate(std::string_view s) {
    // One suffix at most is removed: "2.5M" is tested as "2.5", while "M" alone leaves an empty
    // text and is refused.
    if (!s.empty() && (s.back() == 'k' || s.back() == 'K' || s.back() == 'M' || s.back() == 'G')) s.remove_suffix(1);
    return is_decimal(s);
}

bool is_size(std::string_view s) {
    if (in(kSizeNames, s)) return true;
    const auto x = s.find('x');
    return x != std::string_view::npos && digits(s.substr(0, x), 1, 5) && digits(s.substr(x + 1), 1, 5);
}

bool is_flags(std::string_view s, std::span<const std::string_view> list) {
    // The leading sign is optional and goes first, otherwise "+genpts" would begin with an empty
    // entry. A trailing sign, as in "genpts+", still leaves an empty entry and is refused.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find_first_of("+-", start);
        const auto entry = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (entry.empty() || !in(list, entry)) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool is_label(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) { return is_alnum(c) || c == '_'; });
}

bool is_stream_map(std::string_view s) {
    // A bracketed name is a filtergraph output label, such as "[out]". Other values name a file
    // and its streams: "0:a?" loses its "?" and "0:a" is checked. The two forms do not mix, so
    // "[out]?" is refused.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return is_label(s.substr(1, s.size() - 2));
    if (!s.empty() && s.back() == '?') s.remove_suffix(1);
    return is_meta_spec(drop_minus(s));
}

// No code point below U+0020 nor from U+007F to U+009F; bytes that are not UTF-8 are
// not control characters.
bool no_control(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // The loop relies on step() moving pos forward even where it yields no code point;
        // otherwise it would not end.
        auto c = utf8::step(s, pos);
        if (!c) continue;
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

// Stricter than no_control() and with the opposite sense: true means something was found. Besides
// control characters it finds invisible format characters and the Unicode line and paragraph
// separators, so U+200B passes no_control() but is reported here.
bool has_control_or_format(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto c = utf8::step(s, pos);
        if (!c) continue;
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
        if (*c < 0x80) continue;
        const auto type = u_charType(static_cast<UChar32>(*c));
        if (type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return true;
    }
    return false;
}

namespace {

bool is_key_value(std::string_view s) {
    // The first "=" divides the text, so "title=a=b" has the key "title" and the value "a=b". The
    // value may be empty; the key may not.
    const auto eq = s.find('=');
    if (eq == std::string_view::npos || s.size() > 1024) return false;
    const auto key = s.substr(0, eq);
    const auto value = s.substr(eq + 1);
    return is_word(key) && value.find(';') == std::string_view::npos && no_control(value);
}

// Takes bare names separated by commas. A label has no "=", so a filter with parameters is
// refused, as is an empty entry from a doubled or trailing comma.
bool is_bsf_list(std::string_view s) {
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(',', start);
        if (!is_label(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

// Takes no sign and no exponent. Digits are required before the dot but not after it: "5." passes,
// ".5" does not.
bool is_decimal(std::string_view s) {
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return digits(s, 1, 18);
    return digits(s.substr(0, dot), 1, 18) && digits(s.substr(dot + 1), 0, 18);
}

bool is_ratio(std::string_view s) {
    const auto c = s.find(':');
    if (c == std::string_view::npos) return false;
    const auto a = s.substr(0, c), b = s.substr(c + 1);
    // Neither side may be zero, so "16:9" passes while "0:1" and "16:0" are refused.
    return digits(a, 1, 18) && digits(b, 1, 18) && has_nonzero_digit(a) && has_nonzero_digit(b);
}

bool is_stream_specifier(std::string_view s) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(':', start);
        if (!is_label(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (++parts > 4) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// A file index, optionally followed by a stream specifier: "0:s:v:0" is index "0" and specifier
// "s:v:0". The minus allows "-1", with which -map_metadata turns copying off.
bool is_meta_spec(std::string_view s) {
    s = drop_minus(s);
    const auto c = s.find(':');
    if (c == std::string_view::npos) return digits(s, 1, 18);
    return digits(s.substr(0, c), 1, 18) && is_stream_specifier(s.substr(c + 1));
}

bool is_word(std::string_view s) {
    return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
        return is_alnum(c) || c == '_' || c == '.' || c == '+' || c == '-';
    });
}

std::span<const std::string_view> size_names() { return kSizeNames; }

bool Shape::accepts(std::string_view v) const {
    switch (kind) {
        case Kind::Time: return is_time(v);
        case Kind::WholeNumber: return is_whole(v, min, max);
        case Kind::Number: return is_decimal(drop_minus(v));
        case Kind::ZeroOrOne: return v == "0" || v == "1";
        case Kind::Bitrate: return is_bitrate(v);
        // A decimal needs a nonzero digit, so "0" and "0.00" are refused as rates.
        case Kind::FrameRate: return (is_decimal(v) && has_nonzero_digit(v)) || is_ratio(v) || in(kRateNames, v);
        case Kind::Size: return is_size(v);
        case Kind::Aspect: return is_ratio(v) || (is_decimal(v) && has_nonzero_digit(v));
        case Kind::Word:
        case Kind::Encoder: return is_word(v);
        case Kind::OneOf: return in(list, v);
        case Kind::Flags: return is_flags(v, list);
        case Kind::StreamMap: return is_stream_map(v);
        case Kind::FileIndex: return is_meta_spec(v);
        case Kind::KeyValue: return is_key_value(v);
        case Kind::BitstreamFilters: return is_bsf_list(v);
        // Limits length and control characters only; the syntax of the graph and its filters are
        // not looked at here.
        case Kind::Filtergraph: return !v.empty() && v.size() <= 8192 && no_control(v);
        case Kind::InputFile:
            // A leading "-" would read as an option or as standard input, "%" can start a picture
            // sequence pattern, and "|" separates names in FFmpeg's concat protocol. The test for
            // empty text has to come before v[0] is read.
            return !v.empty() && v.size() <= 1024 && v[0] != '-' && v.find_first_of("%|") == std::string_view::npos &&
                   no_control(v);
    }
    // Reached only by a kind that has no case above, which then accepts nothing.
    return false;
}

}  // namespace cw::ffmpeg::allow::shape
