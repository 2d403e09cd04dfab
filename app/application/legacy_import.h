// The running one-time import of the earlier edition's API keys on "legacy-keys" (a detached
// thread that answers once and then waits for the window's repaint), and the sender by which
// the first pass that finds no answer hands the thread that repaint.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/shell/shell.h"
#include "core/channel.h"
#include "core/legacy_keys.h"
#include "core/settings.h"

namespace cw::app {

// Asks the window for a frame; handed to a waiting thread once.
using Repaint = std::function<void()>;

// Sends the window's repaint once on the held sender and drops it.
void hand_over(std::optional<Sender<Repaint>>& sender, const ui::shell::Waker& waker);

struct LegacyKeys {
    Receiver<legacy_keys::Outcome> outcome;
    std::optional<Sender<Repaint>> context;

    // The import of the keys found in `dirs`, recorded against `settings`; none, and a warning,
    // when its thread does not start.
    static std::optional<LegacyKeys> start(const settings::Settings& settings,
                                           const std::vector<std::filesystem::path>& dirs);
    // The import's answer once there is one (an error when its thread ended without one); until
    // then the window's repaint is handed to the thread, once.
    std::optional<Recv<legacy_keys::Outcome>> take(const ui::shell::Waker& waker);
};

}  // namespace cw::app
