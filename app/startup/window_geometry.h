// The window's size and place against the screens, as pure rules the pass applies: the one
// shrink of a window larger than its screen, and whether the window is on a screen or where it
// goes back to. Everything in points.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cw::app::window_geometry {

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};
using Size = std::pair<double, double>;

// The smallest window the shrink makes.
inline constexpr double kMinWidth = 900, kMinHeight = 560;

// The inner size the window is shrunk to, rounded; none when it fits the monitor less 32 × 80,
// is not in its normal state, or the sizes are not usable.
std::optional<std::pair<std::uint32_t, std::uint32_t>> shrunk(Size inner, Size monitor, bool normal);

// Where the window stands: on a screen (strict overlap with a usable monitor; without one, the
// monitor size; without that, on screen), or off, with the rounded outer position it goes to
// (centred on the nearest monitor, or at its corner when larger).
struct Placement {
    bool on_screen = true;
    std::pair<std::int32_t, std::int32_t> target{0, 0};
};
Placement place(const Rect& outer, const std::vector<Rect>& monitors, std::optional<Size> monitor);

// Rounded half away from zero and clamped to the type's range; not a number gives 0.
std::uint32_t to_u32(double v);
std::int32_t to_i32(double v);

}  // namespace cw::app::window_geometry
