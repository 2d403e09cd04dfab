// Decimal integers written as text: digits with an optional sign ("+" allowed), nothing
// else around them; nothing when the value does not fit.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace cw::decimal {

template <class Int>
std::optional<Int> parse(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    if (negative) {
        if constexpr (std::is_signed_v<Int>) {
            std::string with_sign = "-" + std::string(s);
            Int v{};
            auto [end, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
            if (ec != std::errc() || end != with_sign.data() + with_sign.size()) return std::nullopt;
            return v;
        }
        return std::nullopt;
    }
    Int v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace cw::decimal
