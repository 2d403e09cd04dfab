// Texts written in the debug notation that logs and messages quote: "quoted" strings with
// escapes, durations such as 2.04s or 500ms, Some(..)/None, ["a", "b"].
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::debug_fmt {

// A string in double quotes with \" \\ \n \r \t \0 and \u{..} escapes for other controls.
std::string quoted(std::string_view s);

// A duration the way the debug notation writes it: whole units with up to nine decimals
// trimmed of zeros (1.5s, 500ms, 2.04s, 0ns, 10µs).
std::string duration(std::chrono::nanoseconds d);

template <class T, class F>
std::string option(const std::optional<T>& v, F inner) {
    return v ? "Some(" + inner(*v) + ")" : std::string("None");
}

std::string string_list(const std::vector<std::string>& items);

}  // namespace cw::debug_fmt
