// Proof that the program's window has drawn a frame after a moment of the test, for a test
// that must know that the program has taken something in (a move of its window, say) before
// it checks what followed. A file is held over the window the way a file manager drags one,
// which the window answers by covering itself with its drop veil; the picture that shows the
// veil was drawn after every X event the window had before the drag began.
#pragma once

#include <chrono>

#include "support/png_file.h"
#include "support/window_program.h"

namespace cw::test {

// The drop veil's frame, a blue line 12 pixels in from the window's edges, crosses the top
// middle of the picture.
bool veiled(const Png& picture);

// Drags a file over the player (the window's upper left quarter) until the window shows its
// veil, then leaves without dropping and waits until the veil has gone. False, with why in
// `why`, when that did not happen within the deadline.
bool drawn_after_now(const XWindow& window, std::chrono::seconds deadline, std::string* why = nullptr);

}  // namespace cw::test
