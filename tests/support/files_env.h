// Process-wide stand-ins for the desktop: a private trash and a private session bus.
#pragma once

#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace cw::test {

// Points XDG_DATA_HOME at a temporary folder, once per process and before GIO first asks;
// returns that folder. Its "Trash" is where the desktop trash goes.
const std::filesystem::path& trash_home();

// A private dbus-daemon on a unix socket, with DBUS_SESSION_BUS_ADDRESS pointing at it.
// service_dir, when set, is searched for activatable services.
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& service_dir = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ok() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    // Takes a well-known name on a connection of its own, kept until the bus ends.
    bool own_name(const std::string& name);

private:
    TempDir dir_{"cw-bus"};  // removed after the daemon is stopped
    std::string address_;
    int pid_ = -1;
    void* owner_ = nullptr;
};

}  // namespace cw::test
