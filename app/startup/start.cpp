/*
 * Turns the command line into one Invocation, then carries out what it asks for around the
 * single-instance lock. A normal run tries to take the lock: the copy that gets it cleans up and
 * opens the window, while a later copy sends its file to the running one and ends. If that message
 * cannot be delivered, the later copy tries for the lock itself. Scripted and first-frame runs
 * skip the lock, as does a run without a data folder. The numbers returned by the run and quit
 * functions are exit statuses.
 */
#include "app/startup/start.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/startup/window.h"
#include "core/cancel.h"
#include "core/ffmpeg/leftovers.h"
#include "core/jobs/journal.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::app::start {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "Clipwright";
constexpr const char* kInstanceTarget = "Clipwright::instance";

bool is_option_like(std::string_view a) { return !a.empty() && a[0] == '-'; }

void say(const std::string& line) { std::fprintf(stderr, "Clipwright: %s\n", line.c_str()); }

}  // namespace

Result<std::string, std::string> text(const Args& args, std::size_t index, std::string_view option,
                                      std::string_view what) {
    // The index may lie one past the end, when the option is the last argument; that gives the
    // refusal text, not a read out of range.
    if (index >= args.size()) return err(fmt::format("{} needs {}", option, what));
    const std::string& a = args[index];
    if (!utf8::is_valid(a)) return err(fmt::format("{} needs {} written in UTF-8, not « {} »", option, what, utf8::lossy(a)));
    return a;
}

Invocation start(const Args& args) {
    RunOptions o;
    std::optional<script::Scenario> scenario;
    std::optional<fs::path> screenshot_dir;
    bool bare_taken = false, open_given = false, after_dashes = false;
    auto refuse = [](std::string t) -> Invocation { return Refusal{std::move(t)}; };

    // Arguments are taken from left to right and the first one that decides wins: "--version
    // --theme x" prints the version, "--theme x --version" is refused for its theme.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Bytes that are not UTF-8 cannot match an option, so they are taken as a path, which may
        // hold any bytes on Linux.
        bool bare = after_dashes || !utf8::is_valid(a);
        if (!bare) {
            if (a == "--version") return Version{};
            if (a == "--quit") return QuitRunningCopy{};
            if (a == "--") {
                after_dashes = true;
                continue;
            }
            if (a == "--open") {
                if (i + 1 >= args.size()) return refuse("--open needs a video file");
                if (bare_taken) return refuse("--open was given after a bare video path, only one video may open");
                // The next argument is taken as it stands, even if it begins with a dash: "--open
                // --quit" opens a file named "--quit". A second --open replaces the first.
                o.open = fs::path(args[++i]);
                open_given = true;
                continue;
            }
            if (a == "--screenshot-dir") {
                if (i + 1 >= args.size()) return refuse("--screenshot-dir needs a folder");
                screenshot_dir = fs::path(args[++i]);
                continue;
            }
            if (a == "--theme") {
                auto v = text(args, i + 1, "--theme", "a theme name");
                if (!v) return refuse(v.error());
                // Steps over the value, which the loop would otherwise read as a bare path.
                ++i;
                if (v.value() == "pearl") o.theme = ui::ThemeKind::Pearl;
                else if (v.value() == "graphite") o.theme = ui::ThemeKind::Graphite;
                else return refuse(fmt::format("unknown theme « {} », known themes: pearl, graphite", v.value()));
                continue;
            }
            if (a == "--script") {
                auto v = text(args, i + 1, "--script", "a scenario name");
                if (!v) return refuse(v.error());
                ++i;
                scenario = script::scenario_named(v.value());
                if (!scenario)
                    return refuse(fmt::format("unknown scenario « {} », known scenarios: {}", v.value(),
                                              script::known_names()));
                continue;
            }
            if (a == "--exit-after-first-frame") {
                o.exit_after_first_frame = true;
                continue;
            }
            // A lone "-" is refused here too. A file whose name starts with a dash can follow "--"
            // or be written "./-name".
            if (is_option_like(a))
                return refuse(fmt::format(
                    "unknown argument « {} », only --version, {}, {}, {}, {}, {} and {} are accepted, or a bare video path",
                    a, "--quit", "--exit-after-first-frame", "--script", "--screenshot-dir", "--open", "--theme"));
        }
        // Of several bare paths the first is kept and the others only give a warning, whereas
        // mixing a bare path with --open is refused in either order.
        if (bare_taken) {
            log::warn(kTarget, "ignoring the extra video path « {} », the first one is the one that opens", utf8::lossy(a));
        } else if (open_given) {
            return refuse("a bare video path and --open <video> were both given, only one video may open");
        } else {
            o.open = fs::path(a);
            bare_taken = true;
        }
    }

    // Checked once the loop is over, so these options may come in any order.
    if (scenario && script::needs_file(*scenario) && !o.open)
        return refuse(fmt::format("the scenario « {} » needs --open <video>", script::name(*scenario)));
    if (scenario && !screenshot_dir) return refuse("--script needs --screenshot-dir <folder>");
    if (screenshot_dir && !scenario) return refuse("--screenshot-dir is only meaningful with --script");
    if (scenario) o.script = script::Script::make(std::move(*screenshot_dir), *scenario);
    return Run{std::move(o)};
}

// From the folder /home/u, "./a//../b.mp4" becomes "/home/u/a/../b.mp4". The ".." stays because
// "a" may be a link, and dropping both parts would then name another file.
Result<fs::path, IoError> absolute_lexical(const fs::path& path) {
    const std::string& s = path.native();
    if (s.empty()) return err(IoError::general("cannot make an empty path absolute"));
    std::string whole = s;
    if (s[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return err(IoError::from_errno());
        std::string base = cwd;
        std::free(cwd);
        // On Linux getcwd can give a text without a leading slash when the current folder lies
        // outside the process's root; no absolute path can be built on that.
        if (base.empty() || base[0] != '/') return err(IoError::from_errno(ENOENT));
        whole = base + "/" + s;
    }
    std::string out;
    std::size_t pos = 0;
    while (pos <= whole.size()) {
        std::size_t slash = whole.find('/', pos);
        if (slash == std::string::npos) slash = whole.size();
        std::string_view part(whole.data() + pos, slash - pos);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        pos = slash + 1;
    }
    // No part is left for "/" or "/./", which both mean the root.
    return fs::path(out.empty() ? "/" : out);
}

// The path is made absolute because the running copy may have another current folder. Each failure
// falls back to the message that only shows the window, so the user still gets a response.
instance::Message hand_over_message(const std::optional<fs::path>& open) {
    if (!open) return instance::Message::show();
    auto abs = absolute_lexical(*open);
    if (!abs) {
        log::warn(kTarget, "the file to open has no absolute path ({}), the running copy is only woken",
                  abs.error().message());
        return instance::Message::show();
    }
    auto m = instance::Message::open(std::move(abs.value()));
    if (!instance::line(m)) {
        log::warn(kTarget, "the file to open cannot be handed over, the running copy is only woken");
        return instance::Message::show();
    }
    return m;
}

namespace {

// Up to `attempts` sends, `kSendPause` apart (the first at once); stops at a refusal of
// our own. The last result.
Result<void, IoError> send_repeatedly(const fs::path& data, const instance::Message& m, int attempts) {
    // Returned only when attempts is zero or less.
    Result<void, IoError> r = err(IoError::general("no attempt"));
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) sleep_steady(kSendPause);
        r = instance::signal(data, m);
        // A message refused as invalid would be refused again, so repeating it only costs time.
        // Ten failed attempts spend 9 x 300 ms = 2.7 s in pauses.
        if (r || instance::is_invalid_input(r.error())) break;
    }
    return r;
}

// The lock is looked at before the time, so it gets a last look after the final sleep, which is
// cut to what remains of kLockPoll. A state other than Held counts as released.
bool lock_still_held_after_poll(const fs::path& data) {
    const auto began = Clock::now();
    for (;;) {
        if (instance::lock_held(data) != instance::LockState::Held) return false;
        auto spent = Clock::now() - began;
        if (spent >= kLockPoll) return true;
        sleep_steady(std::min<Clock::duration>(kLockPollStep, kLockPoll - spent));
    }
}

// Needs the lock already taken: the clean-up would otherwise remove files that another copy is
// still writing. The guard then passes to the window, which holds it until its loop has ended.
int as_first_copy(RunOptions o, const fs::path& data, instance::Guard guard, Instant started) {
    // Only the first copy writes the journal: what a killed writer left beside it goes now,
    // and so do the partial outputs that ended runs could not remove beside the user's files.
    jobs::journal::Journal(data / jobs::journal::kFileName).remove_leftovers();
    ffmpeg::leftovers::sweep(data);
    return window(o.exit_after_first_frame, std::move(o.script), std::move(o.open), o.theme,
                  instance::first(std::move(guard)), started);
}

// Without a FirstCopy the window hears no messages from later copies. The leftovers are not
// touched either, as a copy that holds the lock may be using them.
int unguarded(RunOptions o, Instant started) {
    return window(o.exit_after_first_frame, std::move(o.script), std::move(o.open), o.theme, std::nullopt, started);
}

int hand_over(RunOptions o, const fs::path& data, Instant started) {
    auto m = hand_over_message(o.open);
    auto sent = send_repeatedly(data, m, kSendAttempts);
    if (sent) return 0;
    std::string why = sent.error().message();
    log::warn(kTarget, "the running copy could not be woken ({}), the lock is tried again", why);
    // The running copy may be on its way out: wait for its lock a while.
    const auto began = Clock::now();
    // The message is not sent again here. Either the lock comes free and this copy opens the file
    // itself, o being still whole, or it gives up after kLockPoll or a failed attempt at the lock.
    for (;;) {
        auto e = instance::enter(data);
        if (e.kind == instance::Entered::Kind::Acquired)
            return as_first_copy(std::move(o), data, std::move(*e.guard), started);
        auto spent = Clock::now() - began;
        if (e.kind == instance::Entered::Kind::Failed || spent >= kLockPoll) break;
        sleep_steady(std::min<Clock::duration>(kLockPollStep, kLockPoll - spent));
    }
    say(fmt::format("another copy is running but could not be woken ({})", why));
    return 1;
}

}  // namespace

int quit_exchange(const std::optional<fs::path>& data) {
    if (!data || instance::lock_held(*data) != instance::LockState::Held) return 4;
    auto sent = instance::signal(*data, instance::Message::quit());
    if (!sent) {
        log::warn(kInstanceTarget, "the running copy could not be asked to quit ({})", sent.error().message());
        // The repeated sends come on top of the first one, up to eleven in all.
        if (!instance::is_invalid_input(sent.error())) sent = send_repeatedly(*data, instance::Message::quit(), kSendAttempts);
        // A copy that let go of its lock in the meantime has quit, even if no message reached it;
        // the poll below then gives 0.
        if (!sent && instance::lock_held(*data) == instance::LockState::Held) {
            say(fmt::format("the running copy could not be asked to quit ({})", sent.error().message()));
            return 3;
        }
    }
    if (!lock_still_held_after_poll(*data)) return 0;
    say(fmt::format("the running copy did not quit within {} s", kLockPoll.count()));
    return 3;
}

int run(RunOptions o, Instant started) {
    // Tested before the data folder is asked for, which such a run does not need. The overload
    // below tests again for callers that bring their own folder.
    if (o.script || o.exit_after_first_frame) return unguarded(std::move(o), started);
    return run(std::move(o), paths::data_dir(), started);
}

int run(RunOptions o, const std::optional<fs::path>& data, Instant started) {
    if (o.script || o.exit_after_first_frame || !data) return unguarded(std::move(o), started);
    auto e = instance::enter(*data);
    switch (e.kind) {
    case instance::Entered::Kind::Acquired: return as_first_copy(std::move(o), *data, std::move(*e.guard), started);
    case instance::Entered::Kind::Held: return hand_over(std::move(o), *data, started);
    case instance::Entered::Kind::Failed: break;
    }
    // A lock that cannot be tried does not keep the user from working: the window opens without
    // it.
    log::warn(kTarget, "single-instance lock unavailable ({}), starting unguarded", e.error.message());
    return unguarded(std::move(o), started);
}

}  // namespace cw::app::start
