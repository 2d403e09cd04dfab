// The command palette's state, kept by the application: its query, its highlighted entry and
// what it was asked to do this frame. The dialog comes with the palette's own work.
#pragma once

#include <cstddef>
#include <string>

namespace cw::app::ui::palette {

struct State {
    bool open = false;
    std::string query;
    std::size_t highlighted = 0;
    int moves = 0;       // pending ArrowDown (+1) and ArrowUp (-1) presses
    bool run = false;    // Enter was pressed
    bool focus = false;  // the query field takes the focus
};

}  // namespace cw::app::ui::palette
