/*
 * Opens a connection for a single message and closes it again; the sync inside send_client_message
 * gets the request to the server first.
 */
#include "support/x_close.h"

#include <X11/Xlib.h>

#include "support/x_message.h"
#include "support/xvfb.h"

namespace cw::test {

bool send_delete_window(const std::string& window) {
    const unsigned long id = window_id(window);
    // 0 stands for text that is not an id.
    if (id == 0) return false;
    Display* d = XOpenDisplay(xvfb_display().c_str());
    if (!d) return false;
    const bool sent = send_client_message(d, id, XInternAtom(d, "WM_PROTOCOLS", False),
                                          {static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)), CurrentTime});
    XCloseDisplay(d);
    return sent;
}

}  // namespace cw::test
