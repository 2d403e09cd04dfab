/*
 * Joins the bus at an address as a separate client, exports the first interface of the XML, then
 * asks for the portal's name. Exporting comes first, so that a client that sees the name taken can
 * already call the object. The caller receives the connection's reference and has to release it.
 */
#include "support/portal_bus.h"

namespace cw::test {

PortalConnection connect_portal(const std::string& address, const char* xml, const GDBusInterfaceVTable* vtable,
                                void* data) {
    PortalConnection p;
    p.bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!p.bus) return p;
    g_dbus_connection_set_exit_on_close(p.bus, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_dbus_connection_register_object(p.bus, "/org/freedesktop/portal/desktop", info->interfaces[0], vtable, data,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(p.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        // A failed call or any answer but 1 leaves owned false, while the connection is still
        // returned.
        p.owned = answer == 1;
        g_variant_unref(r);
    }
    return p;
}

}  // namespace cw::test
