// The operations that program commands share with the pass: opening the settings window at a
// tab and pointing the chat at the provider and model the settings name.
#include "app/app.h"
#include "app/ui/chat_view.h"
#include "core/legacy.h"

namespace cw::app {

void App::open_settings_at(ui::settings_view::SettingsTab tab) {
    if (!settings_view) return;
    ui::SettingsView& v = *settings_view;
    v.store = secrets;
    v.reload(settings);
    v.tab = tab;
    if (tab == ui::settings_view::SettingsTab::About && !v.about.pending) v.about.check = ui::settings_view::about_view::Idle{};
    v.settings_path = settings_path;
    v.no_settings_file = !settings_path;
    v.legacy_file = legacy::legacy_file(legacy_dirs);
    v.open = true;
}

void App::retarget_chat() {
    ui::ChatView& chat = main->chat;
    chat.target = ui::chat_view::Target::from_settings(settings);
    if (secrets) chat.target->keys = secrets;
}

}  // namespace cw::app
