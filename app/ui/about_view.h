// The About tab's state: the manual update check that runs (its answer and task) and what its
// row shows. The window keeps it across openings, so a check that runs goes on while the
// window is closed. For now it holds the check and what the window's frame asks of it; the
// tab's own work fills in starting the check, settling its answer and the page's layout.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "core/channel.h"
#include "core/runtime.h"
#include "core/update.h"

namespace cw::app::ui::settings_view {

namespace about_view {
struct Pending {
    Receiver<update::CheckResult> answer;
    std::optional<runtime::Task<std::monostate>> task;  // dropping it cancels the check
};
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
    update::Announcement announcement;
};
struct Failed {};
using Check = std::variant<Idle, Checking, UpToDate, Available, Failed>;
}  // namespace about_view

struct AboutView {
    std::optional<about_view::Pending> pending;
    about_view::Check check = about_view::Idle{};

    // A manual update check is running.
    bool checking() const { return pending.has_value(); }
    // Forgets the last check's result (the tab shows no verdict until the next check).
    void clear_result() { check = about_view::Idle{}; }
    // The heights of the tab's three blocks for the version text at this width.
    std::array<float, 3> layout(float /*width*/) const { return {0, 0, 0}; }
};

}  // namespace cw::app::ui::settings_view
