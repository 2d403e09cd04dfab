// The pass after its full-window state, on the application object in this process: the cards'
// log events reach the log and the notice, only the last event's notice stays; the first-run
// page's answers change the settings as the page asked.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/kit/kit.h"
#include "core/files.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/wait.h"
#include <fstream>

using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
namespace fs = std::filesystem;
namespace event = cw::app::ui::log_view::event;
namespace onboarding_view = cw::app::ui::onboarding_view;

// A failed job, then a finished one, in one frame: both lines in the log, one notice, the
// finished one's.
TEST(AppTail, TwoEventsInOneFrameLeaveTheLastNotice) {
    AppHome home;
    FrameRig rig;
    auto app = cw::test::main_screen_app();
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
    auto app = cw::test::main_screen_app();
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
    auto app = cw::test::main_screen_app();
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
    auto app = cw::test::main_screen_app();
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

// A card's save-elsewhere folder through a stand-in zenity on PATH answering a real folder:
// the output moves there and the card is checked again (here it knows no ffmpeg: it says so);
// a second request while the picker is open does nothing; a folder for a dismissed card only
// logs.
TEST(AppTail, SaveElsewhereMovesTheOutput) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    const fs::path bin = home.dir / "bin", folder = home.dir / "elsewhere", runs = home.dir / "zenity-runs";
    fs::create_directories(bin);
    fs::create_directories(folder);
    {
        std::ofstream z(bin / "zenity");
        z << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 0.3\nprintf '%s\\n' '" << folder.string()
          << "'\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    cw::test::EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
    auto app = cw::test::main_screen_app();
    if (cw::files::picker_availability() == cw::files::PickerAvailability::No)
        CW_SKIP() << "an earlier test of this process found no picker";
    auto card = std::make_unique<cw::app::ui::ActionCard>();
    card->id = 4242;
    card->work = cw::app::ui::action_card::work::Ffmpeg{};
    card->request.output = home.dir / "out.mp4";
    card->request.action.output = "out.mp4";
    app->main->chat.cards.push_back({std::move(card), 0});
    app->main->chat.outbox.save_elsewhere = 4242;
    rig.frame(*app);
    ASSERT_TRUE(app->save_folder_picked);
    app->main->chat.outbox.save_elsewhere = 4242;  // pressed again while the picker is open
    rig.frame(*app);
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return !app->save_folder_picked;
    }));
    const auto& c = *app->main->chat.cards.front().card;
    EXPECT_EQ(c.request.output, fs::canonical(folder) / "out.mp4");
    ASSERT_TRUE(std::holds_alternative<cw::app::ui::action_card::phase::Blocked>(c.phase));
    EXPECT_EQ(std::get<cw::app::ui::action_card::phase::Blocked>(c.phase).text, cw::i18n::Text::of("Card.NoFfmpeg"));
    std::ifstream in(runs);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    EXPECT_EQ(n, 1u) << "one dialog";

    app->main->chat.outbox.save_elsewhere = 7;  // a card that is gone by the answer
    rig.frame(*app);
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return !app->save_folder_picked;
    }));
    EXPECT_TRUE(logs.has(cw::log::Level::Info, "Clipwright::app", "chat: the card a folder was chosen for is gone"));
}

// The automatic check's answers: a newer release shows the banner and records today; a 404
// records today alone; another failure changes nothing.
TEST(AppTail, UpdateAnswersReachTheBannerAndTheSettings) {
    AppHome home;
    FrameRig rig;
    auto app = cw::test::main_screen_app();
    auto [tx, rx] = cw::make_channel<cw::update::CheckResult>();
    app->start_update_check();  // its first request waits ten seconds: the test ends before
    ASSERT_TRUE(app->update_check);
    app->update_check->answers = std::move(rx);
    tx.send(cw::update::CheckResult(cw::err(cw::update::Failure::timeout())));
    rig.frame(*app);
    EXPECT_FALSE(app->settings.update_last_checked);
    EXPECT_FALSE(app->banner.announcement);
    tx.send(cw::update::CheckResult(cw::err(cw::update::Failure::no_release())));
    rig.frame(*app);
    ASSERT_TRUE(app->settings.update_last_checked);
    EXPECT_EQ(app->settings.update_last_checked->size(), 10u);
    EXPECT_FALSE(app->banner.announcement);
    cw::update::Release release;
    release.latest_version = "2.1.0";
    release.update_available = true;
    tx.send(cw::update::CheckResult(std::move(release)));
    rig.frame(*app);
    ASSERT_TRUE(app->banner.announcement);
    EXPECT_EQ(app->banner.announcement->version, "2.1.0");
}

// The player's notice that videos play without sound, raised in the frame in which the header
// opens the settings page, waits for the page and is then shown once; its marker notice is
// shown at once.
TEST(AppTail, ThePlayersSoundNoticeWaitsForThePage) {
    AppHome home;
    FrameRig rig;
    auto app = cw::test::main_screen_app();
    const std::string said(cw::i18n::text_at(cw::i18n::CURRENT.load(), "Player.NoSoundOutput"));
    const std::string refused(cw::i18n::text_at(cw::i18n::CURRENT.load(), "Markers.EndBeforeStart"));
    app->main->player.outbox.marker_notice = refused;
    rig.frame(*app);
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, refused);
    app->toast.reset();

    app->main->player.outbox.sound_notice = said;
    app->main->settings_requested = true;
    rig.frame(*app);
    ASSERT_TRUE(app->settings_view && app->settings_view->open);
    EXPECT_FALSE(app->toast) << "hidden under the page";
    app->settings_view->open = false;
    rig.frame(*app);
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, said);
    app->toast.reset();
    rig.frame(*app);
    EXPECT_FALSE(app->toast) << "shown once";
}

// A comparison the chat asks for: with no video open the player's refusal becomes the notice;
// with real media open the probe runs and the comparison opens, with no notice.
TEST(AppTail, ComparisonRequestOpensOrGivesTheRefusal) {
    AppHome home;
    FrameRig rig;
    auto app = cw::test::main_screen_app();
    const fs::path source = cw::test::make_clip(home.dir.path(), "source.mp4", {.seconds = 1, .audio = false});
    const fs::path result = cw::test::make_clip(home.dir.path(), "result.mp4", {.seconds = 1, .audio = false});
    auto& chat = app->main->chat;
    auto& player = app->main->player;

    chat.outbox.compare_request = std::pair{result, std::string("-c copy")};
    rig.frame(*app);
    EXPECT_FALSE(chat.outbox.compare_request) << "taken";
    EXPECT_FALSE(player.outbox.compare_notice) << "shown, not left";
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, cw::i18n::tf("Compare.CannotOpen", {cw::i18n::text_at(cw::i18n::CURRENT.load(),
                                                                                          "Compare.NoVideo")}));

    app->toast.reset();
    player.media.emplace();
    player.media->path = source;
    player.media->ffmpeg = cw::test::ffmpeg_path();
    player.media->picture_size = cw::app::ui::player_view::Size{320, 240};
    player.media->controller.player.state = cw::player::player::Paused{};
    player.tools = cw::ffmpeg::locate::Tools{cw::test::ffmpeg_path(), cw::test::ffprobe_path(), "test"};
    chat.outbox.compare_request = std::pair{result, std::string("-c copy")};
    rig.frame(*app);
    EXPECT_FALSE(chat.outbox.compare_request);
    EXPECT_TRUE(player.comparing || player.comparison) << "the probe runs";
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return player.comparison.has_value() || player.outbox.compare_notice || app->toast;
    }));
    EXPECT_TRUE(player.comparison);
    EXPECT_FALSE(app->toast) << app->toast->text;
}
