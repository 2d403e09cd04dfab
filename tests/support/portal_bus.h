// The part the desktop-portal stand-ins share: a connection of their own to a private bus, one
// interface registered at the portal's object path, and the portal's well-known name asked for.
#pragma once

#include <string>

#include <gio/gio.h>

namespace cw::test {

struct PortalConnection {
    GDBusConnection* bus = nullptr;  // none when the bus could not be reached
    bool owned = false;              // "org.freedesktop.portal.Desktop" is ours
};

PortalConnection connect_portal(const std::string& address, const char* xml, const GDBusInterfaceVTable* vtable,
                                void* data);

}  // namespace cw::test
