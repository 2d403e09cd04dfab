// The automatic update check: its task on the shared runtime, its answers, and the date of
// the last answered check, shared with the task, which looks again every 15 minutes and asks
// the maker's service only while the last check was not today.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/ui/shell/shell.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "core/update.h"

namespace cw::app {

struct UpdateCheck {
    struct LastChecked {
        std::mutex mu;
        std::optional<std::string> date;  // local "%Y-%m-%d"
    };
    runtime::Task<std::monostate> task;
    Receiver<update::CheckResult> answers;
    std::shared_ptr<LastChecked> last_checked;

    // The check begun ten seconds from now (sooner for the tests' local service), the day of
    // `stored` (the settings' last check) counted as checked; none, and a warning, when its task
    // does not start. Each answer wakes the window.
    static std::optional<UpdateCheck> start(const std::optional<std::string>& stored, ui::shell::Waker waker);
    // Today counted as checked: the About tab's manual check answered.
    void checked_today();
};

// Today's local date, "%Y-%m-%d".
std::string local_date_today();

}  // namespace cw::app
