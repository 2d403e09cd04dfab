#include "support/x_ping.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/x_message.h"
#include "support/xvfb.h"

namespace cw::test {

namespace {

using Clock = std::chrono::steady_clock;

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Each ping carries its own number where a window manager puts its time stamp, so that an
// answer to an earlier ping (or to the window manager's) is not taken for this one's.
std::atomic<long> g_stamp{1};

bool answer_to(const XEvent& e, Atom protocols, Atom ping, long stamp, unsigned long window) {
    return e.type == ClientMessage && e.xclient.message_type == protocols && e.xclient.format == 32 &&
           static_cast<Atom>(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == stamp &&
           static_cast<unsigned long>(e.xclient.data.l[2]) == window;
}

}  // namespace

bool pinged(const std::string& window, std::chrono::milliseconds deadline) {
    return pinged(window, deadline, xvfb_display());
}

bool pinged(const std::string& window, std::chrono::milliseconds deadline, const std::string& display) {
    const unsigned long id = window_id(window);
    if (id == 0) return false;
    std::unique_ptr<Display, CloseDisplay> d(XOpenDisplay(display.c_str()));
    if (!d) return false;
    const Window root = DefaultRootWindow(d.get());
    // The answer goes to the root window for whoever listens to its children's changes.
    XSelectInput(d.get(), root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d.get(), "_NET_WM_PING", False);
    const long stamp = g_stamp.fetch_add(1);
    if (!send_client_message(d.get(), id, protocols, {static_cast<long>(ping), stamp, static_cast<long>(id)}))
        return false;
    const auto until = Clock::now() + deadline;
    for (;;) {
        while (XPending(d.get()) > 0) {
            XEvent got{};
            XNextEvent(d.get(), &got);
            if (answer_to(got, protocols, ping, stamp, id)) return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d.get()), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

}  // namespace cw::test
