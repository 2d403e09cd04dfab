// The per-frame pass's first steps on the application object in this process: the FFmpeg
// search and its folder, the file browser's folder, the subtitle picker's answer, the sound
// output, the theme (with a stand-in desktop portal on a private bus), the settings window
// asked for without a click, and the chat's target.
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "support/fake_settings_portal.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/wait.h"

using cw::app::App;
using cw::app::ui::ThemeKind;
using cw::test::AppHome;
using cw::test::FrameRig;
using cw::test::startup_with;
namespace fs = std::filesystem;
namespace picker = cw::app::platform::picker;
namespace audio = cw::app::platform::audio;

namespace {

constexpr const char* kTarget = "Clipwright::app";

cw::app::Startup plain_startup() {
    cw::app::Startup s = startup_with(std::nullopt, true);
    s.settings.last_video.reset();
    return s;
}

std::unique_ptr<App> make_app(cw::app::Startup s = plain_startup()) {
    return App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
}

// A picker's answer, already given.
cw::app::PathAnswer answered(picker::PickAnswer a) {
    auto [tx, rx] = cw::make_channel<picker::PickAnswer>();
    tx.send(std::move(a));
    return std::move(rx);
}

std::string text(const char* key) { return std::string(cw::i18n::text_at(cw::i18n::CURRENT.load(), key)); }

// Sound output that never opens: lost from the start.
std::pair<audio::OutputThread, audio::ClockReceiver> lost_output(std::optional<cw::Receiver<audio::Signal>>) {
    return audio::OutputThread::spawn_keeping(
        [] { return cw::Result<audio::AudioOutput, std::string>(cw::err(std::string("no card"))); });
}

}  // namespace

// The first pass searches for ffmpeg once; a folder the user picks is searched alone with its
// own failure text, unless a download runs; a cancelled picker changes nothing.
TEST(AppPass, FfmpegSearchAndItsFolder) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    auto app = make_app();
    auto& setup = app->main->player.ffmpeg_setup;
    rig.frame(*app);
    EXPECT_FALSE(app->ffmpeg_search_pending);
    ASSERT_TRUE(setup.search);
    EXPECT_EQ(setup.search->folder, std::nullopt);
    EXPECT_EQ(setup.search->failure, std::nullopt);
    rig.frame(*app);
    EXPECT_TRUE(setup.queued.empty()) << "the first search starts once";
    // The system's ffmpeg is found.
    auto first = setup.search->answer.recv_timeout(cw::test::kPatience);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value->has_value());
    setup.search.reset();

    const fs::path empty = home.dir / "no-ffmpeg";
    fs::create_directories(empty);
    app->ffmpeg_folder_picked = answered(picker::Cancelled{});
    rig.frame(*app);
    EXPECT_FALSE(app->ffmpeg_folder_picked);
    EXPECT_FALSE(setup.search);

    setup.download.emplace(cw::make_channel<cw::Result<cw::ffmpeg::download::Installed,
                                                        cw::ffmpeg::download::DownloadError>>().receiver,
                           std::stop_source{});
    app->ffmpeg_folder_picked = answered(picker::Chosen{empty});
    rig.frame(*app);
    EXPECT_FALSE(setup.search);
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget,
                         "the folder " + empty.string() + " is ignored: ffmpeg is being downloaded"));

    setup.download.reset();
    app->ffmpeg_folder_picked = answered(picker::Chosen{empty});
    rig.frame(*app);
    if (setup.search) {
        EXPECT_EQ(setup.search->folder, empty);
        EXPECT_EQ(setup.search->failure, cw::i18n::Text::of("FfmpegSetup.NotInFolder"));
        auto none = setup.search->answer.recv_timeout(cw::test::kPatience);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value->has_value()) << "nothing in that folder";
    } else {
        // The player polls the setup later in the same pass: a quick search is answered there.
        EXPECT_EQ(setup.failure, cw::i18n::Text::of("FfmpegSetup.NotInFolder"));
        EXPECT_TRUE(setup.no_auto_download);
    }
}

// The file browser lists the remembered folder first (or the videos folder, or home), and a
// picked folder next.
TEST(AppPass, FileBrowserFolder) {
    AppHome home;
    FrameRig rig;
    const fs::path remembered = home.dir / "films", picked = home.dir / "elsewhere";
    fs::create_directories(remembered);
    fs::create_directories(picked);
    cw::app::Startup s = plain_startup();
    s.settings.last_browsed_path = remembered;
    auto app = make_app(std::move(s));
    // Listings answer from their workers; each frame's pass takes what has arrived.
    auto listed = [&](FrameRig& r, cw::app::App& a, const fs::path& want) {
        return cw::test::wait_until([&] {
            r.frame(a);
            return a.main->files.folder == want && !a.main->files.pending;
        });
    };
    rig.frame(*app);
    EXPECT_FALSE(app->browse_folder_pending);
    EXPECT_TRUE(listed(rig, *app, remembered));
    app->browse_folder_picked = answered(picker::Cancelled{});
    rig.frame(*app);
    EXPECT_FALSE(app->main->files.pending) << "nothing listed for a cancelled pick";
    app->browse_folder_picked = answered(picker::PickFailed{"no portal"});
    rig.frame(*app);
    EXPECT_FALSE(app->main->files.pending);
    EXPECT_EQ(app->main->files.folder, remembered);
    app->browse_folder_picked = answered(picker::Chosen{picked});
    rig.frame(*app);
    EXPECT_FALSE(app->browse_folder_picked);
    EXPECT_TRUE(listed(rig, *app, picked));

    AppHome other;
    auto gone = make_app([&] {
        cw::app::Startup g = plain_startup();
        g.settings.last_browsed_path = other.dir / "gone";
        return g;
    }());
    FrameRig rig2;
    EXPECT_TRUE(listed(rig2, *gone, other.dir.path())) << "no videos folder here: home";
}

// A picked subtitle file joins the open media's tracks; one that is not a subtitle file says
// so only while a media is open and no preview plays.
TEST(AppPass, SubtitlePickerAnswer) {
    struct Case {
        const char* name;
        bool media, preview;
        const char* file;
        bool track, notice;
    } cases[] = {
        {"no media", false, false, "notes.txt", false, false},
        {"media", true, false, "notes.txt", false, true},
        {"during a preview", true, true, "notes.txt", false, false},
        {"a subtitle file", true, false, "clip.srt", true, false},
    };
    for (const auto& c : cases) {
        AppHome home;
        FrameRig rig;
        auto app = make_app();
        auto& player = app->main->player;
        if (c.media) {
            player.media.emplace();
            player.media->path = home.dir / "clip.mp4";
        }
        player.previewing = c.preview;
        // A real subtitle file: a read that fails would take the track's selection back.
        std::ofstream(home.dir / "clip.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
        app->subtitle_picked = answered(picker::Chosen{home.dir / c.file});
        rig.frame(*app);
        EXPECT_FALSE(app->subtitle_picked) << c.name;
        EXPECT_EQ(c.media && player.media->tracks.selected_subtitle.has_value(), c.track) << c.name;
        EXPECT_EQ(app->toast.has_value(), c.notice) << c.name;
        if (c.notice) { EXPECT_EQ(app->toast->text, text("Player.SubtitleUnsupported")) << c.name; }
    }
}

// A lost or absent sound output is replaced once, by the next pass; an attached one never.
TEST(AppPass, SoundOutputIsReplacedWhenLost) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    const std::string line = "the sound output is lost or absent: opening a new one";
    // The player found its output gone at an open: it let the output go and asks for a new one.
    auto app = make_app();
    rig.frame(*app);
    app->main->player.sound = cw::app::ui::player_view::SoundReady{};
    app->main->player.sound_renewed = true;
    ASSERT_TRUE(app->main->player.wants_sound());
    for (int i = 0; i < 3; ++i) rig.frame(*app);
    EXPECT_EQ(logs.count(line), 1u);
    EXPECT_FALSE(app->main->player.wants_sound());
    // The new output went to the player: its answer awaited, or already taken.
    const auto* ready = std::get_if<cw::app::ui::player_view::SoundReady>(&app->main->player.sound);
    EXPECT_TRUE(std::holds_alternative<cw::app::ui::player_view::SoundWaiting>(app->main->player.sound) ||
                (ready && ready->output));

    // An output whose device never opened: opening a file asks for a new one.
    logs.clear();
    const fs::path video = home.dir / "clip.mp4";
    std::ofstream(video) << "bytes";
    auto lost = make_app();
    lost->open_output = lost_output;
    lost->open_sound();
    ASSERT_TRUE(cw::test::wait_until([&] { return lost->sound->is_lost(); }));
    lost->open({}, video);
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*lost);
        return logs.count(line) == 1;
    }));
    EXPECT_FALSE(lost->new_sound_wanted);

    // With the player's sound attached, opening files never replaces the output.
    logs.clear();
    lost->main->player.sound = cw::app::ui::player_view::SoundReady{cw::player::audio_pipe::audio_output().second};
    lost->open({}, video);
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*lost);
        return !lost->open_check;
    }));
    for (int i = 0; i < 3; ++i) rig.frame(*lost);
    EXPECT_EQ(logs.count(line), 0u);
}

// The theme: `--theme`, then the settings' word, then the desktop's preference for "auto"
// (and any other word), read from a stand-in portal on a private bus.
TEST(AppPass, ThemeFollowsTheOverrideTheSettingsAndTheDesktop) {
    struct Case {
        const char* name;
        std::optional<ThemeKind> override_;
        const char* theme;
        const char* portal;  // the colour scheme the portal answers; none: no portal
        ThemeKind expected;
    } cases[] = {
        {"auto, dark desktop", std::nullopt, "auto", "uint32 1", ThemeKind::Graphite},
        {"auto, light desktop", std::nullopt, "auto", "uint32 2", ThemeKind::Pearl},
        {"auto, no preference", std::nullopt, "auto", "uint32 0", ThemeKind::Pearl},
        {"auto, no portal", std::nullopt, "auto", nullptr, ThemeKind::Pearl},
        {"another word, dark desktop", std::nullopt, "Dark", "uint32 1", ThemeKind::Graphite},
        {"light, dark desktop", std::nullopt, "light", "uint32 1", ThemeKind::Pearl},
        {"dark, light desktop", std::nullopt, "dark", "uint32 2", ThemeKind::Graphite},
        {"override wins", ThemeKind::Pearl, "dark", "uint32 1", ThemeKind::Pearl},
    };
    for (const auto& c : cases) {
        AppHome home;
        cw::test::SessionBus bus;
        ASSERT_TRUE(bus.ok()) << c.name;
        std::optional<cw::test::FakeSettingsPortal> portal;
        if (c.portal) {
            portal.emplace(bus.address(), cw::test::FakeSettingsPortal::Options{true, c.portal});
            ASSERT_TRUE(portal->ok()) << c.name;
        }
        FrameRig rig;
        cw::app::Startup s = plain_startup();
        s.settings.theme = c.theme;
        auto app = make_app(std::move(s));
        app->theme_override = c.override_;
        if (portal) { ASSERT_TRUE(cw::test::wait_until([&] { return portal->reads() >= 1; })) << c.name; }
        // The answer reaches the watcher after the read: the frame that follows it draws in the
        // theme, which no later frame changes.
        cw::test::wait_until([&] {
            rig.frame(*app);
            return cw::app::ui::theme::current() == c.expected;
        });
        for (int i = 0; i < 3; ++i) rig.frame(*app);
        EXPECT_EQ(cw::app::ui::theme::current(), c.expected) << c.name;
    }
}

// A change of the desktop's scheme while the window runs changes the theme of "auto".
TEST(AppPass, ThemeFollowsTheDesktopsChange) {
    AppHome home;
    cw::test::SessionBus bus;
    ASSERT_TRUE(bus.ok());
    cw::test::FakeSettingsPortal portal(bus.address(), {true, "uint32 2"});
    ASSERT_TRUE(portal.ok());
    FrameRig rig;
    auto app = make_app();
    ASSERT_TRUE(cw::test::wait_until([&] { return app->appearance->scheme() == cw::app::platform::appearance::Scheme::Light; }));
    rig.frame(*app);
    EXPECT_EQ(cw::app::ui::theme::current(), ThemeKind::Pearl);
    portal.change("org.freedesktop.appearance", "color-scheme", "uint32 1");
    ASSERT_TRUE(cw::test::wait_until([&] { return app->appearance->scheme() == cw::app::platform::appearance::Scheme::Dark; }));
    rig.frame(*app);
    EXPECT_EQ(cw::app::ui::theme::current(), ThemeKind::Graphite);
}

// The "settings" scenario opens the settings window at the first pass, refilled from the
// settings; a scripted request for the About tab forgets the tab's last check result unless a
// check runs.
TEST(AppPass, SettingsWindowAskedForWithoutAClick) {
    AppHome home;
    FrameRig rig;
    fs::create_directories(home.dir / ".config" / "Wrightclip");
    std::ofstream(home.dir / ".config" / "Wrightclip" / "config.json") << "{}";
    cw::app::Startup s = plain_startup();
    s.settings.language = "en";
    s.settings.volume = 42;
    s.settings_path = home.settings_file();
    s.legacy_dirs = {home.dir / ".config" / "Wrightclip"};
    auto script = cw::app::script::Script::make(home.dir / "shots", cw::app::script::Scenario::Settings);
    auto app = App::create(std::move(s), false, std::move(script), std::chrono::steady_clock::now(), {});
    // Each opening reads the shown provider's key on a thread, which ends before the test does.
    auto frame_until_read = [&] {
        rig.frame(*app);
        ASSERT_TRUE(cw::test::wait_until([&] {
            rig.frame(*app);
            return !app->settings_view->key_read;
        }));
    };
    frame_until_read();
    auto& v = *app->settings_view;
    EXPECT_FALSE(app->open_settings_once);
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.tab, cw::app::ui::settings_view::Tab::General);
    EXPECT_EQ(v.model, "gpt-4o") << "refilled from the settings";
    EXPECT_EQ(v.key_store, app->secrets);
    EXPECT_EQ(v.settings_path, home.settings_file());
    EXPECT_FALSE(v.run_only);
    EXPECT_EQ(v.legacy_path, home.dir / ".config" / "Wrightclip" / "config.json");

    namespace about = cw::app::ui::settings_view::about_view;
    v.about.check = about::UpToDate{};
    app->script->settings_request = cw::app::script::SettingsRequest::About;
    frame_until_read();
    EXPECT_EQ(v.tab, cw::app::ui::settings_view::Tab::About);
    EXPECT_TRUE(std::holds_alternative<about::Idle>(v.about.check));
    EXPECT_EQ(app->script->settings_request, cw::app::script::SettingsRequest::None);

    // With a check running, its state stays.
    v.about.check = about::Checking{};
    auto running = cw::make_channel<cw::update::CheckResult>();  // its sender held: still running
    v.about.pending.emplace(about::Pending{std::move(running.receiver), std::nullopt});
    app->script->settings_request = cw::app::script::SettingsRequest::About;
    frame_until_read();
    EXPECT_TRUE(std::holds_alternative<about::Checking>(v.about.check));
    // Closing keeps the About tab's check.
    v.close();
    EXPECT_FALSE(v.open);
    EXPECT_TRUE(v.about.pending);
}

// The chat follows the provider and model the settings name, with the shared key store.
TEST(AppPass, ChatRetargetedFromTheSettings) {
    AppHome home;
    auto app = make_app();
    app->settings.active_provider = "anthropic";
    app->settings.provider_models["anthropic"] = "claude-test";
    app->retarget_chat();
    auto& t = *app->main->chat.target;
    ASSERT_NE(t.spec, nullptr);
    EXPECT_EQ(t.spec->id, "anthropic");
    EXPECT_EQ(t.model, "claude-test");
    EXPECT_EQ(t.keys, app->secrets);
    EXPECT_NE(app->secrets, nullptr);
}

// The settings writer's refusal record gets the window's context at the first pass, once.
TEST(AppPass, WriterGetsTheWindowContextOnce) {
    AppHome home;
    FrameRig rig;
    cw::app::Startup s = plain_startup();
    s.settings_path = home.settings_file();
    auto app = make_app(std::move(s));
    ASSERT_TRUE(app->writer);
    EXPECT_FALSE(app->writer->refusals->repaint);
    rig.frame(*app);
    bool called = false;
    {
        std::lock_guard lk(app->writer->refusals->mu);
        ASSERT_TRUE(app->writer->refusals->repaint);
        app->writer->refusals->repaint = [&called] { called = true; };
    }
    rig.frame(*app);
    std::lock_guard lk(app->writer->refusals->mu);
    (*app->writer->refusals->repaint)();
    EXPECT_TRUE(called) << "a context already handed over is kept";
}
