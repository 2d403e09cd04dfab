#include "support/workers.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/wait.h"

namespace cw::test {

namespace {

constexpr std::array<std::string_view, 20> kNames = {
    "player-open",       "player-feed",        "cwr-markers",       "ffmpeg-locate",    "file-picker",
    "cwr-hw-probe",      "legacy-keys",        "onboarding-check",  "cwr-undo",         "cwr-compare-probe",
    "settings-key-read", "settings-key-write", "settings-reimport", "cwr-asked-folder", "cwr-open-check",
    "cwr-restore-check", "cwr-history-load",   "cwr-compare-seek",  "player-subtitles", "cwr-drop-read"};

// Waited for only before the statics go: a history writer lives as long as its chat view and
// finishes its queue on its own once that view drops it; a glyph atlas being built ends with its
// build, which a test that drew a frame may have started.
constexpr std::array<std::string_view, 2> kAtExitNames = {"cwr-history", "cwr-glyph-atlas"};

// The kernel keeps 15 bytes of a thread's name.
bool named(std::string_view comm, std::string_view name) { return comm == name.substr(0, 15); }

// Whether some thread of this process has a name that `wanted` takes.
template <typename F>
bool any_thread(F wanted) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (wanted(name)) return true;
    }
    return false;
}

bool any_running(bool at_exit) {
    return any_thread([at_exit](std::string_view name) {
        for (std::string_view n : kNames)
            if (named(name, n)) return true;
        if (at_exit)
            for (std::string_view n : kAtExitNames)
                if (named(name, n)) return true;
        return false;
    });
}

}  // namespace

bool quiet_workers_named(std::string_view name) {
    return wait_until([name] { return !any_thread([name](std::string_view n) { return named(n, name); }); }, kPatience,
                      std::chrono::milliseconds(5));
}

bool quiet_workers() { return wait_until([] { return !any_running(false); }, kPatience, std::chrono::milliseconds(5)); }

bool quiet_workers_at_exit() {
    return wait_until([] { return !any_running(true); }, kPatience, std::chrono::milliseconds(5));
}

}  // namespace cw::test
