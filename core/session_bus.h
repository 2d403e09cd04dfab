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

// Connects to the session bus of DBUS_SESSION_BUS_ADDRESS (or the system's default) and
// says hello, giving up after `limit`.
Result<Connection, BusError> connect(std::chrono::milliseconds limit = kCallLimit);

}  // namespace cw::session_bus
