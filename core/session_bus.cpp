#include "core/session_bus.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <gio/gio.h>

namespace cw::session_bus {

void Connection::reset() {
    if (!c_) return;
    g_dbus_connection_close_sync(c_, nullptr, nullptr);
    g_object_unref(c_);
    c_ = nullptr;
}

Result<Connection, BusError> connect(std::chrono::milliseconds limit) {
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
    std::thread watch;
    try {
        watch = std::thread([&] {
            std::unique_lock lk(mu);
            if (!cv.wait_for(lk, limit, [&] { return finished; })) g_cancellable_cancel(cancel);
        });
    } catch (const std::system_error& e) {
        g_object_unref(cancel);
        g_free(address);
        return err(BusError{BusError::Kind::Failed, e.what()});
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
    watch.join();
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
