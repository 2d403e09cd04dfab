#include "core/session_bus.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <gio/gio.h>
#include <unistd.h>

#include "core/thread.h"

namespace cw::session_bus {

void Connection::reset() {
    if (!c_) return;
    g_dbus_connection_close_sync(c_, nullptr, nullptr);
    g_object_unref(c_);
    c_ = nullptr;
}

namespace {

// "$XDG_RUNTIME_DIR/bus" when it is a socket of this user: the user's running bus.
std::optional<std::string> user_bus_socket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return std::nullopt;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    return socket;
}

}  // namespace

bool available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return std::string_view(address) != kNoBus;
    return user_bus_socket().has_value();
}

bool never_autolaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return false;
    // The user's bus, named, so that no library searches further than it.
    if (auto socket = user_bus_socket()) return ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + *socket).c_str(), 1) == 0;
    return ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1) == 0;
}

Result<Connection, BusError> connect(std::chrono::milliseconds limit) {
    // GLib's search for an address ends in an autolaunch when nothing names a bus.
    if (!available()) return err(BusError{BusError::Kind::NoBus, "no session bus: DBUS_SESSION_BUS_ADDRESS is not set"});
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        BusError e{BusError::Kind::NoBus, error ? error->message : "no session bus"};
        if (error) g_error_free(error);
        return err(std::move(e));
    }
    // GLib's connect has no time limit of its own: a watch cancels it.
    GCancellable* cancel = g_cancellable_new();
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    // Unnamed, as the watch belongs to this one connection.
    auto watch = thread::start({}, [&] {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, limit, [&] { return finished; })) g_cancellable_cancel(cancel);
    });
    if (!watch) {
        g_object_unref(cancel);
        g_free(address);
        return err(BusError{BusError::Kind::Failed, watch.error().message()});
    }
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &error);
    {
        std::lock_guard lk(mu);
        finished = true;
    }
    cv.notify_one();
    watch->join();
    g_free(address);
    bool timed_out = g_cancellable_is_cancelled(cancel);
    g_object_unref(cancel);
    if (!c) {
        BusError e{timed_out ? BusError::Kind::TimedOut : BusError::Kind::Failed,
                   error ? error->message : "the session bus could not be reached"};
        if (error) g_error_free(error);
        return err(std::move(e));
    }
    return Connection(c);
}

}  // namespace cw::session_bus
