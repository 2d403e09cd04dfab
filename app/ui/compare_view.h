// The before / after comparison open in the player pane: the playback engine's comparison of
// an edit's source and result on one clock, and the flag that closes it on the panel's next
// frame (its Back button, or Escape). Opening, drawing and closing it come with the
// comparison view's own work; the transport commands reach it through the player view.
#pragma once

#include "core/player/compare.h"

namespace cw::app::ui::compare_view {

struct CompareView {
    player::compare::Compare compare;
    bool close = false;
};

}  // namespace cw::app::ui::compare_view
