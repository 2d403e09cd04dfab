// The pass after its full-window state, on the application object in this process: the cards'
// log events reach the log and the notice, only the last event's notice stays; the first-run
// page's answers change the settings as the page asked.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "app/ui/action_card.h"
#include "app/ui/chat_view.h"
#include "app/ui/kit.h"
#include "core/i18n.h"

using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
namespace event = cw::app::ui::log_view::event;
namespace onboarding_view = cw::app::ui::onboarding_view;

namespace {

std::unique_ptr<App> make_app() {
    cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
    s.settings.last_video.reset();
    s.settings.onboarding_seen = true;
    return App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
}

}  // namespace

// A failed job, then a finished one, in one frame: both lines in the log, one notice, the
// finished one's.
TEST(AppTail, TwoEventsInOneFrameLeaveTheLastNotice) {
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    auto card = std::make_unique<cw::app::ui::ActionCard>();
    card->events.push_back(event::Failed{"the encoder stopped", {}});
    card->events.push_back(event::Finished{std::chrono::seconds(3), "clip-cut.mp4"});
    app->main->chat.cards.push_back({std::move(card), 0});
    rig.frame(*app);
    EXPECT_TRUE(app->main->chat.cards.front().card->events.empty()) << "taken";
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, cw::i18n::tf("Toast.Created", {"clip-cut.mp4"}));
    ASSERT_EQ(app->log->lines.size(), 2u);
    EXPECT_GE(app->log->errors, 1u);
}

// The first-run page's answers: an example fills the composer and closes the page, marking it
// seen once; a save for a keyless provider with an empty model changes the provider alone and
// starts no key write.
TEST(AppTail, FirstRunPageAnswers) {
    AppHome home;
    auto app = make_app();
    app->settings.onboarding_seen = false;
    app->onboarding->begin({}, "http://127.0.0.1:11434", "ollama");
    onboarding_view::Saved saved;
    saved.provider = "ollama";
    saved.model = "  ";
    const auto models = app->settings.provider_models;
    app->take_onboarding_action({}, onboarding_view::Action{onboarding_view::Action::Save{std::move(saved)}});
    EXPECT_EQ(app->settings.active_provider, "ollama");
    EXPECT_EQ(app->settings.provider_models, models) << "a blank model changes no entry";
    EXPECT_FALSE(app->key_write);
    EXPECT_TRUE(app->onboarding->open) << "on to the examples";
    ASSERT_TRUE(app->main->chat.target && app->main->chat.target->spec);
    EXPECT_EQ(app->main->chat.target->spec->id, "ollama") << "the chat follows";

    app->take_onboarding_action({}, onboarding_view::Action{onboarding_view::Action::Example{"cut the first minute"}});
    EXPECT_EQ(app->main->composer, "cut the first minute");
    EXPECT_FALSE(app->onboarding->open);
    EXPECT_TRUE(app->settings.onboarding_seen);
    EXPECT_EQ(app->onboarding->store, app->secrets) << "the fresh page keeps the key store";
}

// Escape with the palette open over the log window closes the palette alone; the next Escape
// closes the log window.
TEST(AppTail, EscapeClosesThePaletteBeforeTheLogWindow) {
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    rig.frame(*app);
    app->log->open = true;
    app->palette.open = true;
    auto escape = [&] {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        rig.keys.record(e);
    };
    // A frame as the window's hook makes it: the kit reads the same key log.
    auto frame = [&] {
        ImGui::SetCurrentContext(rig.context);
        ImGui::NewFrame();
        cw::app::ui::shell::Frame f{rig.keys, rig.info, {}, std::chrono::steady_clock::now(), std::nullopt, rig.commands};
        cw::app::ui::kit::begin_frame(&rig.keys);
        app->logic(f);
        app->ui(f);
        cw::app::ui::kit::end_frame();
        ImGui::Render();
        rig.keys.clear();
    };
    escape();
    frame();
    EXPECT_FALSE(app->palette.open);
    EXPECT_TRUE(app->log->open) << "the palette took the Escape";
    escape();
    frame();
    EXPECT_FALSE(app->log->open);
}

// Settings imported again with a volume above 100: the player plays at 100.
TEST(AppTail, ReimportedVolumeIsCapped) {
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    cw::settings::Settings again;
    again.volume = 150;
    app->open_settings_at(cw::app::ui::settings_view::Tab::General);
    cw::app::ui::shell::WindowInfo info;
    std::vector<cw::app::ui::shell::WindowCommand> commands;
    cw::app::ui::shell::Frame f{rig.keys, info, {}, std::chrono::steady_clock::now(), std::nullopt, commands};
    using Action = cw::app::ui::settings_view::Action;
    app->carry_out(Action{Action::Reimported{again}}, f);
    EXPECT_EQ(app->main->player.volume, 100);
}
