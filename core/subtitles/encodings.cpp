#include "core/subtitles/encodings.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/utf8.h"

namespace cw::subtitles::encodings {

namespace {

struct Entry {
    std::string_view name;
    std::vector<std::string_view> labels;
};

// The Encoding Standard's table of names and labels.
const std::vector<Entry>& table() {
    static const std::vector<Entry> t = {
        {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
        {"ISO-8859-2",
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
          "latin2"}},
        {"ISO-8859-3",
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
          "latin3"}},
        {"ISO-8859-4",
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
          "latin4"}},
        {"ISO-8859-5",
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
          "iso_8859-5:1988"}},
        {"ISO-8859-6",
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
          "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
        {"ISO-8859-7",
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
          "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {"ISO-8859-8",
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
          "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {"ISO-8859-10",
         {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {"ISO-8859-16", {"iso-8859-16"}},
        {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {"KOI8-U", {"koi8-ru", "koi8-u"}},
        {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {"windows-1252",
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
          "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
          "x-cp1252"}},
        {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {"windows-1254",
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
          "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {"GBK",
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
        {"gb18030", {"gb18030"}},
        {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {"Shift_JIS",
         {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {"EUC-KR",
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
          "ksc5601", "ksc_5601", "windows-949"}},
        {"replacement",
         {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {"UTF-16BE", {"unicodefffe", "utf-16be"}},
        {"UTF-16LE",
         {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {"x-user-defined", {"x-user-defined"}},
    };
    return t;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ---- single-byte encodings: a table of the upper half, built once from ICU ----------

using Upper = std::array<char32_t, 128>;  // 0 marks a byte the encoding leaves undefined

// ICU's converter for each single-byte encoding of the standard; ISO-8859-16 and
// x-user-defined are not in Debian's ICU data and are built here.
const std::map<std::string_view, const char*>& single_byte_converters() {
    static const std::map<std::string_view, const char*> m = {
        {"IBM866", "ibm-866"},         {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
        {"ISO-8859-4", "ISO-8859-4"},  {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
        {"ISO-8859-7", "ISO-8859-7"},  {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-8-I", "ISO-8859-8"},
        {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
        {"ISO-8859-15", "ISO-8859-15"}, {"KOI8-R", "KOI8-R"},           {"KOI8-U", "KOI8-U"},
        {"macintosh", "macintosh"},    {"windows-874", "windows-874"}, {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"}, {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
        {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    };
    return m;
}

char32_t icu_single(UConverter* conv, unsigned char byte) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_reset(conv);
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    UChar out[4];
    UChar* target = out;
    char in = static_cast<char>(byte);
    const char* source = &in;
    ucnv_toUnicode(conv, &target, out + 4, &source, &in + 1, nullptr, true, &e);
    if (U_FAILURE(e) || target != out + 1) return 0;
    return out[0];
}

Upper build_upper(std::string_view name, const char* converter) {
    Upper up{};
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter, &e), &ucnv_close);
    if (conv && U_SUCCESS(e))
        for (int b = 0x80; b < 0x100; ++b) up[b - 0x80] = icu_single(conv.get(), static_cast<unsigned char>(b));
    bool windows = name.substr(0, 8) == "windows-";
    for (int b = 0x80; b < 0x100; ++b) {
        char32_t& cp = up[b - 0x80];
        // The standard maps no byte of these encodings into the private use area, except
        // the Apple logo of macintosh.
        if (cp >= 0xE000 && cp <= 0xF8FF && name != "macintosh") cp = 0;
        // The Windows code pages pass their unassigned 0x80-0x9F bytes through as C1 controls.
        if (windows && cp == 0 && b <= 0x9F) cp = static_cast<char32_t>(b);
    }
    if (name == "windows-1255") up[0xCA - 0x80] = 0x05BA;  // the Hebrew point holam haser
    if (name == "KOI8-U") {
        up[0xAE - 0x80] = 0x045E;
        up[0xBE - 0x80] = 0x040E;
    }
    return up;
}

Upper iso_8859_16() {
    Upper up{};
    for (int b = 0x80; b < 0x100; ++b) up[b - 0x80] = static_cast<char32_t>(b);
    static constexpr std::pair<unsigned char, char32_t> differ[] = {
        {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
        {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
        {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
        {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
        {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
        {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
        {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B},
    };
    for (auto [b, cp] : differ) up[b - 0x80] = cp;
    return up;
}

const Upper* single_byte(std::string_view name) {
    static const std::map<std::string_view, Upper> tables = [] {
        std::map<std::string_view, Upper> m;
        for (auto [n, conv] : single_byte_converters()) m.emplace(n, build_upper(n, conv));
        m.emplace("ISO-8859-16", iso_8859_16());
        Upper user{};
        for (int b = 0x80; b < 0x100; ++b) user[b - 0x80] = static_cast<char32_t>(0xF780 + b - 0x80);
        m.emplace("x-user-defined", user);
        return m;
    }();
    auto it = tables.find(name);
    return it == tables.end() ? nullptr : &it->second;
}

std::optional<std::string> decode_single(std::string_view bytes, const Upper& up) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
            continue;
        }
        char32_t cp = up[b - 0x80];
        if (cp == 0) return std::nullopt;
        utf8::append(out, cp);
    }
    return out;
}

// ---- UTF-16 -------------------------------------------------------------------------

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        utf8::append(out, u);
    }
    return out;
}

// ---- multi-byte encodings through ICU -----------------------------------------------

enum class Fix { None, Gb18030, ShiftJis };

// Bytes ICU refuses where the standard gives a character: a lone 0x80 is the euro sign
// in gb18030 and U+0080 in Shift_JIS.
void to_unicode_fix(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                    UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    auto fix = static_cast<Fix>(reinterpret_cast<std::uintptr_t>(context));
    if (length != 1 || static_cast<unsigned char>(units[0]) != 0x80) return;
    UChar replacement = fix == Fix::Gb18030 ? 0x20AC : fix == Fix::ShiftJis ? 0x0080 : 0;
    if (replacement == 0) return;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

std::optional<std::string> decode_icu(std::string_view bytes, const char* converter, Fix fix) {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter, &e), &ucnv_close);
    if (!conv || U_FAILURE(e)) return std::nullopt;
    e = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv.get(), to_unicode_fix, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(fix)),
                        nullptr, nullptr, &e);
    std::vector<UChar> units(bytes.size() + 16);
    UChar* target = units.data();
    const char* source = bytes.data();
    const char* source_end = bytes.data() + bytes.size();
    for (;;) {
        e = U_ZERO_ERROR;
        ucnv_toUnicode(conv.get(), &target, units.data() + units.size(), &source, source_end, nullptr, true, &e);
        if (e != U_BUFFER_OVERFLOW_ERROR) break;
        std::size_t used = static_cast<std::size_t>(target - units.data());
        units.resize(units.size() * 2);
        target = units.data() + used;
    }
    if (U_FAILURE(e)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (const UChar* p = units.data(); p < target; ++p) {
        char32_t u = *p;
        if (u >= 0xD800 && u <= 0xDBFF && p + 1 < target && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return std::nullopt;
        }
        // The standard reads gb18030's A3 A0 as the ideographic space, not a private-use one.
        if (fix == Fix::Gb18030 && u == 0xE5E5) u = 0x3000;
        utf8::append(out, u);
    }
    return out;
}

// ICU gives UTF-16 a base confidence for any bytes at all; the guess is taken only when the
// NULs sit where UTF-16 text has them: in the high bytes of its ASCII units (every cue's
// number and timing), and in at least one unit in sixteen.
bool looks_utf16(std::string_view bytes, bool big_endian) {
    std::size_t high = 0, low = 0;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        high += bytes[big_endian ? i : i + 1] == '\0';
        low += bytes[big_endian ? i + 1 : i] == '\0';
    }
    return high > low && high * 16 >= units;
}

// ICU knows Greek only as ISO-8859-7, yet Greek subtitles are far more often windows-1253.
// The two differ in a few bytes, and some of them can mean only one of the two in text:
//   B6: Ά in ISO-8859-7, a pilcrow ¶ in windows-1253: before a letter it is Ά.
//   A2: ’ in ISO-8859-7, Ά in windows-1253: after a letter and not before one it is the
//       apostrophe of an elision (σ’, μ’), Ά would begin a word; before a letter and not
//       after one it is Ά.
//   A1: ‘ in ISO-8859-7 (before a letter), ΅ in windows-1253.
//   B5: ΅ in ISO-8859-7, µ in windows-1253, neither inside a word.
//   AA: ͺ in ISO-8859-7 only; AE: ® in windows-1253 only; 80-9F: windows-1253's punctuation,
//       controls in ISO-8859-7.
// The bytes of neither kind leave windows-1253, the more common of the two.
bool iso_greek(std::string_view bytes) {
    auto greek_letter = [](unsigned char b) {
        return (b >= 0xC1 && b <= 0xFE && b != 0xD2) || b == 0xB8 || b == 0xB9 || b == 0xBA || b == 0xBC ||
               b == 0xBE || b == 0xBF || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    };
    int iso = 0, windows = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool before = i > 0 && greek_letter(static_cast<unsigned char>(bytes[i - 1]));
        const bool after = i + 1 < bytes.size() && greek_letter(static_cast<unsigned char>(bytes[i + 1]));
        if (b == 0xB6 && after) ++iso;
        if (b == 0xA2 && before && !after) ++iso;
        if (b == 0xA2 && after && !before) ++windows;
        if (b == 0xA1 && after && !before) ++iso;
        if (b == 0xAA) ++iso;
        if (b == 0xAE || (b >= 0x80 && b <= 0x9F)) ++windows;
    }
    return iso > windows;
}

// The code pages a short text is easily taken for, or taken from: the detector's statistics
// need more text than one or two cues to tell the Central-European, Western and Turkish ones
// apart, and it names some writing systems by one of their code pages only.
std::vector<std::string_view> kin(std::string_view name) {
    if (name == "windows-1252") return {"ISO-8859-2", "windows-1250", "windows-1254"};
    if (name == "ISO-8859-2") return {"windows-1250", "windows-1252"};
    if (name == "windows-1250") return {"ISO-8859-2", "windows-1252"};
    if (name == "windows-1254") return {"windows-1252"};
    if (name == "ISO-8859-7") return {"windows-1253"};
    if (name == "ISO-8859-6") return {"windows-1256"};
    if (name == "ISO-8859-8" || name == "ISO-8859-8-I") return {"windows-1255"};
    if (name == "ISO-8859-5" || name == "KOI8-R") return {"windows-1251"};
    return {};
}

// The writing system of a single-byte encoding's letters beyond ASCII.
enum class Script { Latin, Cyrillic, Greek, Arabic, Hebrew, Thai, Other };

Script script_of(std::string_view name) {
    if (name == "IBM866" || name == "ISO-8859-5" || name == "KOI8-R" || name == "KOI8-U" || name == "windows-1251" ||
        name == "x-mac-cyrillic")
        return Script::Cyrillic;
    if (name == "ISO-8859-7" || name == "windows-1253") return Script::Greek;
    if (name == "ISO-8859-6" || name == "windows-1256") return Script::Arabic;
    if (name == "ISO-8859-8" || name == "ISO-8859-8-I" || name == "windows-1255") return Script::Hebrew;
    if (name == "windows-874") return Script::Thai;
    if (name == "x-user-defined") return Script::Other;
    return Script::Latin;
}

bool letter(char32_t c) { return c != 0 && u_isalpha(static_cast<UChar32>(c)); }

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> cps;
    cps.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        auto cp = utf8::decode(text, pos);
        if (!cp) {
            pos = at + 1;
            cps.push_back(0xFFFD);
            continue;
        }
        cps.push_back(*cp);
    }
    return cps;
}

UScriptCode script(char32_t c) {
    UErrorCode e = U_ZERO_ERROR;
    const UScriptCode s = uscript_getScript(static_cast<UChar32>(c), &e);
    return U_FAILURE(e) ? USCRIPT_COMMON : s;
}

// How well a decoded text reads as words, from its characters beyond ASCII: a letter next to
// another letter counts for it; a control, a symbol or mark inside a word (the ¹ ¾ » of
// "Pøíli¹ ¾lu»ouèký" read in the wrong code page), letters of two writing systems side by
// side, and a capital after a small letter inside a word count against it.
int reads_as_words(const std::vector<char32_t>& cps) {
    int score = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const char32_t prev = i > 0 ? cps[i - 1] : 0;
        const bool before = letter(prev), after = i + 1 < cps.size() && letter(cps[i + 1]);
        if (c < 0x80) continue;
        if (letter(c)) {
            score += before || after ? 1 : 0;
            if (before && script(prev) != script(c)) score -= 2;
            if (before && u_isupper(static_cast<UChar32>(c)) && u_islower(static_cast<UChar32>(prev))) score -= 1;
        } else if (c <= 0x9F) {
            score -= 2;
        } else if (before && after) {
            score -= 2;
        } else if (!u_ispunct(static_cast<UChar32>(c)) && !u_isspace(static_cast<UChar32>(c))) {
            score -= 1;
        }
        if (i > 0 && prev < 0x80 && letter(prev) && letter(c) && script(c) != USCRIPT_LATIN) score -= 2;
    }
    return score;
}

// The letters beyond ASCII of the languages that Latin code pages serve, in small letters.
const std::vector<std::u32string>& latin_alphabets() {
    static const std::vector<std::u32string> sets = {
        U"àâæçèéêëîïôœùûüÿ",  // French
        U"äöüß",              // German
        U"áéíñóúü",           // Spanish
        U"àèéìíîòóù",         // Italian
        U"áäéëèíïóöúü",       // Dutch
        U"áâãàçéêíóôõú",      // Portuguese
        U"åäöé",              // Swedish, Finnish
        U"æøåéèóòô",          // Danish, Norwegian
        U"áčďéěíňóřšťúůýž",   // Czech
        U"áäčďéíĺľňóôŕšťúýž", // Slovak
        U"ąćęłńóśźż",         // Polish
        U"áéíóöőúüű",         // Hungarian
        U"ăâîşţșț",           // Romanian
        U"čćđšž",             // Slovene, Croatian
        U"çğıİöşüâîû",        // Turkish
    };
    return sets;
}

// The letters of the languages that Cyrillic code pages serve, in small letters (Belarusian
// left out: its ў is what Greek ’ and Ά become in windows-1251).
const std::vector<std::u32string>& cyrillic_alphabets() {
    static const std::vector<std::u32string> sets = {
        U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя",  // Russian
        U"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя",   // Ukrainian
        U"абвгдежзийклмнопрстуфхцчшщъьюя",      // Bulgarian
        U"абвгдђежзијклљмнњопрстћуфхцчџш",      // Serbian
        U"абвгдѓежзѕијклљмнњопрстќуфхцчџш",     // Macedonian
    };
    return sets;
}

// How much the letters beyond ASCII look like those of one language of the code page's
// writing system: each letter of the best-fitting alphabet counts for it, each other one
// against it. Latin letters read in the wrong Latin code page are still letters, but those
// of several languages at once (the è, ę and ű of French read as ISO-8859-2).
int fits_one_language(const std::vector<char32_t>& cps, Script s) {
    if (s != Script::Latin && s != Script::Cyrillic) {
        static const std::map<Script, UScriptCode> own = {{Script::Cyrillic, USCRIPT_CYRILLIC},
                                                          {Script::Greek, USCRIPT_GREEK},
                                                          {Script::Arabic, USCRIPT_ARABIC},
                                                          {Script::Hebrew, USCRIPT_HEBREW},
                                                          {Script::Thai, USCRIPT_THAI}};
        auto it = own.find(s);
        int fit = 0;
        for (char32_t c : cps)
            if (c >= 0x80 && letter(c)) fit += it != own.end() && script(c) == it->second ? 1 : -1;
        return fit;
    }
    std::optional<int> best;
    for (const std::u32string& alphabet : s == Script::Latin ? latin_alphabets() : cyrillic_alphabets()) {
        int fit = 0;
        for (char32_t c : cps)
            if (c >= 0x80 && letter(c))
                fit += alphabet.find(c) != std::u32string::npos ||
                               alphabet.find(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)))) !=
                                   std::u32string::npos
                           ? 1
                           : -1;
        if (!best || fit > *best) best = fit;
    }
    return best.value_or(0);
}

struct Candidate {
    std::string_view name;
    int confidence = 0;  // the detector's, 0 for a code page it did not name
    std::optional<int> score;  // none: the bytes do not decode
    std::optional<int> reads = std::nullopt;  // how well the text reads as words, whatever the language
};

// Among the single-byte candidates that decode the bytes, in the detector's order: the
// writing system of the detector's first guess when one of its code pages decodes them
// (a Greek text decoded as windows-1251 is all letters too, Cyrillic ones), else the
// writing system the detector trusts most over all its code pages; within it, the text that
// reads best as words of one language.
std::optional<std::string_view> best_single(std::string_view bytes, std::vector<Candidate>& candidates,
                                            std::optional<Script> first) {
    for (Candidate& c : candidates) {
        const Upper* up = single_byte(c.name);
        auto text = up ? decode_single(bytes, *up) : std::nullopt;
        if (!text) continue;
        const auto cps = code_points(*text);
        c.reads = reads_as_words(cps);
        c.score = *c.reads + fits_one_language(cps, script_of(c.name));
    }
    // A writing system whose text reads as words: one of its code pages decodes the bytes
    // into more letters inside words than anything counted against them.
    auto reads_in = [&](Script s) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const Candidate& c) { return c.reads && *c.reads > 0 && script_of(c.name) == s; });
    };
    // The detector's trust in each writing system (its best confidence for one of the code
    // pages), and the best text of each.
    std::map<Script, int> trust, best_of;
    for (const Candidate& c : candidates) {
        const Script s = script_of(c.name);
        trust[s] = std::max(trust[s], c.confidence);
        if (c.score && (!best_of.count(s) || *c.score > best_of[s])) best_of[s] = *c.score;
    }
    // The writing system of the first guess, when its text reads as words, else the trusted
    // most among those that do; another one takes its place only when the detector trusts it
    // at least half as much and its text reads better, so that statistics that barely tell
    // two writing systems apart do not decide alone, while a text of letters of another
    // writing system that the detector hardly considers does not win on letters alone.
    std::optional<Script> chosen = first && reads_in(*first) ? first : std::nullopt;
    if (!chosen)
        for (const Candidate& c : candidates) {
            const Script s = script_of(c.name);
            if (reads_in(s) && (!chosen || trust[s] > trust[*chosen])) chosen = s;
        }
    if (chosen) {
        const Script leader = *chosen;
        for (const Candidate& c : candidates) {
            const Script s = script_of(c.name);
            if (reads_in(s) && 2 * trust[s] >= trust[leader] && best_of[s] > best_of[*chosen]) chosen = s;
        }
    }
    if (!chosen) {  // nothing reads as words: the text that reads least badly
        const Candidate* best = nullptr;
        for (const Candidate& c : candidates)
            if (c.score && (!best || *c.score > *best->score)) best = &c;
        if (!best) return std::nullopt;
        chosen = script_of(best->name);
    }
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates)
        if (c.score && script_of(c.name) == *chosen && (!best || *c.score > *best->score)) best = &c;
    return best->name;
}

// Whether the candidate chosen reads as words.
bool reads_as_words_of(const std::vector<Candidate>& candidates, std::string_view name) {
    for (const Candidate& c : candidates)
        if (c.name == name) return c.reads && *c.reads > 0;
    return false;
}

constexpr int kFloor = 10;

}  // namespace

std::optional<std::string_view> lookup(std::string_view label) {
    static const std::unordered_map<std::string, std::string_view> by_label = [] {
        std::unordered_map<std::string, std::string_view> m;
        for (const Entry& entry : table())
            for (std::string_view l : entry.labels) m.emplace(std::string(l), entry.name);
        return m;
    }();
    while (!label.empty() && ascii_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && ascii_space(label.back())) label.remove_suffix(1);
    auto it = by_label.find(utf8::ascii_lower(label));
    if (it == by_label.end()) return std::nullopt;
    return it->second;
}

Detected detect(std::string_view bytes) {
    static constexpr std::string_view fallback = "windows-1252";
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> det(ucsdet_open(&e), &ucsdet_close);
    if (!det || U_FAILURE(e)) return {fallback};
    // Every encoding the detector knows, including those it leaves off by default.
    if (UEnumeration* all = ucsdet_getAllDetectableCharsets(det.get(), &e); all && U_SUCCESS(e)) {
        std::vector<std::string> names;
        int32_t len = 0;
        while (const char* n = uenum_next(all, &len, &e)) names.emplace_back(n, static_cast<std::size_t>(len));
        uenum_close(all);
        for (const auto& n : names) {
            e = U_ZERO_ERROR;
            ucsdet_setDetectableCharset(det.get(), n.c_str(), true, &e);
        }
    }
    e = U_ZERO_ERROR;
    auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    ucsdet_setText(det.get(), bytes.data(), length, &e);
    int32_t found = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(det.get(), &found, &e);
    if (U_FAILURE(e) || !matches) return {fallback};
    // The first guess decides between a multi-byte or UTF encoding and the single-byte ones,
    // as long as the bytes decode under it.
    Detected out;
    std::vector<Candidate> singles;
    std::vector<std::string_view> others;  // the multi-byte guesses after the first
    std::optional<Script> first;
    std::optional<std::string_view> weak;  // a first guess at the detector's floor
    bool any = false;
    auto add = [&](std::string_view name, int confidence) {
        for (Candidate& c : singles)
            if (c.name == name) return;
        singles.push_back({name, confidence, std::nullopt});
    };
    for (int32_t i = 0; i < found; ++i) {
        UErrorCode me = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &me);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &me);
        if (U_FAILURE(me) || !name) continue;
        auto known = lookup(name);
        if (!known) continue;
        if ((*known == "UTF-16LE" || *known == "UTF-16BE") && !looks_utf16(bytes, *known == "UTF-16BE")) continue;
        const bool is_first = !any;
        any = true;
        if (!single_byte(*known)) {
            if (is_first) {
                // The detector gives every multi-byte encoding a floor of 10 for any bytes
                // it does not rule out: a guess no better than that takes the bytes only
                // when no single-byte code page reads them as words.
                if (!decode(bytes, *known))
                    out.refused = *known;
                else if (confidence > kFloor)
                    return {*known};
                else
                    weak = *known;
            } else if (std::find(others.begin(), others.end(), *known) == others.end()) {
                others.push_back(*known);
            }
            continue;
        }
        if (is_first) first = script_of(*known);
        add(*known, confidence);
    }
    // A detector that names no single-byte code page and no multi-byte one that decodes the
    // bytes: every single-byte code page of its list is a candidate.
    if (singles.empty() && !weak)
        for (std::string_view name : {"windows-1252", "ISO-8859-2", "windows-1250", "windows-1254", "windows-1251",
                                      "KOI8-R", "ISO-8859-5", "ISO-8859-7", "windows-1253", "ISO-8859-6",
                                      "windows-1256", "ISO-8859-8", "windows-1255"})
            add(name, 0);
    for (std::size_t i = 0, n = singles.size(); i < n; ++i)
        for (std::string_view k : kin(singles[i].name)) add(k, 0);
    const auto chosen = best_single(bytes, singles, first);
    if (weak && (!chosen || !reads_as_words_of(singles, *chosen))) return {*weak};
    if (chosen) {
        out.name = *chosen;
        if (script_of(*chosen) == Script::Greek) {
            const bool iso = iso_greek(bytes);
            out.name = decode(bytes, iso ? "ISO-8859-7" : "windows-1253") ? (iso ? "ISO-8859-7" : "windows-1253")
                                                                          : *chosen;
        }
        return out;
    }
    for (std::string_view name : others)
        if (decode(bytes, name)) {
            out.name = name;
            return out;
        }
    out.name = fallback;  // decodes every byte
    return out;
}

std::optional<std::string> decode(std::string_view bytes, std::string_view name) {
    if (name == "UTF-8") return utf8::is_valid(bytes) ? std::optional<std::string>(std::string(bytes)) : std::nullopt;
    if (name == "UTF-16LE") return decode_utf16(bytes, false);
    if (name == "UTF-16BE") return decode_utf16(bytes, true);
    if (name == "replacement") return bytes.empty() ? std::optional<std::string>("") : std::nullopt;
    if (const Upper* up = single_byte(name)) return decode_single(bytes, *up);
    if (name == "GBK" || name == "gb18030") return decode_icu(bytes, "gb18030", Fix::Gb18030);
    if (name == "Big5") return decode_icu(bytes, "Big5-HKSCS", Fix::None);
    if (name == "EUC-JP") return decode_icu(bytes, "EUC-JP", Fix::None);
    if (name == "ISO-2022-JP") return decode_icu(bytes, "ISO_2022,locale=ja,version=0", Fix::None);
    if (name == "Shift_JIS") return decode_icu(bytes, "windows-31j", Fix::ShiftJis);
    if (name == "EUC-KR") {
        // The standard's EUC-KR has no 0x80 byte, neither alone nor as a trail byte.
        if (bytes.find('\x80') != std::string_view::npos) return std::nullopt;
        return decode_icu(bytes, "windows-949", Fix::None);
    }
    return std::nullopt;
}

}  // namespace cw::subtitles::encodings
