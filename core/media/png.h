// PNG pictures decoded to 8-bit RGBA: the window's icon and the file list's thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cw::media::png {

struct Pixels {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;  // w * h * 4 bytes, top row first
};

// A PNG picture's pixels as 8-bit RGBA; none when the bytes do not decode.
std::optional<Pixels> decode(std::string_view bytes);
// The same for a picture from outside: none as well when a side is longer than `max_side`,
// which is checked before any pixel is decoded.
std::optional<Pixels> decode(std::string_view bytes, int max_side);

}  // namespace cw::media::png
