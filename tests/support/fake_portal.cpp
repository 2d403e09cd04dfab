/*
 * Plays the FileChooser portal from a thread of its own, which runs a GLib main loop on a private
 * context. The constructor starts the thread and waits until `serve` has tried to take the bus
 * name; from then on `on_call` handles each OpenFile on that thread, notes it in the shared state
 * and lets the mode decide the reply. `respond` sends the Response signal that carries the result.
 * The destructor stops the loop, joins the thread and only then frees the state.
 */
#include "support/fake_portal.h"

#include <condition_variable>

#include <gio/gio.h>

#include "support/portal_bus.h"

namespace cw::test {

namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='s' name='title' direction='in'/><arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method></interface></node>";

}  // namespace

// The address, mode and URIs are set before the thread starts and not changed after that, so they
// are read without the lock. `mu` guards what both threads touch later: the start flags and the
// record of calls.
struct FakePortal::State {
    std::string address;
    Mode mode = Mode::Answer;
    std::vector<std::string> uris;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    mutable std::mutex mu;
    std::condition_variable cv;
    bool started = false, owned = false;
    int calls = 0;
    std::string title, options;
};

namespace {

// Sends the signal to the caller alone. Only code 0 adds `uris`; with 1 or 2 the results
// dictionary stays empty.
void respond(FakePortal::State* s, const char* to, const std::string& path, guint32 code) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (code == 0) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& u : s->uris) g_variant_builder_add(&uris, "s", u.c_str());
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    }
    g_dbus_connection_emit_signal(s->bus, to, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)), nullptr);
    g_dbus_connection_flush_sync(s->bus, nullptr, nullptr);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<FakePortal::State*>(data);
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // The request path is built from the caller's unique name, without its colon and with dots as
    // underscores, plus its token: ":1.42" and "abc" end in 1_42/abc. Without a `handle_token` the
    // last part is "t".
    std::string who = sender + 1;
    for (char& c : who)
        if (c == '.') c = '_';
    std::string path = std::string("/org/freedesktop/portal/desktop/request/") + who + "/" + token;
    {
        // Noted before any reply goes out, so a caller that has its handle finds the call counted.
        std::lock_guard lk(s->mu);
        ++s->calls;
        s->title = title;
        gchar* printed = g_variant_print(options, FALSE);
        s->options = printed;
        g_free(printed);
    }
    g_variant_unref(options);
    switch (s->mode) {
    case FakePortal::Mode::Fail:
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "no dialog here");
        return;
    case FakePortal::Mode::AnswerEarly:
        // A client that subscribes to the path only after it has the handle misses this signal.
        respond(s, sender, path, 0);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        return;
    default: break;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_flush_sync(s->bus, nullptr, nullptr);
    switch (s->mode) {
    case FakePortal::Mode::Answer: respond(s, sender, path, 0); break;
    case FakePortal::Mode::Cancel: respond(s, sender, path, 1); break;
    case FakePortal::Mode::Other: respond(s, sender, path, 2); break;
    case FakePortal::Mode::Leave: g_dbus_connection_close_sync(s->bus, nullptr, nullptr); break;
    default: break;
    }
}

void serve(FakePortal::State* s) {
    // GIO runs the method handlers in the context that was the thread's default at registration,
    // so this comes before connect_portal.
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
    // Without the name the loop is not run: the thread cleans up and ends, and `ok()` is false.
    if (owned) g_main_loop_run(s->loop);
    if (s->bus) {
        g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
        g_object_unref(s->bus);
    }
    while (g_main_context_iteration(s->context, FALSE)) {
    }
    g_main_context_pop_thread_default(s->context);
}

}  // namespace

FakePortal::FakePortal(const std::string& bus_address, Mode mode, std::vector<std::string> uris)
    : state_(new State) {
    state_->address = bus_address;
    state_->mode = mode;
    state_->uris = std::move(uris);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    thread_ = std::thread(serve, state_);
    std::unique_lock lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->started; });
    ready_ = state_->owned;
}

FakePortal::~FakePortal() {
    g_main_loop_quit(state_->loop);
    thread_.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    delete state_;
}

int FakePortal::calls() const {
    std::lock_guard lk(state_->mu);
    return state_->calls;
}

std::string FakePortal::title() const {
    std::lock_guard lk(state_->mu);
    return state_->title;
}

std::string FakePortal::options() const {
    std::lock_guard lk(state_->mu);
    return state_->options;
}

}  // namespace cw::test
