/*
 * A thread with its own GLib context asks the desktop portal for the color scheme once and then
 * follows its change signal. Both sources pass through scheme_in and take, which stores the scheme
 * in an atomic that other threads read and calls back only when the value differs. The thread
 * stays in its main loop until the destructor posts a quit to it and joins. Without a session bus
 * the thread ends early and the scheme stays None.
 */
#include "app/platform/appearance.h"

#include <string>
#include <system_error>

#include <gio/gio.h>

#include "core/log.h"
#include "app/platform/desktop.h"
#include "core/session_bus.h"
#include "core/thread.h"

namespace cw::app::platform::appearance {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// The limit for one call. The destructor may have to wait for a call in progress, so raising this
// can also make closing slower.
constexpr int kCallLimitMs = 2000;

// The older Read wraps the value in a second variant; ReadOne does not. A server may nest
// deeper or send another type: only a bare uint32 counts.
Scheme scheme_in(GVariant* value) {
    // Holds a reference of its own, so that the loop can release each layer alike and the caller's
    // value is untouched. A ReadOne value is unwrapped once and a Read value twice; the value from
    // the signal arrives bare. After four layers whatever is left is judged as it is.
    GVariant* v = g_variant_ref(value);
    for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    Scheme s = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? scheme_of(g_variant_get_uint32(v)) : Scheme::None;
    g_variant_unref(v);
    return s;
}

// Asks once; ReadOne first, Read on a portal too old for it. Nothing on any failure.
bool read_scheme(GDBusConnection* bus, Scheme& out) {
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, method,
                                                  g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
        if (r) {
            GVariant* value = g_variant_get_child_value(r, 0);
            out = scheme_in(value);
            g_variant_unref(value);
            g_variant_unref(r);
            return true;
        }
        // Only an unknown method is worth a second try with Read. A timeout or an absent portal
        // would fail again in the same way, so it ends the attempt.
        bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        log::debug(kTarget, "appearance: {} failed: {}", method, log::outside(error->message));
        g_error_free(error);
        if (!unknown) return false;
    }
    return false;
}

}  // namespace

std::string_view debug_name(Scheme s) {
    switch (s) {
    case Scheme::Dark: return "Dark";
    case Scheme::Light: return "Light";
    case Scheme::None: break;
    }
    return "None";
}

Scheme scheme_of(std::uint32_t value) {
    if (value == 1) return Scheme::Dark;
    if (value == 2) return Scheme::Light;
    return Scheme::None;
}

struct Watcher::Loop {
    // A private context keeps the signal callbacks on the watcher's thread, apart from the
    // process's default context.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

std::unique_ptr<Watcher> Watcher::start(std::function<void()> changed) {
    std::unique_ptr<Watcher> w(new Watcher);
    // The callback and the loop are set before the thread starts, because run() reads them without
    // a lock. If the start fails, the watcher is still returned and its scheme stays None.
    w->changed_ = std::move(changed);
    w->loop_ = new Loop;
    if (auto started = thread::start(kThread, [p = w.get()] { p->run(); }))
        w->thread_ = std::move(started).value();
    else
        log::warn(kTarget, "appearance: the thread {} could not start: {}", kThread, started.error().message());
    return w;
}

Watcher::~Watcher() {
    if (thread_.joinable()) {
        // An idle source quits the loop even if the thread has not reached it yet.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            loop_->loop, nullptr);
        g_source_attach(quit, loop_->context);
        // The context holds its own reference once the source is attached, so this one is
        // released.
        g_source_unref(quit);
        thread_.join();
    }
    // Freed only after the join, since the thread uses the loop and its context until run()
    // returns.
    delete loop_;
}

void Watcher::take(Scheme s) {
    // The exchange stores the new scheme and returns the old one, so the callback already sees the
    // new value. None to Dark calls it, a second Dark does not, and neither does a first answer of
    // None.
    if (scheme_.exchange(s, std::memory_order_acq_rel) != s && changed_) changed_();
}

void Watcher::run() {
    // GDBus delivers signals to the context that is the thread's default at the time of
    // subscribing, so this must come before follow().
    g_main_context_push_thread_default(loop_->context);
    follow();
    // Runs what is still queued after the unsubscribe, without waiting for more, while the context
    // is still this thread's default.
    while (g_main_context_iteration(loop_->context, FALSE)) {
    }
    g_main_context_pop_thread_default(loop_->context);
}

void Watcher::follow() {
    auto bus = session_bus::connect();
    if (!bus) {
        log::debug(kTarget, "appearance: no session bus: {}", log::outside(bus.error().text));
        return;
    }
    GDBusConnection* c = bus->get();
    // With this left on, GIO would end the whole process when the bus connection closes.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    // Subscribed before the first read, so that a change in between is not missed.
    guint id = g_dbus_connection_signal_subscribe(
        c, nullptr, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
            // The type is checked first because g_variant_get requires a value that matches its
            // format string.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
            const gchar *ns = nullptr, *key = nullptr;
            GVariant* value = nullptr;
            // The two strings are borrowed from params and must not be freed; the value is a new
            // reference, released below.
            g_variant_get(params, "(&s&sv)", &ns, &key, &value);
            if (std::string_view(ns) == kNamespace && std::string_view(key) == kKey)
                static_cast<Watcher*>(self)->take(scheme_in(value));
            g_variant_unref(value);
        },
        this, nullptr);
    Scheme first = Scheme::None;
    // A failed read leaves None, but the signal is followed all the same. Signals that arrive
    // during the call wait in the context until the loop runs, so a newer value is taken after
    // this one.
    if (read_scheme(c, first)) take(first);
    log::debug(kTarget, "appearance: desktop scheme {}", debug_name(scheme()));
    g_main_loop_run(loop_->loop);
    // The subscription holds a bare pointer to this watcher, so it is removed before the thread
    // ends and the destructor can finish.
    g_dbus_connection_signal_unsubscribe(c, id);
}

}  // namespace cw::app::platform::appearance
