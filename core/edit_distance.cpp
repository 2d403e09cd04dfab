/*
 * Compares texts as vectors of code points, so replacing one multi-byte character costs one edit,
 * not one per byte.
 */
#include "core/edit_distance.h"

#include <algorithm>

#include "core/utf8.h"

namespace cw::edit_distance {

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next moves pos past what it has read, which is what ends this loop.
        out.push_back(utf8::next(text, pos));
    }
    return out;
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Only one row of the table is kept, so diag saves the upper-left value before row[j - 1]
        // is overwritten.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace cw::edit_distance
