// One client message of five 32-bit fields sent to an X window, as window managers and drag
// sources send them, for the support files that speak Xlib themselves (tests do not include
// Xlib: its names clash with the program's).
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdlib>
#include <string>

namespace cw::test {

// The id of a window as xwininfo prints it ("0x1a00007"); 0 when the text is not one.
inline unsigned long window_id(const std::string& text) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 0);
    return end && !*end ? id : 0;
}

// Sends the message and waits until the server has taken it, so that whatever this test does
// next through another connection reaches the window after it.
inline bool send_client_message(Display* d, Window to, Atom type, const std::array<long, 5>& data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
    const bool sent = XSendEvent(d, to, False, NoEventMask, &e) != 0;
    XSync(d, False);
    return sent;
}

}  // namespace cw::test
