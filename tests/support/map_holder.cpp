#include "support/map_holder.h"

#include <X11/Xlib.h>

namespace cw::test {

struct MapHolder::Connection {
    Display* display = nullptr;
    bool refused = false;  // another client holds the requests already
};

namespace {
bool* refusal = nullptr;
}

MapHolder::MapHolder(const std::string& display) : c_(std::make_unique<Connection>()) {
    c_->display = XOpenDisplay(display.c_str());
    if (!c_->display) return;
    // Only one client may hold the requests: X answers a second with an error.
    refusal = &c_->refused;
    auto* before = XSetErrorHandler([](Display*, XErrorEvent*) {
        if (refusal) *refusal = true;
        return 0;
    });
    XSelectInput(c_->display, DefaultRootWindow(c_->display), SubstructureRedirectMask);
    XSync(c_->display, False);
    XSetErrorHandler(before);
    refusal = nullptr;
}

MapHolder::~MapHolder() {
    if (c_->display) XCloseDisplay(c_->display);
}

bool MapHolder::ok() const { return c_->display && !c_->refused; }

bool MapHolder::held() {
    if (!ok()) return false;
    while (XPending(c_->display) > 0) {
        XEvent e;
        XNextEvent(c_->display, &e);
        if (e.type == MapRequest) asked_ = true;
    }
    return asked_;
}

}  // namespace cw::test
