/*
 * Answers questions about a scenario from constant tables: its name, whether it needs a file and
 * which screenshots belong to it. The scenario's numeric value is the index or bit number, so the
 * tables must keep the order of the enum.
 */
#include "app/script/script.h"

namespace cw::app::script {

std::string_view name(Scenario s) { return kScenarioNames[static_cast<std::size_t>(s)]; }

std::optional<Scenario> scenario_named(std::string_view n) {
    for (std::size_t i = 0; i < kScenarioNames.size(); ++i)
        if (kScenarioNames[i] == n) return static_cast<Scenario>(i);
    return std::nullopt;
}

// With a mask of binary 1010, value 3 would give true and value 2 false.
bool needs_file(Scenario s) { return (kNeedsFileMask >> static_cast<unsigned>(s)) & 1u; }

namespace {

constexpr std::string_view kFull[] = {"01-empty.png",       "02-video-open.png", "03-playing.png", "04-chat.png",
                                      "05-action-card.png", "06-cut-file.png",   "07-settings.png", "08-about.png"};
constexpr std::string_view kRetry[] = {"09-retry-failed.png", "10-retry-created.png"};
constexpr std::string_view kOne[] = {"01-empty.png",    "02-video-open.png", "03-playing.png", "08-playing-10s.png",
                                     "04-subtitles.png", "04-chat.png",       "06-chat-seek.png", "07-compare.png",
                                     "", "05-settings.png"};

}  // namespace

std::span<const std::string_view> screenshots(Scenario s) {
    if (s == Scenario::Full) return kFull;
    if (s == Scenario::Retry) return kRetry;
    // Full and Retry have returned by now; any other scenario gets one entry, so value 3 gives
    // "08-playing-10s.png". The span points into a constant array and never dangles.
    return std::span<const std::string_view>(&kOne[static_cast<std::size_t>(s)], 1);
}

std::string known_names() {
    std::string out;
    for (auto n : kScenarioNames) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace cw::app::script
