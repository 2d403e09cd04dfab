// The application object built in this process, as the window's creation builds it, and
// driven frame by frame on an ImGui context without a window.
#include "app/application/app.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <thread>

#include "app_fixture.h"

using cw::app::App;
using cw::app::Startup;
using cw::test::FrameRig;
using cw::test::startup_with;
using Home = cw::test::AppHome;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;

// Each row is built into an application and inspected without drawing a frame, so the checks cover
// what App::create sets up and nothing a pass adds. The row's name is printed with each failure to
// tell which kind of run broke.
TEST(AppObject, WhatEachKindOfRunStarts) {
    struct Case {
        const char* name;
        bool scripted, exit_after_first_frame;
        const char* perf;
        // The two inputs act separately in the table. "keys imported" differs from "normal" in the
        // key import alone, while "no settings file" loses the writer, the geometry and the video
        // memory but still restores and checks for updates.
        bool has_path, keys_imported;
        // expected
        bool geometry, video, restore, update, writer, key_import;
    } cases[] = {
        {"normal", false, false, "", true, false, true, true, true, true, true, true},
        {"keys imported", false, false, "", true, true, true, true, true, true, true, false},
        {"no settings file", false, false, "", false, false, false, false, true, true, false, true},
        {"measured", false, false, "first-frame", true, false, true, false, false, false, true, true},
        {"first frame", false, true, "", true, false, false, false, false, false, true, true},
        {"scripted", true, false, "", true, false, false, false, false, false, true, true},
    };
    for (const auto& c : cases) {
        // A new home for each row keeps files left by one run from reaching the next. Declared
        // before the application, it also outlives it.
        Home home;
        ::setenv("CLIPWRIGHT_PERF", c.perf, 1);
        // Built anew for each row because create takes the script by move.
        std::optional<cw::app::script::Script> script;
        if (c.scripted) script = cw::app::script::Script::make(home.dir / "shots", cw::app::script::Scenario::Settings);
        // Without a path there is no settings file to write, which is why that row expects a null
        // writer.
        auto path = c.has_path ? std::optional<fs::path>(home.dir / "config.v2.json") : std::nullopt;
        auto app = App::create(startup_with(path, c.keys_imported), c.exit_after_first_frame, std::move(script),
                               std::chrono::steady_clock::now(), {});
        EXPECT_EQ(app->remember_geometry, c.geometry) << c.name;
        EXPECT_EQ(app->remember_video, c.video) << c.name;
        EXPECT_EQ(app->restore.has_value(), c.restore) << c.name;
        EXPECT_EQ(app->update_check.has_value(), c.update) << c.name;
        EXPECT_EQ(app->writer != nullptr, c.writer) << c.name;
        EXPECT_EQ(app->legacy_keys.has_value(), c.key_import) << c.name;
        EXPECT_EQ(app->open_settings_once, c.scripted) << c.name;
        // The test on the first character is true for the "measured" row alone, the one expected
        // to hold a start time and measurements.
        EXPECT_EQ(app->started.has_value(), *c.perf != '\0') << c.name;
        EXPECT_EQ(app->perf.has_value(), *c.perf != '\0') << c.name;
        // What every run gets.
        EXPECT_TRUE(app->ffmpeg_search_pending && app->browse_folder_pending) << c.name;
        EXPECT_EQ(app->main->player.volume, 100) << c.name;
        // Full volume, 100, corresponds to a gain of 1.0, so sound starts neither reduced nor
        // boosted.
        EXPECT_FLOAT_EQ(app->main->player.gain(), 1.0f) << c.name;
        EXPECT_TRUE(app->sound.has_value()) << c.name;
        // The ASSERT lines guard the dereferences below them; a failure ends the whole test, later
        // rows included.
        ASSERT_TRUE(app->main->chat.target) << c.name;
        EXPECT_EQ(app->main->chat.target->keys, app->secrets) << c.name;
        // Needed beside the comparison above, which two null pointers would also satisfy.
        EXPECT_NE(app->secrets, nullptr) << c.name;
        ASSERT_TRUE(app->main->chat.history) << c.name;
        EXPECT_NE(app->main->chat.history->writer, nullptr) << c.name;
        ASSERT_TRUE(app->main->player.markers_store) << c.name;
        EXPECT_EQ(app->main->player.markers_store->folder, home.dir / ".local/share/Clipwright/markers") << c.name;
        ASSERT_TRUE(app->main->chat.undo) << c.name;
        EXPECT_EQ(app->main->chat.undo->journal.path(), home.dir / ".local/share/Clipwright/undo.json") << c.name;
    }
}

TEST(AppObject, FirstFrameWorkHappensOnce) {
    Home home;
    FrameRig rig;
    auto app = App::create(startup_with(std::nullopt, true), true, std::nullopt, std::chrono::steady_clock::now(), {});
    rig.frame(*app);
    rig.frame(*app);
    // Both passes are counted, so the single close checked below is not due to a second frame that
    // never ran.
    EXPECT_EQ(app->pass_count->load(), 2u);
    EXPECT_TRUE(app->first_frame_done);
    // One close, from the first frame of a first-frame run.
    ASSERT_EQ(rig.commands.size(), 1u);
    EXPECT_EQ(rig.commands[0].kind, shell::CommandKind::Close);
}

TEST(AppObject, TheFirstPassListsTheLastBrowsedFolder) {
    Home home;
    FrameRig rig;
    fs::create_directories(home.dir / "films");
    // One byte is enough: the listing is expected to show the file although it holds no playable
    // video.
    cw::test::write_bytes(home.dir / "films" / "take.mp4", "x");
    Startup s = startup_with(std::nullopt, true);
    // The folder goes into the settings before they are moved into create.
    s.settings.last_browsed_path = home.dir / "films";
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    EXPECT_FALSE(app->main->files.pending);  // nothing before the first pass
    rig.frame(*app);
    // The request is used up by the first pass, even though the listing itself may arrive in a
    // later one.
    EXPECT_FALSE(app->browse_folder_pending);
    // The deadline turns a listing that never arrives into a failure instead of an endless loop.
    // Frames are drawn while waiting because the result is picked up by a pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->main->files.folder != home.dir / "films" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rig.frame(*app);
    }
    ASSERT_EQ(app->main->files.folder, home.dir / "films");
    // Checked with ASSERT so that rows[0] below exists.
    ASSERT_EQ(app->main->files.rows.size(), 1u);
    EXPECT_EQ(app->main->files.rows[0].name, "take.mp4");
    rig.frame(*app);
    EXPECT_FALSE(app->main->files.pending);  // started once
}

TEST(AppObject, ScreensAndGeometryAreSeenOnlyWhenRemembered) {
    Home home;
    FrameRig rig;
    rig.info.drawable = {2186, 1228};  // twice as many pixels as points
    rig.info.outer_position = {50, 70};
    // A settings path and a run that goes on after its first frame are what make the geometry
    // remembered, as in the "normal" row of the first test.
    auto remembering = App::create(startup_with(home.dir / "config.v2.json", true), false, std::nullopt,
                                   std::chrono::steady_clock::now(), {});
    rig.frame(*remembering);
    EXPECT_EQ(remembering->screens, (std::vector<cw::app::ScreenRect>{{0, 0, 960, 540}}));
    // The size is kept in points: 2186 / 2 = 1093 and 1228 / 2 = 614. The position below is kept
    // as reported, without scaling.
    EXPECT_EQ(remembering->window_size, (std::pair<std::uint32_t, std::uint32_t>{1093, 614}));
    EXPECT_EQ(remembering->window_position, (std::pair<std::int32_t, std::int32_t>{50, 70}));

    // The same settings path, but the run ends after its first frame, so the pass leaves the
    // screens and the size unset.
    auto first_frame = App::create(startup_with(home.dir / "config.v2.json", true), true, std::nullopt,
                                   std::chrono::steady_clock::now(), {});
    rig.frame(*first_frame);
    EXPECT_TRUE(first_frame->screens.empty());
    EXPECT_EQ(first_frame->window_size, std::nullopt);
}

TEST(AppObject, SecondCopiesRequestsInArrivalOrder) {
    Home home;
    FrameRig rig;
    auto app = App::create(startup_with(std::nullopt, true), false, std::nullopt, std::chrono::steady_clock::now(), {});
    auto [tx, rx] = cw::make_channel<cw::app::instance::Message>();
    app->instance_messages = std::move(rx);
    tx.send(cw::app::instance::Message::show());
    tx.send(cw::app::instance::Message::open("/videos/a.mp4"));
    tx.send(cw::app::instance::Message::quit());
    // The sending end goes before the frame runs, so the pass meets three waiting messages on a
    // channel that is already closed and must still deliver them.
    tx.reset();
    rig.frame(*app);
    using K = shell::CommandKind;
    std::vector<K> kinds;
    for (const auto& c : rig.commands) kinds.push_back(c.kind);
    // Show and open each bring the window forward with the same four commands, and quit adds one
    // close: 4 + 4 + 1 = 9, all from a single pass.
    EXPECT_EQ(kinds, (std::vector<K>{K::Show, K::Restore, K::Focus, K::Attention, K::Show, K::Restore, K::Focus,
                                     K::Attention, K::Close}));
    // The file was queued and routed in the same pass, as a dropped one is: its check runs.
    EXPECT_TRUE(app->queued_opens.empty());
    EXPECT_EQ(app->main->player.opening_path, fs::path("/videos/a.mp4"));
    // A closed channel is only empty: the receiving end stays.
    EXPECT_TRUE(app->instance_messages.has_value());
}

// A replaced sound output closes on a thread of its own, and the new one is told when it has.
TEST(AppObject, ReplacedSoundOutputClosesBeforeTheNewOneOpens) {
    namespace audio = cw::app::platform::audio;
    Home home;
    auto app = App::create(startup_with(std::nullopt, true), false, std::nullopt, std::chrono::steady_clock::now(), {});
    std::optional<cw::Receiver<audio::Signal>> previous;
    // Set after create, so the output made there is the one being replaced, and the receiver
    // handed over here belongs to it.
    app->open_output = [&](std::optional<cw::Receiver<audio::Signal>> p) {
        previous = std::move(p);
        // Opening fails on purpose, so the new output needs no sound device.
        return audio::OutputThread::spawn_keeping(
            [] { return cw::Result<audio::AudioOutput, std::string>(cw::err(std::string("no device here"))); });
    };
    app->open_sound();
    ASSERT_TRUE(previous.has_value());
    // A value means the old output really signalled; a timeout or a channel closed without a
    // message would give another status.
    EXPECT_EQ(previous->recv_timeout(std::chrono::seconds(30)).status, cw::RecvStatus::Value);
    EXPECT_TRUE(app->sound.has_value());
    // No frame has run since open_sound, so the player still shows that it is waiting, not the
    // failure to open.
    EXPECT_TRUE(std::holds_alternative<cw::app::ui::player_view::SoundWaiting>(app->main->player.sound));
}
