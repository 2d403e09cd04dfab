/*
 * Sets up the desktop's surroundings for tests through environment variables: XDG_DATA_HOME for
 * the trash and DBUS_SESSION_BUS_ADDRESS for a bus daemon it starts itself. `SessionBus` writes a
 * configuration, starts the daemon and learns its address and process id from what it prints. The
 * destructor works backwards: the connection that holds a name first, then the daemon, then the
 * variable.
 */
#include "support/files_env.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gio/gio.h>

namespace cw::test {

namespace fs = std::filesystem;

const fs::path& trash_home() {
    static const TempDir home("cw-trash");
    // A static initialiser runs once, so later calls do not set the variable again; `home` stands
    // first because its path is needed here.
    static const bool pointed = ::setenv("XDG_DATA_HOME", home.path().c_str(), 1) == 0;
    (void)pointed;
    return home.path();
}

SessionBus::SessionBus(const fs::path& service_dir) {
    std::ofstream conf(dir_ / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir="
         << dir_.path().string() << "</listen>\n";
    if (!service_dir.empty()) conf << "<servicedir>" << service_dir.string() << "</servicedir>\n";
    conf << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    conf.close();
    // Both values go to standard output, the address on the first line and the process id on the
    // second; the two reads below rely on that order.
    std::string cmd = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + (dir_ / "bus.conf").string();
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return;
    char line[1024];
    if (std::fgets(line, sizeof line, f)) {
        address_ = line;
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    if (std::fgets(line, sizeof line, f)) pid_ = std::atoi(line);
    ::pclose(f);
    if (ok()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

bool SessionBus::own_name(const std::string& name) {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) {
        if (error) g_error_free(error);
        return false;
    }
    // Kept before the name is asked for, so the destructor closes the connection even if the
    // request fails.
    owner_ = c;
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name.c_str(), 4u /* do not queue */), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!r) {
        if (error) g_error_free(error);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
    // A name that another connection holds gives 3, since the request does not queue, and so
    // false.
    return answer == 1;  // primary owner
}

SessionBus::~SessionBus() {
    if (owner_) {
        g_dbus_connection_close_sync(static_cast<GDBusConnection*>(owner_), nullptr, nullptr);
        g_object_unref(owner_);
    }
    // At most 200 checks 10 ms apart, so about 2 seconds; signal 0 only tests whether the process
    // exists.
    if (pid_ > 0 && ::kill(pid_, SIGTERM) == 0) {
        // Not our child: wait (bounded) until it is gone, so its socket is not removed under us.
        for (int i = 0; i < 200 && ::kill(pid_, 0) == 0; ++i) ::usleep(10'000);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace cw::test
