// The settings window: its tabs, its key store and its save status; drawn only while open.
// The tabs are filled in by the settings' own work; for now the window draws its heading.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/secrets.h"

namespace cw::app::ui::settings_view {

namespace fs = std::filesystem;

enum class SettingsTab { General, Provider, Transcription, About };

enum class SaveStatus { None, Saving, Saved, SavedForSession, InvalidAddress, KeyStoreSilent, KeyNotSaved };

struct SettingsView {
    bool open = false;
    SettingsTab tab = SettingsTab::General;
    SaveStatus save = SaveStatus::None;
    std::shared_ptr<secrets::SecretStore> store;
    std::optional<fs::path> settings_path;
    bool no_settings_file = false;
    std::optional<fs::path> legacy_file;  // the earlier edition's settings file

    void close() { *this = SettingsView{}; }
    void show();
};

}  // namespace cw::app::ui::settings_view

namespace cw::app::ui {
using settings_view::SettingsView;
}
