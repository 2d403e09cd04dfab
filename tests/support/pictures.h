// Picture files made in the tests with stb_image_write: PNGs of any channel count, an
// indexed PNG (which stb cannot write: a grey one given a palette), and a JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cw::test {

// 8 bits per channel, `channels` 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA), rows top first.
std::string png_bytes(int w, int h, int channels, const std::vector<std::uint8_t>& pixels);
// Every pixel the same.
std::string plain_png(int w, int h, int channels, std::vector<std::uint8_t> pixel);
// Colour type 3, 8 bits: pixel values index a 256-entry grey palette.
std::string indexed_png(int w, int h, const std::vector<std::uint8_t>& indices);
std::string jpeg_bytes(int w, int h);

}  // namespace cw::test
