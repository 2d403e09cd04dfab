// What a window on the tests' Xvfb shows: one pixel read back from the X server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cw::test {

// The red, green and blue of the pixel at (x, y) inside `window` (the id as xwininfo prints
// it); none when the display or the window cannot be read.
std::optional<std::array<std::uint8_t, 3>> window_pixel(const std::string& window, int x, int y);

}  // namespace cw::test
