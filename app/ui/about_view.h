// The About tab's state: the version, the manual update check and its last result. The window
// keeps it across openings, so a check that runs goes on while the window is closed.
// For now it holds what the window's frame asks of it; the tab's own work fills in the check,
// its answer and the page's layout.
#pragma once

#include <array>

namespace cw::app::ui::about_view {

struct AboutView {
    // A manual update check is running.
    bool checking() const { return false; }
    // Forgets the last check's result (the tab shows no verdict until the next check).
    void clear_result() {}
    // The heights of the tab's three blocks for the version text at this width.
    std::array<float, 3> layout(float /*width*/) const { return {0, 0, 0}; }
};

}  // namespace cw::app::ui::about_view

namespace cw::app::ui {
using about_view::AboutView;
}
