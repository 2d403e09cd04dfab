/*
 * Converts scenarios to names and back by position in kScenarioNames, whose order must therefore
 * follow the numeric values of Scenario; the same value selects a scenario's bit in
 * kNeedsFileMask.
 */
#include "app/script.h"

namespace cw::app::script {

std::string_view name(Scenario s) { return kScenarioNames[static_cast<std::size_t>(s)]; }

std::optional<Scenario> scenario_named(std::string_view n) {
    for (std::size_t i = 0; i < kScenarioNames.size(); ++i)
        if (kScenarioNames[i] == n) return static_cast<Scenario>(i);
    return std::nullopt;
}

bool needs_file(Scenario s) { return (kNeedsFileMask >> static_cast<unsigned>(s)) & 1u; }

std::string known_names() {
    std::string out;
    for (auto n : kScenarioNames) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace cw::app::script
