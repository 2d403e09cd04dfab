/*
 * Works out, from plain numbers, the size for a window too large for its monitor and the place for
 * one that stands off every screen. shrunk answers the size and place the position; neither keeps
 * state, and both round their results through to_u32 or to_i32. Monitor measurements that are not
 * usable lead to no change.
 */
#include "app/startup/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cw::app::window_geometry {

namespace {

bool finite(double v) { return std::isfinite(v); }

bool usable(const Rect& r) {
    return finite(r.x0) && finite(r.y0) && finite(r.x1) && finite(r.y1) && r.width() >= 1 && r.height() >= 1;
}

// Strict comparisons: a window that starts at x = 1920 does not overlap a monitor that ends there.
bool overlaps(const Rect& a, const Rect& b) {
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

double distance2(const Rect& r, double x, double y) {
    const double dx = x < r.x0 ? r.x0 - x : x > r.x1 ? x - r.x1 : 0;
    const double dy = y < r.y0 ? r.y0 - y : y > r.y1 ? y - r.y1 : 0;
    return dx * dx + dy * dy;
}

}  // namespace

// The range is checked before the cast, because converting a double outside the integer's range is
// undefined behaviour.
std::uint32_t to_u32(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= 0) return 0;
    if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> shrunk(Size inner, Size monitor, bool normal) {
    if (!normal) return std::nullopt;
    if (!finite(monitor.first) || !finite(monitor.second) || monitor.first < 1 || monitor.second < 1) return std::nullopt;
    if (!finite(inner.first) || !finite(inner.second)) return std::nullopt;
    const double lw = monitor.first - 32, lh = monitor.second - 80;
    if (!(inner.first > lw || inner.second > lh)) return std::nullopt;
    // The minimum limits the shrinking but enlarges nothing: an 800 × 600 monitor leaves 768 ×
    // 520, so 1093 × 614 becomes 900 × 560, while a width of 850 stays 850.
    const double w = std::max(std::min(inner.first, lw), std::min(inner.first, kMinWidth));
    const double h = std::max(std::min(inner.second, lh), std::min(inner.second, kMinHeight));
    const auto nw = to_u32(w), nh = to_u32(h);
    // Compared after rounding, so a width of 1334.3 over a limit of 1334 asks for no resize.
    if (nw == to_u32(inner.first) && nh == to_u32(inner.second)) return std::nullopt;
    return std::pair{nw, nh};
}

Placement place(const Rect& outer, const std::vector<Rect>& monitors, std::optional<Size> monitor) {
    std::vector<const Rect*> ok;
    for (const Rect& m : monitors)
        if (usable(m)) ok.push_back(&m);
    for (const Rect* m : ok)
        if (overlaps(*m, outer)) return {};
    if (ok.empty()) {
        if (!monitor || !finite(monitor->first) || !finite(monitor->second) || monitor->first < 1 ||
            monitor->second < 1)
            return {};
        const auto [mw, mh] = *monitor;
        if (outer.x1 < 0 || outer.y1 < 0 || outer.x0 > mw || outer.y0 > mh)
            return {false,
                    {to_i32(std::max(0.0, (mw - outer.width()) / 2)), to_i32(std::max(0.0, (mh - outer.height()) / 2))}};
        return {};
    }
    const double cx = (outer.x0 + outer.x1) / 2, cy = (outer.y0 + outer.y1) / 2;
    const Rect* best = ok.front();
    for (const Rect* m : ok)
        if (distance2(*m, cx, cy) < distance2(*best, cx, cy)) best = m;
    // On a 1920 × 1080 monitor at 0, 0 a 1000 × 600 window goes to 460, 240; a larger one gets
    // offset 0.
    return {false,
            {to_i32(best->x0 + std::max(0.0, (best->width() - outer.width()) / 2)),
             to_i32(best->y0 + std::max(0.0, (best->height() - outer.height()) / 2))}};
}

}  // namespace cw::app::window_geometry
