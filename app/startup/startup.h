// What the window's set-up found for the settings: imported once from the earlier edition,
// loaded from the settings file, or the defaults; handed to the application by value.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/settings.h"

namespace cw::app {

namespace fs = std::filesystem;

struct Startup {
    settings::Settings settings;
    std::optional<fs::path> settings_path;  // absent: nothing is saved in this run
    std::vector<fs::path> legacy_dirs;      // the earlier edition's folders, for its API keys
    bool settings_unusable = false;         // the file could neither be used nor set aside
};

// The settings of a settings folder (none: defaults, nothing saved) and the earlier
// edition's candidate folders.
Startup find_startup(const std::optional<fs::path>& config_dir, std::vector<fs::path> legacy_dirs);
// The same for this process's folders.
Startup find_startup();

}  // namespace cw::app
