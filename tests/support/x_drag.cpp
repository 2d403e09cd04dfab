/*
 * Plays a drag source over one X connection, held for the object's life. The id of its own small
 * window goes first in each message, so the target knows who is dragging. If the display did not
 * open, each send returns false.
 */
#include "support/x_drag.h"

#include <X11/Xlib.h>

#include "support/x_message.h"
#include "support/xvfb.h"

namespace cw::test {

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

bool send(Display* d, unsigned long target, const char* type, const std::array<long, 5>& data) {
    return send_client_message(d, target, XInternAtom(d, type, False), data);
}

}  // namespace

XDrag::XDrag() {
    Display* d = XOpenDisplay(xvfb_display().c_str());
    if (!d) return;
    display_ = d;
    // Never mapped: only its id is needed.
    source_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
}

XDrag::~XDrag() {
    if (!display_) return;
    if (source_) XDestroyWindow(dpy(display_), source_);
    XCloseDisplay(dpy(display_));
}

bool XDrag::enter(unsigned long target) {
    if (!display_) return false;
    Display* d = dpy(display_);
    const long files = static_cast<long>(XInternAtom(d, "text/uri-list", False));
    // The top byte is protocol version 5. The lowest bit stays clear, meaning that the types
    // offered, here one, fit in the three fields that follow.
    const std::array<long, 5> data = {static_cast<long>(source_), 5L << 24, files, 0, 0};
    return send(d, target, "XdndEnter", data);
}

bool XDrag::position(unsigned long target, int x, int y) {
    if (!display_) return false;
    Display* d = dpy(display_);
    int root_x = 0, root_y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &root_x, &root_y, &child)) return false;
    const long copy = static_cast<long>(XInternAtom(d, "XdndActionCopy", False));
    // Root coordinates share one field, x in the upper 16 bits: (100, 20) becomes 0x00640014.
    const std::array<long, 5> data = {static_cast<long>(source_), 0, (static_cast<long>(root_x) << 16) | (root_y & 0xffff),
                          CurrentTime, copy};
    return send(d, target, "XdndPosition", data);
}

bool XDrag::leave(unsigned long target) {
    if (!display_) return false;
    const std::array<long, 5> data = {static_cast<long>(source_), 0, 0, 0, 0};
    return send(dpy(display_), target, "XdndLeave", data);
}

}  // namespace cw::test
