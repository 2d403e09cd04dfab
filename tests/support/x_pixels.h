// What a window on the tests' Xvfb shows, read back from the X server: one pixel, or the whole
// window as a picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/png_file.h"

namespace cw::test {

// The red, green and blue of the pixel at (x, y) inside `window` (the id as xwininfo prints
// it); none when the display or the window cannot be read.
std::optional<std::array<std::uint8_t, 3>> window_pixel(const std::string& window, int x, int y);
// The whole window, opaque, top row first; none when it cannot be read.
std::optional<Png> window_picture(const std::string& window);

}  // namespace cw::test
