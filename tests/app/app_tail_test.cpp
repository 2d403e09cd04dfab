// The pass after its full-window state, on the application object in this process: the cards'
// log events reach the log and the notice, only the last event's notice stays; the first-run
// page's answers change the settings as the page asked.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "app/ui/action_card.h"
#include "app/ui/chat_view.h"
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
