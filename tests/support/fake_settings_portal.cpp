/*
 * Answers colour scheme reads on a private bus from a thread with its own GLib context and main
 * loop, and lets the test's thread broadcast changes. The constructor returns once `serve` has
 * reported whether it got the bus name. Reads run through `on_call` on the service thread, while
 * `change` uses the same connection from the caller's thread. What `change` sends is not stored:
 * later reads still give the value from the options.
 */
#include "support/fake_settings_portal.h"

#include <condition_variable>
#include <mutex>

#include <gio/gio.h>

#include "support/portal_bus.h"

namespace cw::test {

namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s' name='namespace'/><arg type='s' name='key'/>"
    "<arg type='v' name='value'/></signal></interface></node>";

}  // namespace

// `address` and `options` are fixed before the thread starts. `bus` is set before `started` is
// published under `mu`, so the constructor's wait also makes it visible to `change`.
struct FakeSettingsPortal::State {
    std::string address;
    Options options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    mutable std::mutex mu;
    std::condition_variable cv;
    bool started = false, owned = false;
    int reads = 0;
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<FakeSettingsPortal::State*>(data);
    const std::string name = method;
    // Refused before the count, so a client that tries ReadOne first and falls back to Read adds
    // one to `reads()`, not two.
    if (name == "ReadOne" && !s->options.read_one) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no such method");
        return;
    }
    const gchar *ns = nullptr, *key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    {
        // Counts reads of other keys too, though they end in NotFound below.
        std::lock_guard lk(s->mu);
        ++s->reads;
    }
    if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // The text should name its type: "uint32 1" parses to a uint32, plain "1" to an int32. As
    // "(v)" boxes its argument, ReadOne sends <uint32 1> and Read sends <<uint32 1>>.
    GVariant* value = g_variant_parse(nullptr, s->options.value.c_str(), nullptr, nullptr, nullptr);
    // Read answers the value inside a second variant, as the portal always has.
    GVariant* out = name == "Read" ? g_variant_new_variant(value) : value;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", out));
}

void serve(FakeSettingsPortal::State* s) {
    g_main_context_push_thread_default(s->context);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    const PortalConnection portal = connect_portal(s->address, kXml, &vtable, s);
    s->bus = portal.bus;
    const bool owned = portal.owned;
    {
        std::lock_guard lk(s->mu);
        s->owned = owned;
        s->started = true;
    }
    s->cv.notify_all();
    if (owned) g_main_loop_run(s->loop);
    if (s->bus) {
        g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
        g_object_unref(s->bus);
    }
    // The close may leave callbacks queued on this context; they run here, before it stops being
    // the thread's default.
    while (g_main_context_iteration(s->context, FALSE)) {
    }
    g_main_context_pop_thread_default(s->context);
}

}  // namespace

FakeSettingsPortal::FakeSettingsPortal(const std::string& bus_address, Options options) : state_(new State) {
    state_->address = bus_address;
    state_->options = std::move(options);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    thread_ = std::thread(serve, state_);
    std::unique_lock lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->started; });
    ready_ = state_->owned;
}

FakeSettingsPortal::~FakeSettingsPortal() {
    g_main_loop_quit(state_->loop);
    thread_.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

int FakeSettingsPortal::reads() const {
    std::lock_guard lk(state_->mu);
    return state_->reads;
}

// Call this only when `ok()`: without the name, `serve` skips its loop and lets go of the
// connection. The null destination broadcasts the signal, and the flush sends it before the method
// returns.
void FakeSettingsPortal::change(const std::string& ns, const std::string& key, const std::string& value) {
    GVariant* v = g_variant_parse(nullptr, value.c_str(), nullptr, nullptr, nullptr);
    g_dbus_connection_emit_signal(state_->bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ss@v)", ns.c_str(), key.c_str(), g_variant_new_variant(v)), nullptr);
    g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
}

}  // namespace cw::test
