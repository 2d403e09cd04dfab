// The list of the main window's keyboard shortcuts, a modal card near the top of the window
// while the main window's `help_open` is set. Escape, "?" and F1 close it through the
// shortcuts; a click beside the card closes it here.
#pragma once

#include <string_view>

namespace cw::app::ui::help_overlay {

inline constexpr float kContentWidth = 460;
inline constexpr float kKeysColumn = 110;  // the least width of each column

// The grid's columns: where the meanings start.
struct Grid {
    float keys_width = kKeysColumn;
};

// One row of the grid: the keys in the strong face, the meaning beside them; ends the row.
void row(const Grid& grid, std::string_view keys, std::string_view meaning);

struct Help {
    // Draws the list; clears `open` on a click beside it. Nothing while closed.
    static void show(bool& open);
};

}  // namespace cw::app::ui::help_overlay
