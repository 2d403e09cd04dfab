/*
 * Grows the buffer by doubling, so a line of many small pieces seldom reallocates.
 */
#include "core/net/line_splitter.h"

#include <algorithm>

namespace cw::net {

void LineSplitter::append(std::string_view bytes) {
    const std::size_t needed = buffer.size() + bytes.size();
    if (needed > buffer.capacity()) {
        std::size_t cap = std::max({buffer.capacity() * 2, needed, std::size_t{64}});
        // Capacity 64, 70 needed, limit 100: 128 is cut to 100.
        buffer.reserve(std::max(needed, std::min(cap, line_limit)));
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

}  // namespace cw::net
