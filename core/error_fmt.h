// Formatting of error values: any type with `std::string message() const` formats as
// its message, so `fmt::format("... ({})", error)` writes the display text.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cw {
template <class T>
concept HasMessage = requires(const T& e) {
    { e.message() } -> std::convertible_to<std::string>;
};
}  // namespace cw

template <cw::HasMessage T>
struct fmt::formatter<T, char> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const T& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string(e.message()), ctx);
    }
};
