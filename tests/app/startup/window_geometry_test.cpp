// The window's one shrink and its place against the screens, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/startup/window_geometry.h"

namespace g = cw::app::window_geometry;

// The expected size is the monitor less 32 by 80, but at least 900 by 560: 1920x1080 gives
// 1888x1000, while 800x600 would give 768x520 and is raised to the minimum. A window that already
// fits, or a monitor of size zero, gives no shrink.
TEST(WindowGeometry, Shrink) {
    using Want = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        g::Size inner, monitor;
        bool normal;
        Want want;
    } cases[] = {
        {{1920, 1080}, {1920, 1080}, true, Want{{1888, 1000}}},
        {{1900, 1050}, {1920, 1080}, true, Want{{1888, 1000}}},
        {{1900, 1050}, {800, 600}, true, Want{{900, 560}}},
        {{1000, 700}, {800, 600}, true, Want{{900, 560}}},
        {{800, 500}, {800, 600}, true, Want{}},  // never larger than it was
        {{1920, 1080}, {1920, 1080}, false, Want{}},  // maximised first: never shrunk
        {{1093, 614}, {1920, 1080}, true, Want{}},
        {{1920, 1080}, {0, 0}, true, Want{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g::shrunk(c.inner, c.monitor, c.normal), c.want) << c.inner.first << "x" << c.inner.second;
}

TEST(WindowGeometry, Placement) {
    // Rectangles are left, top, right, bottom, so the second monitor is 1920 wide, not 3840.
    const std::vector<g::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
    struct Case {
        const char* name;
        g::Rect outer;
        std::vector<g::Rect> monitors;
        // Used when the list of monitors is empty; with neither, the window counts as on screen.
        std::optional<g::Size> monitor;
        bool on_screen;
        // Centres the window on a monitor: 1000 wide on the second gives 1920 + (1920 - 1000) / 2
        // = 2380. A window larger than the monitor goes to its top left corner.
        std::pair<std::int32_t, std::int32_t> target;
    } cases[] = {
        {"on the first", {100, 100, 1100, 700}, two, std::nullopt, true, {0, 0}},
        {"off to the right of two", {5000, 100, 6000, 700}, two, std::nullopt, false, {2380, 240}},
        {"touching an edge", {3840, 100, 4840, 700}, two, std::nullopt, false, {2380, 240}},
        {"no monitors and no size", {-5000, -5000, -4000, -4400}, {}, std::nullopt, true, {0, 0}},
        {"no monitors, a size", {-5000, 0, -4000, 600}, {}, g::Size{1920, 1080}, false, {460, 240}},
        {"larger than the monitor", {5000, 0, 7000, 1200}, two, std::nullopt, false, {1920, 0}},
    };
    for (const auto& c : cases) {
        const g::Placement p = g::place(c.outer, c.monitors, c.monitor);
        EXPECT_EQ(p.on_screen, c.on_screen) << c.name;
        // The target matters only for a window off screen, so the {0, 0} in the other rows is not
        // compared.
        if (!c.on_screen) { EXPECT_EQ(p.target, c.target) << c.name; }
    }
}

// Halves round away from zero, NaN becomes 0 and values out of range stop at the limit, since
// converting them directly is undefined in C++.
TEST(WindowGeometry, Saturation) {
    EXPECT_EQ(g::to_u32(-3), 0u);
    EXPECT_EQ(g::to_u32(1e12), 4294967295u);
    EXPECT_EQ(g::to_u32(2.5), 3u);
    EXPECT_EQ(g::to_i32(-2.5), -3);
    EXPECT_EQ(g::to_i32(std::nan("")), 0);
    EXPECT_EQ(g::to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}
