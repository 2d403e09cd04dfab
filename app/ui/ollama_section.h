// The local Ollama section under the AI provider card: the local-Ollama job (check, install,
// start, pull), its progress and last note, and the install confirmation. The window keeps it
// across openings, so a running job goes on while the window is closed.
// For now it holds what the window's frame asks of it; the section's own work fills in the
// job, its card and its buttons.
#pragma once

#include <string>

#include "app/ui/confirm.h"

namespace cw::app::ui::settings_view {

struct Ollama {
    Confirm confirm_install;  // armed by the section's Install button

    // The last note is a failure (the card then shows its text and the tab grows).
    bool failed() const { return false; }
    // Takes the job's news; called every frame the window is open.
    void poll_job() {}
    // The user confirmed the installation: starts the installation job with the address and the
    // model to pull, unless a job is running.
    void start_install(std::string /*address*/, std::string /*model*/) {}
};

}  // namespace cw::app::ui::settings_view
