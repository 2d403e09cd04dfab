/*
 * Chooses where the settings come from, trying the one-time import first and the settings file
 * second, and records whether they may be saved.
 */
#include "app/startup/startup.h"

#include "core/legacy.h"
#include "core/log.h"
#include "core/paths.h"

namespace cw::app {

Startup find_startup(const std::optional<fs::path>& config_dir, std::vector<fs::path> legacy_dirs) {
    Startup s;
    // Without a folder the defaults go out with no path to save to and no legacy folders.
    if (!config_dir) return s;
    fs::path path = *config_dir / settings::kFileName;
    if (auto imported = legacy::first_run(path, legacy_dirs)) {
        s.settings = std::move(*imported);
        s.settings_path = std::move(path);
    } else {
        auto loaded = settings::Settings::load(path);
        s.settings = std::move(loaded.settings);
        if (loaded.origin.kind == settings::LoadOrigin::Kind::NotKeptAside) {
            log::warn("Clipwright::app",
                      "settings {} could not be used nor set aside: defaults in memory, nothing saved during this session",
                      log::outside(path.native()));
            // settings_path stays absent, so that saving cannot overwrite a file that is still in
            // its place.
            s.settings_unusable = true;
        } else {
            s.settings_path = std::move(path);
        }
    }
    s.legacy_dirs = std::move(legacy_dirs);
    return s;
}

Startup find_startup() { return find_startup(paths::config_dir(), paths::legacy_dir_candidates()); }

}  // namespace cw::app
