// The filters a graph may use, with the keys each takes, and the two lavfi generators.
#pragma once

#include <span>
#include <string_view>

namespace cw::ffmpeg::allow::filters {

// Any value; one word (the Word shape); a file the filter reads (confined and rewritten);
// refused, with the reason shown.
enum class KeyKind { Any, Word, File, Refused };

struct AllowedKey {
    std::string_view name;
    KeyKind kind = KeyKind::Any;
    std::string_view reason;  // Refused only
};

struct FilterRow {
    std::string_view name;
    std::span<const std::string_view> positional;  // keys that unnamed values take, in order
    std::span<const AllowedKey> keys;
    bool pan_check = false;  // the parameters are checked as one pan value instead

    const AllowedKey* key(std::string_view name) const;
};

// The 73 filter rows in table order.
std::span<const FilterRow> table();
// anullsrc and color.
std::span<const FilterRow> generators();

const FilterRow* find(std::string_view name);
const FilterRow* find_generator(std::string_view name);

// A layout (mono, stereo, 2.1, 3.0, 4.0, 5.0, 5.1, 7.1), "|", then cN=terms definitions
// separated by "|".
bool is_pan_value(std::string_view text);
// c0..c7, a gain, or a gain "*" c0..c7.
bool pan_term(std::string_view term);

}  // namespace cw::ffmpeg::allow::filters
