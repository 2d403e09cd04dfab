// A private connection to the session bus under a time limit: a bus that accepts the
// connection and then says nothing cannot hold the caller longer than the limit.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "core/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace cw::session_bus {

inline constexpr std::chrono::seconds kCallLimit{2};

struct BusError {
    enum class Kind { NoBus, TimedOut, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // GLib's text
    std::string message() const { return text; }
};

// Owns the connection; closing it on destruction.
class Connection {
public:
    Connection() = default;
    explicit Connection(GDBusConnection* c) : c_(c) {}
    Connection(Connection&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) { reset(); c_ = std::exchange(o.c_, nullptr); }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { reset(); }

    GDBusConnection* get() const { return c_; }
    void reset();

private:
    GDBusConnection* c_ = nullptr;
};

// The address that names no bus: libdbus and GLib fail on it at once instead of searching.
inline constexpr const char* kNoBus = "disabled:";

// Whether a running session bus is named: DBUS_SESSION_BUS_ADDRESS (not kNoBus), or the user
// bus socket "$XDG_RUNTIME_DIR/bus". Without either, GLib and libdbus would autolaunch a bus
// of their own (dbus-launch, dbus-daemon, and the keyring daemon it activates), which
// outlives the program; nothing here ever lets them.
bool available();

// At start, before any thread, when DBUS_SESSION_BUS_ADDRESS is not set: it is set to the
// user bus socket when there is one, else to kNoBus, so that neither the window's libraries
// (SDL's libdbus) nor the children we start autolaunch a bus. Returns whether it was set.
bool never_autolaunch();

// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS (or the user bus socket) and says
// hello, giving up after `limit`. NoBus, without asking GLib, when none is available().
Result<Connection, BusError> connect(std::chrono::milliseconds limit = kCallLimit);

}  // namespace cw::session_bus
