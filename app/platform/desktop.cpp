/*
 * Starts outside programs for the desktop and returns without waiting for them. Opening, revealing
 * and notices all go through launch(), which hands each child to a detached thread that collects
 * it when it exits. Failures to start are logged by the callers here, so only launch() itself
 * returns an error.
 */
#include "app/platform/desktop.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/thread.h"

namespace cw::app::platform {

std::string_view debug_name(Action a) { return a == Action::Reveal ? "Reveal" : "Open"; }

std::string_view debug_name(System s) {
    switch (s) {
        case System::Windows: return "Windows";
        case System::MacOs: return "MacOs";
        case System::Linux: return "Linux";
    }
    return {};
}

// Works on the text alone and never looks at the disk: "/a/b/" gives "/a", since the trailing
// slash goes first.
fs::path target(Action action, const fs::path& path) {
    if (action == Action::Open) return path;
    std::string s = path.native();
    auto strip = [](std::string& t) {
        while (t.size() > 1 && t.back() == '/') t.pop_back();
    };
    strip(s);
    if (s.empty() || s == "/") return path;
    auto slash = s.rfind('/');
    if (slash == std::string::npos) return ".";  // a bare name lies in the current folder
    s.resize(slash);
    // Doubled separators leave slashes behind: "/a//b" is cut to "/a/" and then to "/a".
    strip(s);
    // For "/a" the cut leaves nothing, which means the root.
    return s.empty() ? fs::path("/") : fs::path(s);
}

fs::path guarded(const fs::path& path) {
    const std::string& s = path.native();
    if (!s.empty() && s.front() == '-') return fs::path("./" + s);
    return path;
}

// Waiting matters even though the exit status is not used: an uncollected child would stay behind
// as a zombie.
void reap(const fs::path& program, process::Child child) {
    if (auto r = child.wait(); !r)
        log::warn(kTarget, "platform: cannot collect {}: {}", log::outside(program.string()), r.error().message());
}

Result<void, IoError> launch(const Invocation& invocation) {
    process::Command cmd(invocation.program);
    cmd.arg_list(invocation.arguments);
    cmd.std_in(process::Stdio::Null).std_out(process::Stdio::Null).std_err(process::Stdio::Null);
    auto child = process::spawn_retrying(cmd);
    if (!child) return err(child.error());
    auto started = thread::start_detached(
        kReaperThread,
        [program = invocation.program, c = std::move(child.value())]() mutable { reap(program, std::move(c)); });
    // The command is already running here, so a missing reaper thread is only logged and launch
    // still succeeds.
    if (!started)
        log::warn(kTarget, "platform: no {} thread for {}: {}", kReaperThread,
                  log::outside(invocation.program.string()), started.error().message());
    return {};
}

void run(Action action, const fs::path& path) {
    // Guarded after the target is worked out, because the folder can start with "-" too: revealing
    // "-x/a.mp4" passes "./-x".
    Invocation inv{kOpener, {guarded(target(action, path)).native()}};
    if (auto r = launch(inv); !r)
        log::warn(kTarget, "platform: {} failed for {}: {}", debug_name(action), log::outside(path.string()),
                  r.error().message());
}

void open(const fs::path& path) { run(Action::Open, path); }

void notify(const std::string& title, const std::string& body, const std::optional<fs::path>& notifier) {
    if (!notifier) {
        log::debug(kNotifyTarget, "notify: {} shows no system notice here", debug_name(kSystem));
        return;
    }
    // The "--" ends the options, so a title such as "-5 dB" is shown as text.
    auto launched = launch({*notifier, {"--app-name=Clipwright", "--", title, body}});
    if (!launched)
        log::debug(kNotifyTarget, "notify: {} could not start: {}", log::outside(notifier->string()),
                   launched.error().message());
}

}  // namespace cw::app::platform
