// The Levenshtein distance between two texts, counted over their code points.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace cw::edit_distance {

// The code points of the text; each byte that does not start a well-formed sequence
// counts as one U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// Insertions, deletions and substitutions each cost 1.
std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b);

}  // namespace cw::edit_distance
