// The operations that program commands share with the pass: opening the settings window at a
// tab and pointing the chat at the provider and model the settings name.
#include "app/app.h"
#include "app/ui/chat_view.h"
#include "core/legacy.h"

namespace cw::app {

void App::open_settings_at(ui::settings_view::Tab tab) {
    if (!settings_view) return;
    ui::SettingsView& v = *settings_view;
    v.key_store = secrets;
    v.reload([w = waker] { w.repaint(); }, settings);
    v.tab = tab;
    v.settings_path = writer ? settings_path : std::nullopt;
    v.run_only = !v.settings_path;
    v.legacy_path = legacy::legacy_file(legacy_dirs);
    if (tab == ui::settings_view::Tab::About && !v.about.checking()) v.about.clear_result();
}

void App::retarget_chat() {
    ui::ChatView& chat = main->chat;
    chat.target = ui::chat_view::Target::from_settings(settings);
    if (secrets) chat.target->keys = secrets;
}

}  // namespace cw::app
