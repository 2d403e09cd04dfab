#include "support/workers.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/wait.h"

namespace cw::test {

namespace {

// As the kernel keeps them: at most 15 bytes ("onboarding-check" is cut).
constexpr std::array<std::string_view, 6> kNames = {"player-open",   "player-feed", "cwr-markers",
                                                    "ffmpeg-locate", "legacy-keys", "onboarding-chec"};

bool any_running() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        for (std::string_view n : kNames)
            if (name == n) return true;
    }
    return false;
}

}  // namespace

bool quiet_workers() { return wait_until([] { return !any_running(); }, kPatience, std::chrono::milliseconds(5)); }

}  // namespace cw::test
