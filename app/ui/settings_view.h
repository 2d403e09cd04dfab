// The settings window: its tabs, its key store and its save status; drawn only while open.
// The tabs are filled in by the settings' own work; for now the window draws its heading.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "core/channel.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/update.h"

namespace cw::app::ui::settings_view {

namespace fs = std::filesystem;

enum class SettingsTab { General, Provider, Transcription, About };

enum class SaveStatus { None, Saving, Saved, SavedForSession, InvalidAddress, KeyStoreSilent, KeyNotSaved };

// The About tab's manual update check: the one running, and what its row shows.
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
};

struct SettingsView {
    AboutView about;
    bool open = false;
    SettingsTab tab = SettingsTab::General;
    SaveStatus save = SaveStatus::None;
    std::shared_ptr<secrets::SecretStore> store;
    std::optional<fs::path> settings_path;
    bool no_settings_file = false;
    std::optional<fs::path> legacy_file;  // the earlier edition's settings file
    std::optional<settings::Settings> edited;  // the copy the tabs edit

    // Back to the resting state; the About tab's check (running or answered) is kept.
    void close() {
        AboutView kept = std::move(about);
        *this = SettingsView{};
        about = std::move(kept);
    }
    // Refills the view from the settings (reading the stored key comes with the key's own work).
    void reload(const settings::Settings& s) { edited = s.clone(); }
    void show();
};

}  // namespace cw::app::ui::settings_view

namespace cw::app::ui {
using settings_view::SettingsView;
}
