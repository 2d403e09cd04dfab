// The options a command may give FFmpeg, each with the form of its value and its role.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/ffmpeg/allow/shape.h"

namespace cw::ffmpeg::allow::options {

// Input: before an extra input's -i. Output: after the last -i. Global: accepted anywhere
// and dropped (the program sets such switches itself). Refused: never accepted.
enum class Role { Input, Output, Global, Refused };

struct OptionRow {
    std::string_view name;  // with its "-"
    std::optional<shape::Shape> shape;  // exactly the rows with a shape take a value
    bool stream_specifier = false;
    Role role = Role::Output;
};

// The 110 rows in table order.
std::span<const OptionRow> table();

// The row for a word such as "-c:v" in a role: the name before the first ":" must match,
// and a specifier after it must be allowed by the row and well formed.
const OptionRow* lookup(std::string_view word, Role role);

// The first row of any role with exactly this name.
const OptionRow* first_named(std::string_view name);

}  // namespace cw::ffmpeg::allow::options
