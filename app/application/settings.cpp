// The settings window's frame in the pass and its owner's side: the actions it hands over
// carried out on the settings, the settings writer and the key store, the writer's replies
// turned into the window's notice, and the key writes refused while the window is closed.
#include <algorithm>

#include "app/application/app.h"
#include "app/ui/player_view/player_view.h"
#include "core/i18n.h"

namespace cw::app {

namespace shell = ui::shell;

void App::show_settings(shell::Frame& frame) {
    // The window works with numbers: 1 light, 2 dark, 0 anything else. carry_out maps them back,
    // so a stored "dark" becomes 2 here and "dark" again there, while an unknown word shows as 0.
    const int theme = settings.theme == "light" ? 1 : settings.theme == "dark" ? 2 : 0;
    auto action = settings_view->show([w = frame.waker] { w.repaint(); }, i18n::code_of(i18n::CURRENT.load()), theme);
    if (action) carry_out(std::move(*action), frame);
}

void App::carry_out(ui::settings_view::Action action, shell::Frame& frame) {
    using Action = ui::settings_view::Action;
    ui::SettingsView& v = *settings_view;
    if (std::holds_alternative<Action::Close>(action.what)) {
        v.close();
    } else if (auto* s = std::get_if<Action::Save>(&action.what)) {
        settings.ollama_base_url = std::move(s->ollama_base_url);
        settings.custom_base_url = std::move(s->custom_base_url);
        settings.whisper_model_name = std::move(s->whisper_model_name);
        settings.transcribe_language = std::move(s->transcribe_language);
        settings.cloud_transcribe_provider = std::move(s->cloud_transcribe_provider);
        settings.active_provider = std::string(s->active_provider);
        settings.provider_models = std::move(s->provider_models);
        // The writer gets a copy, since this object stays the live settings. The receiver is kept
        // until take_save_replies reads the outcome, and the repaint brings about a pass that
        // reads it.
        if (writer) save_replies.push_back(writer->send_reporting(settings.clone(), [w = frame.waker] { w.repaint(); }));
        if (secrets) {
            for (auto& w : ui::settings_view::write_keys(key_order, secrets, std::move(s->key_changes)))
                v.key_writes.push_back(std::move(w));
            drop_stale_key_refusals();
        }
        // Without a key store the changes go unsaved: their keys are wiped with the action.
        retarget_chat();
    } else if (auto* t = std::get_if<Action::Theme>(&action.what)) {
        settings.theme = t->code == 1 ? "light" : t->code == 2 ? "dark" : "auto";
        send_settings();
    } else if (auto* l = std::get_if<Action::Language>(&action.what)) {
        settings.language = std::string(l->code);
        i18n::set_language(settings.language);
        send_settings();
    } else if (auto* r = std::get_if<Action::ReopenLastVideo>(&action.what)) {
        settings.reopen_last_video = r->on;
        send_settings();
    } else if (auto* re = std::get_if<Action::Reimported>(&action.what)) {
        // Presets are set aside first because the next assignment replaces the whole object, and a
        // reimport must leave them as they are. Language, volume and the chat's target are also
        // held outside the settings, so they are applied again before the save.
        std::vector<settings::Preset> presets = std::move(settings.presets);
        settings = std::move(re->settings);
        settings.presets = std::move(presets);
        i18n::set_language(settings.language);
        main->player.set_volume(settings.volume);
        retarget_chat();
        send_settings();
    }
    frame.waker.repaint();
}

void App::take_save_replies() {
    using ui::settings_view::Notice;
    // A reply still Empty stays in the list for a later pass; an answered or disconnected one is
    // handled once and erased.
    std::erase_if(save_replies, [&](Receiver<bool>& reply) {
        Recv<bool> r = reply.try_recv();
        if (r.status == RecvStatus::Empty) return false;
        const bool stored = r.ok() && *r.value;
        // Null while the window is closed: the outcome then changes no notice, but a failure is
        // still raised below.
        std::optional<Notice>* notice =
            settings_view && settings_view->open ? &settings_view->notice : nullptr;
        if (stored) {
            // KeyNotSaved is left out here: a stored settings file does not undo a refused key, so
            // that notice stays. A failed save does replace it.
            if (notice && (*notice == Notice::Saving || *notice == Notice::Saved || *notice == Notice::SavedSessionOnly))
                *notice = Notice::Saved;
        } else {
            // The writing thread raises nothing for a batch in which every order asked for a
            // reply, so the failure is raised here.
            if (writer && writer->refusals) writer->refusals->raise();
            if (notice && (*notice == Notice::Saving || *notice == Notice::Saved ||
                           *notice == Notice::SavedSessionOnly || *notice == Notice::KeyNotSaved))
                *notice = Notice::SavedSessionOnly;
        }
        return true;
    });
}

void App::send_settings() {
    // Without a writer the change holds in memory only.
    if (writer) writer->send(settings.clone());
}

}  // namespace cw::app
