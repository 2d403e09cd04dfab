/*
 * Builds display text piece by piece in a std::string. string_list passes each item through
 * quoted, so items in a list carry the same escapes as a lone string.
 */
#include "core/debug_fmt.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::debug_fmt {

std::string quoted(std::string_view s) {
    std::string out = "\"";
    std::string text = utf8::lossy(s);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // start and pos are offsets into text, not s, so an unescaped character is copied from
        // text with all its UTF-8 bytes.
        std::size_t start = pos;
        char32_t c = utf8::next(text, pos);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out.append(text, start, pos - start);
        }
    }
    out += "\"";
    return out;
}

std::string duration(std::chrono::nanoseconds d) {
    using u64 = unsigned long long;
    // A negative duration is shown as 0ns.
    u64 ns = d.count() < 0 ? 0 : static_cast<u64>(d.count());
    auto emit = [](u64 whole, u64 frac, int digits, const char* unit) {
        std::string s = std::to_string(whole);
        if (frac) {
            // The padding keeps each digit in its decimal place: 2040000000 ns is 2 whole seconds
            // and 40000000 over, padded to 040000000 and trimmed to 04, which gives 2.04s.
            std::string f = fmt::format("{:0{}}", frac, digits);
            while (!f.empty() && f.back() == '0') f.pop_back();
            s += "." + f;
        }
        return s + unit;
    };
    if (ns >= 1'000'000'000ULL) return emit(ns / 1'000'000'000ULL, ns % 1'000'000'000ULL, 9, "s");
    if (ns >= 1'000'000ULL) return emit(ns / 1'000'000ULL, ns % 1'000'000ULL, 6, "ms");
    if (ns >= 1'000ULL) return emit(ns / 1'000ULL, ns % 1'000ULL, 3, "\xC2\xB5s");
    return std::to_string(ns) + "ns";
}

std::string string_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quoted(items[i]);
    }
    return out + "]";
}

}  // namespace cw::debug_fmt
