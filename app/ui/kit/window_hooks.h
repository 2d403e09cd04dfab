// The kit's part in the window's loop, which the shell below it cannot name: after every frame
// the shell asks whether the frame has settled (settle.h), and as the window goes it wipes the
// text fields' states, which may hold a key; and the kit's animations ask the window for frames.
#pragma once

#include "app/ui/shell/shell.h"

namespace cw::app::ui::window_hooks {

// Fills the hooks' `unsettled` and `closing`.
void attach(shell::Hooks& hooks);

// The kit's animations ask this window for their next frames through its waker.
void repaint_through(const shell::Waker& waker);

}  // namespace cw::app::ui::window_hooks
