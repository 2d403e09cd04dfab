/*
 * Asks the user for one file or folder and turns the outcome into a single PickAnswer. start()
 * runs pick() on a detached thread; pick() tries via_portal() first and turns to zenity only when
 * that gives an error, so a cancel in the portal's dialog is final. via_portal() subscribes to bus
 * signals, sends OpenFile, then iterates a main context of its own until the callbacks have put a
 * matching response, or the loss of the portal or the connection, into the Wait they share with
 * it. For zenity the answer comes from its standard output and exit status.
 */
#include "app/platform/picker.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/files.h"
#include "core/log.h"
#include "core/process.h"
#include "core/session_bus.h"
#include "core/thread.h"

namespace cw::app::platform::picker {

namespace {

constexpr const char* kTarget = "Clipwright::app";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// Bounds only the reply to the OpenFile call, in milliseconds. The user's choice comes later as a
// signal, and the wait for that has no limit.
constexpr int kOpenCallMs = 25000;

// Any stat() failure, such as a folder deleted in the meantime, gives false, and the callers then
// leave the start folder out instead of failing the pick.
bool is_folder(const std::optional<fs::path>& p) {
    struct stat st;
    return p && !p->empty() && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- portal -------------------------------------------------------------------------

struct Seen {
    std::string sender, path;
    guint32 code = 2;
    // Copies of a Seen share this pointer and no destructor frees it; ~PortalCall releases it once
    // for each entry of the vector.
    GVariant* results = nullptr;  // owned
};

// Filled by the signal callbacks and read by via_portal() between iterations of the context. The
// subscriptions hold a bare pointer to it, so it must outlive them.
struct Wait {
    std::vector<Seen> responses;
    bool portal_left = false;
    bool closed = false;
};

void on_response(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
    // g_variant_get() needs a value of the matching type, so a signal with any other body is
    // dropped before it is unpacked.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    Seen s;
    s.sender = sender ? sender : "";
    s.path = path ? path : "";
    // The "@" hands over a reference of our own to the dictionary, which keeps it valid after
    // params is gone.
    g_variant_get(params, "(u@a{sv})", &s.code, &s.results);
    static_cast<Wait*>(data)->responses.push_back(std::move(s));
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // Only a name left without an owner counts; a direct handover to a new owner does not end the
    // wait.
    if (std::string_view(name) == kPortal && std::string_view(new_owner).empty())
        static_cast<Wait*>(data)->portal_left = true;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) { static_cast<Wait*>(data)->closed = true; }

// The result is a floating variant, which the g_variant_new() call in via_portal() takes over, so
// neither side unrefs it.
GVariant* open_file_options(const PickRequest& r, const std::string& token) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (r.folder) g_variant_builder_add(&b, "{sv}", "directory", g_variant_new_boolean(TRUE));
    // Sent as bytes with a closing zero, since a path need not be UTF-8 while a D-Bus string must
    // be.
    if (is_folder(r.start_folder))
        g_variant_builder_add(&b, "{sv}", "current_folder", g_variant_new_bytestring(r.start_folder->c_str()));
    // A filter labelled "Video" with the extensions mp4 and mov becomes [("Video", [(0, "*.mp4"),
    // (0, "*.mov")])]. The inner builder is ended first because its value is a member of the outer
    // tuple.
    if (r.filter) {
        GVariantBuilder globs;
        g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
        for (const auto& ext : r.filter->extensions)
            g_variant_builder_add(&globs, "(us)", 0u, ("*." + ext).c_str());
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        g_variant_builder_add(&filters, "(s@a(us))", r.filter->label.c_str(), g_variant_builder_end(&globs));
        g_variant_builder_add(&b, "{sv}", "filters", g_variant_builder_end(&filters));
    }
    return g_variant_builder_end(&b);
}

// The object path the portal gives the request: our unique name without ":" and with "."
// as "_", then the token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    // For the unique name ":1.42" and the token "cwr310_0" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/cwr310_0".
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The process id and a counter keep tokens apart; the counter is atomic because pickers may run on
// several threads at once. Letters, digits and "_" are all an object path element may hold, so the
// token must stay within them.
std::string next_token() {
    static std::atomic<unsigned> n{0};
    return fmt::format("cwr{}_{}", static_cast<unsigned>(::getpid()), n.fetch_add(1));
}

// Code 0 carries a result and 1 is the user's cancel, which is an answer and not an error. Every
// other code becomes an error, and that sends pick() on to zenity.
Result<PickAnswer, std::string> answer_of(const Seen& s) {
    if (s.code == 1) return PickAnswer(Cancelled{});
    if (s.code != 0) return err(fmt::format("the portal ended the dialog without an answer (code {})", s.code));
    GVariant* uris = g_variant_lookup_value(s.results, "uris", G_VARIANT_TYPE("as"));
    if (!uris) return err(std::string("the portal answered without a file"));
    gsize n = 0;
    // Only the array is newly allocated; the strings still belong to uris. The path is therefore
    // made before uris is released.
    const gchar** list = g_variant_get_strv(uris, &n);
    std::optional<fs::path> path;
    // With no entries list[0] is a null pointer, so it is read only when there is exactly one.
    if (n == 1) path = path_of_uri(list[0]);
    g_free(list);
    g_variant_unref(uris);
    if (n != 1) return err(fmt::format("the portal answered {} files instead of one", n));
    if (!path) return err(std::string("the portal answered something that is not a local file"));
    return PickAnswer(Chosen{std::move(*path)});
}

// Everything of one portal request on a main context of its own.
struct PortalCall {
    GMainContext* context = g_main_context_new();
    session_bus::Connection bus;
    Wait wait;
    guint response_id = 0, owner_id = 0;
    gulong closed_id = 0;

    // GDBus delivers a signal to the context that was the thread's default at the time of
    // subscribing, so this push has to come before any subscription. The object must also be
    // destroyed on the thread that made it, as the pop happens there.
    PortalCall() { g_main_context_push_thread_default(context); }
    // The handlers go first, so that none can write to wait during the rest of the teardown.
    ~PortalCall() {
        if (bus.get()) {
            if (response_id) g_dbus_connection_signal_unsubscribe(bus.get(), response_id);
            if (owner_id) g_dbus_connection_signal_unsubscribe(bus.get(), owner_id);
            if (closed_id) g_signal_handler_disconnect(bus.get(), closed_id);
        }
        // The connection is given up before the loop below, which runs what is still queued on the
        // context without blocking. Only then are the results released and the context popped and
        // unreferenced.
        bus.reset();
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (auto& s : wait.responses)
            if (s.results) g_variant_unref(s.results);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

}  // namespace

std::optional<fs::path> path_of_uri(const std::string& uri) {
    if (uri.rfind("file://", 0) != 0) return std::nullopt;
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(uri.c_str(), &host, nullptr);
    bool local = !host || std::string_view(host).empty() || std::string_view(host) == "localhost";
    g_free(host);
    if (!name) return std::nullopt;
    std::string bytes = name;
    g_free(name);
    if (!local || bytes.empty() || bytes[0] != '/') return std::nullopt;
    return fs::path(bytes);
}

Result<PickAnswer, std::string> via_portal(const PickRequest& request) {
    PortalCall call;
    auto bus = session_bus::connect();
    if (!bus) return err(bus.error().message());
    call.bus = std::move(bus.value());
    GDBusConnection* c = call.bus.get();
    // GLib can end the whole process when a bus connection closes; here a lost bus must only fail
    // this one pick.
    g_dbus_connection_set_exit_on_close(c, FALSE);

    // Listen before asking: the answer may come before the call returns.
    call.response_id = g_dbus_connection_signal_subscribe(c, nullptr, "org.freedesktop.portal.Request", "Response",
                                                          nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                          &call.wait, nullptr);
    call.owner_id = g_dbus_connection_signal_subscribe(c, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", kPortal,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &call.wait, nullptr);
    call.closed_id = g_signal_connect(c, "closed", G_CALLBACK(on_closed), &call.wait);

    std::string token = next_token();
    std::string expected = request_path(c, token);
    GDBusMessage* msg = g_dbus_message_new_method_call(kPortal, kPortalPath, "org.freedesktop.portal.FileChooser",
                                                       "OpenFile");
    g_dbus_message_set_body(msg, g_variant_new("(ss@a{sv})", "", request.title.c_str(), open_file_options(request, token)));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(c, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                                         kOpenCallMs, nullptr, nullptr, &error);
    g_object_unref(msg);
    if (!reply) {
        std::string text = error ? error->message : "no answer";
        if (error) g_error_free(error);
        return err(text);
    }
    // A reply can itself be a D-Bus error, which the send call does not report through its own
    // error argument. Stripping removes the remote error's name from the front of the text.
    if (g_dbus_message_to_gerror(reply, &error)) {
        g_dbus_error_strip_remote_error(error);
        std::string text = error->message;
        g_error_free(error);
        g_object_unref(reply);
        return err(text);
    }
    std::string portal = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
    std::string handle = expected;
    GVariant* body = g_dbus_message_get_body(reply);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
        // The "&o" string lives inside the reply, so it is copied into handle before the reply is
        // released.
        const gchar* h = nullptr;
        g_variant_get(body, "(&o)", &h);
        handle = h;
    }
    g_object_unref(reply);

    // The subscription takes Response signals of any sender and path, as the handle is not known
    // before the reply. Here they are narrowed to the portal that replied and to this request's
    // path, either the returned or the computed one.
    for (;;) {
        for (const auto& s : call.wait.responses)
            if (s.sender == portal && (s.path == handle || s.path == expected)) return answer_of(s);
        // Checked after the responses, so an answer that came in just before the portal left still
        // counts.
        if (call.wait.portal_left) return err(std::string("the portal left the bus without an answer"));
        if (call.wait.closed) return err(std::string("the session bus closed the connection"));
        // Blocks until something is dispatched. A response that arrived during the synchronous
        // call is still queued on the context and reaches the vector here.
        g_main_context_iteration(call.context, TRUE);
    }
}

// ---- zenity -------------------------------------------------------------------------

std::vector<std::string> zenity_arguments(const PickRequest& r) {
    std::vector<std::string> args = {"--file-selection", "--title=" + r.title};
    if (r.folder) args.push_back("--directory");
    // Joining with "" adds a closing slash: "/srv/videos" becomes "/srv/videos/", which zenity
    // opens as a folder instead of preselecting an entry of its parent.
    if (is_folder(r.start_folder)) args.push_back("--filename=" + (*r.start_folder / "").string());
    // The label "Video" with mp4 and mov gives "--file-filter=Video | *.mp4 *.mov".
    if (r.filter) {
        std::string f = "--file-filter=" + r.filter->label + " |";
        for (const auto& ext : r.filter->extensions) f += " *." + ext;
        args.push_back(f);
    }
    return args;
}

PickAnswer run_zenity(const fs::path& zenity, const std::vector<std::string>& args) {
    auto cmd = process::command(zenity);
    cmd.arg_list(args).std_out(process::Stdio::Pipe).std_err(process::Stdio::Null);
    auto started = process::spawn_retrying(cmd);
    if (!started) return PickFailed{fmt::format("zenity could not start ({})", started.error().message())};
    process::ChildGuard child(std::move(started.value()));
    std::string out;
    char piece[8192];
    for (;;) {
        // The pipe is read to its end before wait(); a child blocked on a full pipe would
        // otherwise never exit.
        ssize_t n = ::read(child->std_out.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(piece, static_cast<std::size_t>(n));
        // Exactly 65536 bytes still pass. The check follows each piece, so the buffer outgrows the
        // cap by one piece at most.
        if (out.size() > kZenityOutputCap) {
            child.drop();
            return PickFailed{fmt::format("zenity printed more than {} bytes", kZenityOutputCap)};
        }
    }
    auto status = child->wait();
    if (!status) return PickFailed{fmt::format("zenity could not be waited for ({})", status.error().message())};
    int st = status.value();
    // Status 1 is how zenity reports a closed or cancelled dialog. WEXITSTATUS means something
    // only after a normal exit, hence the WIFEXITED test before it.
    if (WIFEXITED(st) && WEXITSTATUS(st) == 1) return Cancelled{};
    if (!WIFEXITED(st)) return PickFailed{fmt::format("zenity was ended by signal {}", WTERMSIG(st))};
    if (WEXITSTATUS(st) != 0) return PickFailed{fmt::format("zenity ended with status {}", WEXITSTATUS(st))};
    // Removes just the one newline zenity adds, since a file name may itself end in a newline.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // A zero byte would cut the path short in every C call that takes it later.
    if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos)
        return PickFailed{"zenity answered something that is not an absolute path"};
    return Chosen{fs::path(out)};
}

// ---- the picker ---------------------------------------------------------------------

PickAnswer pick(const PickRequest& request) {
    auto portal = via_portal(request);
    if (portal) return std::move(portal.value());
    const char* path = std::getenv("PATH");
    auto zenity = files::find_zenity(path ? path : "");
    // Without zenity the portal's own error is the one reported.
    if (!zenity) return PickFailed{portal.error()};
    log::warn(kTarget, "the desktop portal's picker failed ({}), zenity is used", portal.error());
    return run_zenity(*zenity, zenity_arguments(request));
}

// The repaint callback runs on the picker's thread, so it must be callable from there; an empty
// one is skipped.
Result<Receiver<PickAnswer>, IoError> start(std::string thread, PickRequest request, Repaint repaint) {
    auto [tx, rx] = make_channel<PickAnswer>();
    auto started = thread::start_detached(
        std::move(thread), [tx = std::move(tx), request = std::move(request), repaint = std::move(repaint)]() mutable {
            (void)tx.send(pick(request));
            // The answer is sent and the sender given up before the repaint, so the frame it
            // causes can already find the answer.
            tx.reset();
            if (repaint) repaint();
        });
    if (!started) return err(std::move(started).error());
    return std::move(rx);
}

}  // namespace cw::app::platform::picker
