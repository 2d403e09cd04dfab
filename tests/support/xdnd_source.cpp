/*
 * Plays the source side of an XDND drag in a second run of this test program and steers it from
 * the test. The constructor writes the uri-list into a folder and spawns the helper, which learns
 * the folder, window and point from its environment, announces the drag and then loops over X
 * events and order files. Orders travel to it as files; its progress comes back through a pipe as
 * "xdnd: " lines, which wait_for gathers in out_. The helper ends after a finished drop, after a
 * leave, or when its 60 seconds are over.
 */
#include "support/xdnd_source.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) come after every C++ header that could meet them.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/skip.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x_message.h"

namespace cw::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parent's orders reach the helper as files in its folder: "drop" or "leave".

std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Works byte by byte, so a space becomes %20 and a UTF-8 é (C3 A9) becomes %C3%A9. The
            // unsigned char keeps bytes above 127 from giving a negative index into hex.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

XdndSource::XdndSource(const std::string& window, std::vector<std::string> uris, int x, int y) {
    std::string list;
    for (const auto& u : uris) list += u + "\r\n";
    std::ofstream(dir_ / "uris") << list;
    auto cmd = process::command(fs::read_symlink("/proc/self/exe"));
    cmd.arg("--gtest_filter=HelperProcess.XdndSource")
        .env("CW_XDND_DIR", dir_.path().string())
        .env("CW_XDND_WINDOW", window)
        .env("CW_XDND_X", std::to_string(x))
        .env("CW_XDND_Y", std::to_string(y))
        .env("DISPLAY", xvfb_display())
        .std_out(process::Stdio::Pipe)
        .std_err(process::Stdio::Null);
    auto started = process::spawn_retrying(cmd);
    if (!started) return;
    child_.emplace(std::move(started.value()));
    // Says only that the process was spawned; whether it reached the display and the window shows
    // in its lines.
    started_ = true;
}

XdndSource::~XdndSource() = default;

// Searches everything read so far, so a line that came before the call counts at once. The prefix
// and the newline make it match a whole line.
bool XdndSource::wait_for(const std::string& line, std::chrono::seconds deadline) {
    const auto until = Clock::now() + deadline;
    while (out_.find("xdnd: " + line + "\n") == std::string::npos) {
        if (!child_ || !(*child_)->std_out || Clock::now() >= until) return false;
        pollfd p{(*child_)->std_out.get(), POLLIN, 0};
        // Short waits bring the loop back to its deadline check even when the helper is silent.
        if (::poll(&p, 1, 50) <= 0) continue;
        char piece[1024];
        ssize_t n = ::read(p.fd, piece, sizeof piece);
        // End of file or a read error drops the pipe, so the next pass returns false without
        // waiting out the deadline.
        if (n <= 0) {
            (*child_)->std_out.reset();
            continue;
        }
        out_.append(piece, static_cast<std::size_t>(n));
    }
    return true;
}

bool XdndSource::hovering(std::chrono::seconds deadline) { return wait_for("status", deadline); }

bool XdndSource::drop(std::chrono::seconds deadline) {
    // The file's existence is the order; the helper never reads its content.
    std::ofstream(dir_ / "drop") << "";
    return wait_for("finished", deadline);
}

bool XdndSource::leave(std::chrono::seconds deadline) {
    std::ofstream(dir_ / "leave") << "";
    return wait_for("left", deadline);
}

}  // namespace cw::test

// Run only as the helper of XdndSource: the drag itself, one Xlib client.
TEST(HelperProcess, XdndSource) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    auto ordered = [](const fs::path& dir, const char* what) { return fs::exists(dir / what); };
    const char* dir_env = std::getenv("CW_XDND_DIR");
    // In an ordinary run of the test program the variable is not set, and there is no drag to
    // make.
    if (!dir_env) CW_SKIP();
    const fs::path dir = dir_env;
    auto say = [](const char* what) {
        std::printf("xdnd: %s\n", what);
        // Standard output is a pipe here and so fully buffered: unflushed, the line would not
        // reach the waiting parent in time.
        std::fflush(stdout);
    };
    // Base 0 takes the hexadecimal form with its 0x prefix.
    const unsigned long target = std::strtoul(std::getenv("CW_XDND_WINDOW"), nullptr, 0);
    const int wx = std::atoi(std::getenv("CW_XDND_X")), wy = std::atoi(std::getenv("CW_XDND_Y"));
    std::string uris;
    {
        std::ifstream in(dir / "uris", std::ios::binary);
        uris.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
               leave = atom("XdndLeave"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list");
    // XDND hands data over through this selection, so it is owned before the target hears of the
    // drag and can ask for it.
    XSetSelectionOwner(d, selection, source, CurrentTime);
    int rx = 0, ry = 0;
    Window child = 0;
    // XdndPosition carries root coordinates, while the test gives the point within the window.
    XTranslateCoordinates(d, target, root, wx, wy, &rx, &ry, &child);

    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        cw::test::send_client_message(d, target, type, {static_cast<long>(source), l1, l2, l3, l4});
    };
    // The top byte holds the protocol version, 5. The low bit stays clear because the types
    // offered fit in the message itself.
    send(enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
    // The point is packed with x in the high 16 bits and y in the low ones: (100, 50) becomes
    // 6553650.
    send(position, 0, (static_cast<long>(rx) << 16) | (ry & 0xffff), CurrentTime, static_cast<long>(copy));

    bool dropped = false;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == status) {
                say("status");
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                say("finished");
                XCloseDisplay(d);
                return;
            } else if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // A property of None tells the requestor that the conversion was refused; it stays
                // so for any target but the uri-list.
                reply.xselection.property = None;
                if (r.target == uri_list && r.property != None) {
                    XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
                    reply.xselection.property = r.property;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            }
        }
        // The order file stays in the folder, so the flag keeps the drop from being sent again on
        // each pass, and a later leave from following it.
        if (!dropped && ordered(dir, "drop")) {
            send(drop, 0, CurrentTime, 0, 0);
            dropped = true;
        }
        if (!dropped && ordered(dir, "leave")) {
            send(leave, 0, 0, 0, 0);
            // The server has handled the leave message before the parent is told of it.
            XSync(d, False);
            say("left");
            XCloseDisplay(d);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(d);
}
