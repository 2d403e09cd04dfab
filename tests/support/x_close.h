// An X client that asks a window to close the way a window manager's close button does: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the window on the tests' Xvfb.
#pragma once

#include <string>

namespace cw::test {

// `window` is the id as xwininfo prints it ("0x1a00007"). False when the display or the
// window cannot be reached.
bool send_delete_window(const std::string& window);

}  // namespace cw::test
