// The pass after its full-window state: the first-run page and what it answered, the
// assistant's findings on the position slider, the command log's events and the notices they
// raise, and the requests of the main window's views, the dispatch of a finished answer
// among them.
#include <variant>

#include <imgui.h>

#include "app/application/app.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/main_view/palette.h"
#include "app/ui/main_view/toast.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
namespace event = ui::log_view::event;
using Action = ui::onboarding_view::Action;

}  // namespace

void App::show_onboarding(shell::Frame& frame) {
    ui::OnboardingView& page = *onboarding;
    const shell::Waker waker = frame.waker;
    const bool testing = page.test.has_value();
    std::optional<ui::onboarding_view::Saved> waited = page.poll_test();
    // A running connection test is polled by drawing again every 100 ms; once poll_test has ended
    // it, no further pass is asked for.
    if (testing && page.test) waker.repaint_after(std::chrono::milliseconds(100));
    std::optional<Action> action = page.show([waker] { waker.repaint(); }, i18n::code_of(i18n::CURRENT.load()));
    // A finished test counts as a Save, but an action the user took in this same pass goes first.
    if (waited && !action) action = Action{Action::Save{std::move(*waited)}};
    if (action) take_onboarding_action(waker, std::move(*action));
}

// Example and Done close the page at once. Save first carries the provider, address, model and key
// into the settings and the key store, then lets the page decide whether it stays open.
void App::take_onboarding_action(const shell::Waker& waker, Action action) {
    ui::OnboardingView& page = *onboarding;
    auto close = [&] {
        // The reset clears the whole page, so the key store is held across it and put back for a
        // later opening.
        std::shared_ptr<secrets::SecretStore> store = page.store;
        page.reset();
        page.store = std::move(store);
        // The settings are sent only the first time the page closes; later closings change nothing
        // worth writing.
        if (!settings.onboarding_seen) {
            settings.onboarding_seen = true;
            send_settings();
        }
        waker.repaint();
    };
    if (auto* example = std::get_if<Action::Example>(&action.what)) {
        main->composer = std::move(example->text);
        close();
        return;
    }
    if (std::holds_alternative<Action::Done>(action.what)) {
        close();
        return;
    }
    // Only Save may be left at this point: std::get throws on another alternative, so a new kind
    // of action needs its own branch above.
    ui::onboarding_view::Saved& saved = std::get<Action::Save>(action.what).saved;
    settings.active_provider = std::string(saved.provider);
    // For other providers the stored custom address is kept, so switching away does not lose it.
    if (saved.provider == providers::catalog::kCustomId) settings.custom_base_url = std::move(saved.custom_base_url);
    // A blank model, spaces included, leaves the provider's earlier choice in place; otherwise the
    // new one replaces it.
    if (!utf8::trim(saved.model).empty()) settings.provider_models.insert_or_assign(settings.active_provider, saved.model);
    if (secrets && saved.key) {
        std::vector<ui::settings_view::KeyChange> change;
        change.emplace_back(saved.provider, std::move(saved.key));
        auto writes = ui::settings_view::write_keys(key_order, secrets, std::move(change));
        // One change was handed over, so the last write returned is the one to follow.
        if (!writes.empty()) key_write = std::move(writes.back());
        drop_stale_key_refusals();
    }
    // Without a key store the branch above is skipped and the key would stay here until the action
    // ends.
    saved.key.reset();
    retarget_chat();
    send_settings();
    page.saved();
    if (!page.open) close();
    else waker.repaint();
}

void App::show_findings(const shell::Waker& waker, bool just_opened,
                        const std::optional<ui::chat_view::VideoMeasures>& changed) {
    ui::PlayerView& player = main->player;
    // A newly opened video may have been measured before, so the chat is asked by path. Measures
    // that changed in this pass are applied afterwards and therefore win when both cases occur
    // together.
    if (just_opened && player.media) {
        if (const auto* measures = main->chat.measures_of(player.media->path)) {
            player.set_findings(measures->video, findings_of(*measures));
            waker.repaint();
        }
    }
    if (changed) {
        player.set_findings(changed->video, findings_of(*changed));
        waker.repaint();
    }
}

void App::take_log_events(const shell::Waker& waker, std::vector<ui::log_view::Event> chat_events,
                          std::optional<std::string> marker_notice) {
    bool any = false;
    auto take = [&](std::vector<ui::log_view::Event>& events) {
        // The exchange empties the caller's list before the loop, so an event is logged once and a
        // later pass cannot take it again.
        for (ui::log_view::Event& e : std::exchange(events, {})) {
            any = true;
            log->push(e);
            if (auto text = ui::toast::of_event(e)) notify(std::move(*text));
        }
    };
    // Card events go into the log ahead of the chat's own events from the same pass.
    std::vector<ui::log_view::Event> card_events = main->chat.take_card_events();
    take(card_events);
    take(chat_events);
    if (any) waker.repaint();
    if (marker_notice) notify(std::move(*marker_notice));
    // A notice raised under a full-window page would spend its time hidden: it waits for the page.
    if (pages_closed())
        if (auto notice = std::exchange(sound_notice, std::nullopt)) notify(std::move(*notice));
}

void App::palette_step(const shell::Waker& waker) {
    if (!palette.open) return;
    if (auto action = ui::palette::step(palette)) run_app_action(waker, *action);
}

void App::draw_toast(const shell::Waker& waker) {
    const Instant now = monotonic();
    const bool hidden = !pages_closed();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ui::toast::draw(toast, vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), theme_kind(), now, hidden);
    // A visible toast needs one more pass when it runs out, or it could stay on an idle window.
    // With 1.8 s left, the repaint is asked for in 1.8 s.
    if (!hidden && toast) waker.repaint_after(toast->until - now);
}

void App::view_requests(shell::Frame& frame) {
    const shell::Waker waker = frame.waker;
    // Each request is cleared as it is read, so the next pass does not repeat it.
    if (auto file = std::exchange(main->files.open_request, std::nullopt)) open(waker, std::move(*file));
    if (std::exchange(main->files.pick_folder, false)) pick_browse_folder(waker);
    take_dropped(frame);
    if (preview) {
        // No answer is dispatched while a preview plays, because the player then shows the render
        // and not the working video. A waiting answer ends the preview first and is dispatched in
        // a later pass, once no preview is left.
        if (main->chat.answer_waiting()) leave_preview(waker);
    } else if (dispatch(waker)) {
        waker.repaint();
    }
    if (chat_actions) {
        // The count goes back to zero as it is taken, so three refusals since the last pass give
        // one notice that says 3.
        if (const auto refused = std::exchange(chat_actions->refused_for_video, 0); refused > 0)
            notify(i18n::tf("Chat.ActionsRefused", {std::to_string(refused)}));
    }
}

}  // namespace cw::app
