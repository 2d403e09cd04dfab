// Opening files through the application object, on real paths: the kind check, the existence
// check on its thread, what the player shows meanwhile, the browser following the folder, the
// reopening of the last video from a real settings file, the last video kept in the settings,
// the video picker through a stand-in zenity, and the way back from a preview.
#include <sys/stat.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include "app_fixture.h"
#include "app/startup/head_start.h"
#include "app/startup/startup.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/seccomp.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/workers.h"

using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
using cw::test::startup_with;
using Kind = cw::app::ui::player_view::PlayerStatus::Kind;
using cw::app::ui::player_view::Transport;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "Clipwright::app";

cw::i18n::Text not_a_video() { return cw::i18n::Text::of("Player.NotAVideo"); }

// Without a last video to reopen, unless the start-up record holds one.
cw::app::Startup plain_startup() {
    cw::app::Startup s = startup_with(std::nullopt, true);
    s.settings.last_video.reset();
    return s;
}

std::unique_ptr<App> make_app(cw::app::Startup s = plain_startup()) {
    return App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
}

// Frames until the open check has answered.
bool settle(FrameRig& rig, App& app) {
    return cw::test::wait_until([&] {
        rig.frame(app);
        return !app.open_check;
    });
}

// The player holding an open media at a position, as the player's own open leaves it.
void show_media(App& app, const fs::path& path, cw::player::media_time::Duration at) {
    auto& player = app.main->player;
    player.opening.reset();
    player.opening_path.reset();
    player.media.emplace();
    player.media->path = path;
    player.media->controller.player.state = cw::player::player::Paused{};
    player.media->controller.player.base = at;
    player.picture = cw::app::ui::video_surface::Picture::of(std::make_shared<cw::player::frame::Frame>());
}

// The file the player was last asked for: the one it opens, else the one it shows.
std::optional<fs::path> player_file(const cw::app::ui::PlayerView& p) {
    if (p.opening_path) return p.opening_path;
    if (p.media) return p.media->path;
    return std::nullopt;
}

cw::player::media_time::Duration ms(std::uint64_t n) { return {n / 1000, static_cast<std::uint32_t>(n % 1000) * 1'000'000u}; }

// The path as the log shows it: a line feed as its picture.
std::string refusal_line(const fs::path& p) {
    std::string shown = p.string();
    for (std::size_t at; (at = shown.find('\n')) != std::string::npos;) shown.replace(at, 1, "\u240A");
    return "not opened, not a video or audio file: " + shown;
}

}  // namespace

// Every kind of path the window may be handed, each opened in turn in one window.
TEST(AppOpen, RealPathsOpenOrAreRefused) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    const fs::path dir = home.dir / "media";
    fs::create_directories(dir);
    const fs::path clip = cw::test::make_clip(dir, "clip.mp4", {.seconds = 0.2, .audio = false});
    fs::create_directories(dir / "x.mp4");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    fs::create_symlink(clip, dir / "link.mp4");
    const fs::path odd = dir / "caf\xe9 \xff.mp4";
    fs::copy_file(clip, odd);
    std::ofstream(dir / "notes.txt") << "not a video\n";
    std::ofstream(dir / "two\nlines.txt") << "a name that would begin a log line\n";
    struct Case {
        fs::path path;
        bool opens;
        bool checked;  // on the check thread, with "Opening" meanwhile
    } cases[] = {
        {clip, true, true},
        {dir / "x.mp4", false, true},
        {dir / "pipe.mp4", false, true},
        {dir / "link.mp4", true, true},
        {dir / "missing.mp4", false, true},
        {odd, true, true},
        {dir / "notes.txt", false, false},
        {dir / "no-extension", false, false},
        {dir / "two\nlines.txt", false, false},
    };
    auto app = make_app();
    for (const auto& c : cases) {
        logs.clear();
        app->open({}, c.path);
        auto status = app->main->player.status();
        if (c.checked) {
            ASSERT_TRUE(app->open_check) << c.path;
            EXPECT_EQ(status.kind, Kind::Opening) << c.path;
            EXPECT_EQ(app->main->player.opening_path, c.path) << c.path;
            ASSERT_TRUE(settle(rig, *app)) << c.path;
        } else {
            EXPECT_FALSE(app->open_check) << c.path << ": refused without a thread";
        }
        status = app->main->player.status();
        if (c.opens) {
            EXPECT_EQ(status.kind, Kind::Opening) << c.path << ": the player opens it";
            EXPECT_EQ(app->opening, dir) << c.path;
            const auto& files = app->main->files;
            // Listed now, or right after the start's own listing (which is often that folder).
            EXPECT_TRUE(files.folder == dir || (files.pending && files.pending_folder == dir) ||
                        (files.pending && files.starting && files.follow_after_start == dir))
                << c.path << ": the browser follows the video's folder";
            EXPECT_EQ(logs.count_containing("not opened"), 0u) << c.path;
        } else {
            EXPECT_EQ(status, (cw::app::ui::player_view::PlayerStatus{Kind::Failed, not_a_video()})) << c.path;
            EXPECT_EQ(app->opening, std::nullopt) << c.path;
            EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, refusal_line(c.path))) << c.path;
        }
    }
}

// A check thread that ends without its answer (here it throws) refuses the file: the player
// does not stay on "Opening the video…".
TEST(AppOpen, CheckThatEndsWithoutAnswerRefuses) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    auto app = make_app();
    app->names_regular_file = [](const fs::path&) -> bool { throw std::runtime_error("the disk went away"); };
    app->open({}, home.dir / "clip.mp4");
    ASSERT_TRUE(settle(rig, *app));
    EXPECT_EQ(app->main->player.status(), (cw::app::ui::player_view::PlayerStatus{Kind::Failed, not_a_video()}));
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, refusal_line(home.dir / "clip.mp4")));
}

// A newer open abandons the check under way: only the second file opens, however late the
// first answer comes.
TEST(AppOpen, NewerOpenAbandonsTheCheckUnderWay) {
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const fs::path first = cw::test::make_clip(home.dir.path(), "first.mp4", {.seconds = 0.2, .audio = false});
    const fs::path second = cw::test::make_clip(home.dir.path(), "second.mp4", {.seconds = 0.2, .audio = false});
    app->names_regular_file = [released, first](const fs::path& p) {
        if (p == first) released.wait();
        return true;
    };
    app->open({}, first);
    app->open({}, second);
    ASSERT_TRUE(settle(rig, *app));
    EXPECT_EQ(player_file(app->main->player), second);
    release.set_value();
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    EXPECT_EQ(player_file(app->main->player), second);
    EXPECT_FALSE(app->open_check);
}

// A file opened while the player still opens the one before: the earlier file's answer, however
// late, is never shown under the newer file's name while the newer one's check is held back.
TEST(AppOpen, ANewerOpenDropsThePlayersOpenUnderWay) {
    AppHome home;
    FrameRig rig;
    auto app = cw::test::main_screen_app();  // the main screen, where the player takes its answers
    const fs::path first = cw::test::make_clip(home.dir.path(), "first.mp4", {.seconds = 0.2, .audio = false});
    const fs::path second = cw::test::make_clip(home.dir.path(), "second.mp4", {.seconds = 0.6, .audio = false});
    // An ffprobe that answers for the first file only once the test writes into its pipe.
    const fs::path gate = home.dir / "gate", ffprobe = home.dir / "ffprobe";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    {
        std::ofstream f(ffprobe);
        f << "#!/bin/sh\ncase \"$*\" in *first.mp4*) read go < '" << gate.string() << "' ;; esac\nexec '"
          << cw::test::ffprobe_path().string() << "' \"$@\"\n";
    }
    fs::permissions(ffprobe, fs::perms::owner_all);
    app->main->player.tools = cw::ffmpeg::locate::Tools{cw::test::ffmpeg_path(), ffprobe, "test"};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    app->names_regular_file = [released, second](const fs::path& p) {
        if (p == second) released.wait();
        return true;
    };
    app->open({}, first);
    ASSERT_TRUE(settle(rig, *app));
    ASSERT_TRUE(app->main->player.opening_under_way()) << "the first file is being probed";
    app->open({}, second);
    rig.frame(*app);
    EXPECT_FALSE(app->main->player.opening_under_way()) << "the first file's open is dropped";
    EXPECT_EQ(app->main->player.opening_path, second);
    // The first file's probe answers now; its open ends.
    std::ofstream(gate) << "go\n";
    ASSERT_TRUE(cw::test::quiet_workers_named("player-open"));
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    EXPECT_FALSE(app->main->player.media) << "nothing shown before the second file's check answers";
    EXPECT_EQ(app->main->player.status().kind, Kind::Opening);
    release.set_value();
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return app->main->player.media.has_value() && !app->open_check;
    }));
    EXPECT_EQ(app->main->player.media->path, second);
    EXPECT_EQ(app->main->player.media->metadata.path, second) << "the second file's own facts";
}

// The launch's work on its file is what the first open of that file takes: the window makes
// no search and no existence check of its own, and the player shows what the launch probed (a
// missing file is refused as any missing file is).
TEST(AppOpen, TheFirstOpenTakesTheLaunchsWorkOnItsFile) {
    AppHome home;
    FrameRig rig;
    const fs::path clip = cw::test::make_clip(home.dir.path(), "launch.mp4", {.seconds = 0.6, .audio = false});
    struct Case {
        fs::path file;
        bool opens;
    } cases[] = {{clip, true}, {home.dir / "gone.mp4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto& logs = cw::test::fresh_log_capture();
        auto app = cw::test::main_screen_app();  // the main screen, where the player takes its answers
        app->names_regular_file = [](const fs::path& p) {
            ADD_FAILURE() << "checked again by the window: " << p;
            return false;
        };
        cw::ffmpeg::locate::Candidates candidates;
        candidates.extra = {cw::test::ffmpeg_path().parent_path()};
        auto head = cw::app::head_start::start(c.file, candidates, std::nullopt);
        ASSERT_TRUE(head);
        app->take_head_start(std::move(*head), {});
        EXPECT_FALSE(app->ffmpeg_search_pending) << "the launch's search stands for the window's";
        EXPECT_EQ(app->start_file, c.file);
        auto& player = app->main->player;
        ASSERT_TRUE(cw::test::wait_until([&] {
            rig.frame(*app);
            return !app->open_check && !app->start_file && !player.opening_under_way() &&
                   !player.ffmpeg_setup.searching();
        }));
        EXPECT_FALSE(app->head_start) << "taken once";
        EXPECT_TRUE(std::holds_alternative<cw::app::ui::ffmpeg_setup::Found>(player.ffmpeg_setup.tools));
        std::size_t searches = 0;
        for (const auto& line : logs.messages("clipwright_core::ffmpeg::locate", cw::log::Level::Info))
            if (line.find(" found in ") != std::string::npos) ++searches;
        EXPECT_EQ(searches, 1u);
        if (c.opens) {
            ASSERT_TRUE(player.media);
            EXPECT_EQ(player.media->path, clip);
            EXPECT_EQ(player.media->metadata.path, clip);
        } else {
            EXPECT_FALSE(player.media);
            EXPECT_EQ(player.status(), (cw::app::ui::player_view::PlayerStatus{Kind::Failed, not_a_video()}));
        }
    }
}

// Opening during a preview ends the session and keeps its render for later removal; a bare
// file name has no folder for the browser to follow.
TEST(AppOpen, PreviewSessionEndsAndBareNamesHaveNoFolder) {
    AppHome home;
    auto app = make_app();
    app->preview.emplace(cw::app::PreviewSession{home.dir / "work.mp4",
                                                 cw::chat::preview::Preview(home.dir / "pv", home.dir / "pv/p.mp4"), {}});
    app->main->player.previewing = true;
    app->leave_preview_asked = true;
    app->open({}, home.dir / "other.mp4");
    EXPECT_FALSE(app->preview);
    ASSERT_EQ(app->previews.size(), 1u);
    EXPECT_EQ(app->previews[0].file, home.dir / "pv/p.mp4");
    EXPECT_FALSE(app->main->player.previewing);
    EXPECT_FALSE(app->leave_preview_asked);

    auto bare = make_app();
    bare->open_checked({}, "clip.mp4", {Transport{Transport::Kind::Seek, ms(5)}});
    EXPECT_EQ(bare->opening, std::nullopt);
    EXPECT_EQ(bare->main->files.folder, std::nullopt);
    EXPECT_EQ(bare->main->player.opening_path, fs::path("clip.mp4"));
    EXPECT_EQ(bare->main->player.after_open.size(), 1u);
}

// Leaving a preview reopens the working video at its position, once.
TEST(AppOpen, LeavingAPreviewReopensTheWorkingVideoOnce) {
    AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    auto app = make_app();
    app->preview.emplace(cw::app::PreviewSession{
        home.dir / "work.mp4", cw::chat::preview::Preview(home.dir / "pv", home.dir / "pv/p.mp4"), {12, 345'678'901}});
    app->main->player.previewing = true;
    app->leave_preview({});
    EXPECT_EQ(app->main->player.opening_path, home.dir / "work.mp4");
    EXPECT_EQ(app->main->player.after_open, (std::vector<Transport>{{Transport::Kind::Seek, ms(12'345)}}));
    ASSERT_TRUE(app->preview);
    EXPECT_FALSE(app->preview->render);
    EXPECT_EQ(app->previews.size(), 1u);
    EXPECT_FALSE(app->main->player.previewing);
    app->main->player.after_open.clear();
    app->leave_preview({});
    EXPECT_TRUE(app->main->player.after_open.empty());
    EXPECT_EQ(app->previews.size(), 1u);
    EXPECT_EQ(logs.count("chat: the preview is left, the working video opens again"), 1u);
}

// The last video of the previous run, from a real settings file.
TEST(AppOpen, LastVideoReopensFromTheSettingsFile) {
    struct Case {
        const char* name;
        const char* video;  // the stored file, made unless "deleted"
        bool deleted;
        bool command_line;
        bool queued;
        // expected
        bool reopens;
        bool gone;
    } cases[] = {
        {"stored", "last.mkv", false, false, false, true, false},
        {"deleted", "last.mkv", true, false, false, false, true},
        {"not a video", "last.srt", false, false, false, false, true},
        {"command line wins", "last.mkv", false, true, false, false, false},
        {"second copy wins", "last.mkv", false, false, true, false, false},
    };
    for (const auto& c : cases) {
        AppHome home;
        FrameRig rig;
        auto& logs = cw::test::fresh_log_capture();
        const fs::path video = home.dir / c.video;
        if (!c.deleted) std::ofstream(video) << "bytes";
        cw::settings::Settings stored;
        stored.last_video = cw::settings::LastVideo{video, 83'250};
        fs::create_directories(home.settings_file().parent_path());
        ASSERT_TRUE(stored.save(home.settings_file()));
        auto app = make_app(cw::app::find_startup());
        ASSERT_TRUE(app->restore) << c.name;
        const fs::path other = home.dir / "other.mp4";
        std::ofstream(other) << "bytes";
        if (c.command_line) app->start_file = other;
        if (c.queued) app->queued_opens.push_back(other);
        ASSERT_TRUE(cw::test::wait_until([&] {
            rig.frame(*app);
            return !app->restore_check && !app->open_check;
        })) << c.name;
        EXPECT_FALSE(app->restore) << c.name;
        const std::string again = "the video of the last close opens again at 83250 ms: " + video.string();
        EXPECT_EQ(logs.has(cw::log::Level::Info, kTarget, again), c.reopens) << c.name;
        EXPECT_EQ(logs.has(cw::log::Level::Info, kTarget,
                           "the video of the last close is gone, the window opens empty: " + video.string()),
                  c.gone)
            << c.name;
        auto& player = app->main->player;
        if (c.reopens) {
            EXPECT_EQ(player.opening_path, video) << c.name;
            EXPECT_EQ(player.after_open, (std::vector<Transport>{{Transport::Kind::Seek, ms(83'250)}})) << c.name;
        } else if (c.command_line || c.queued) {
            // A second copy's file is routed like a dropped one in the same pass: it opens.
            EXPECT_EQ(player.opening_path, other) << c.name;
            EXPECT_TRUE(player.after_open.empty()) << c.name;
        } else {
            EXPECT_EQ(player.opening_path, std::nullopt) << c.name;
        }
    }
}

// A file opened while the restore check runs is not replaced by the old video.
TEST(AppOpen, FileOpenedDuringTheRestoreCheckStays) {
    AppHome home;
    FrameRig rig;
    const fs::path last = home.dir / "last.mp4";
    std::ofstream(last) << "bytes";
    const fs::path other = cw::test::make_clip(home.dir.path(), "other.mp4", {.seconds = 0.2, .audio = false});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    cw::settings::Settings stored;
    stored.last_video = cw::settings::LastVideo{last, 10};
    fs::create_directories(home.settings_file().parent_path());
    ASSERT_TRUE(stored.save(home.settings_file()));
    auto app = make_app(cw::app::find_startup());
    app->names_regular_file = [released, last](const fs::path& p) {
        if (p == last) released.wait();
        return App::regular_file(p);
    };
    rig.frame(*app);
    ASSERT_TRUE(app->restore_check);
    app->open({}, other);
    EXPECT_FALSE(app->restore_check);
    release.set_value();
    ASSERT_TRUE(settle(rig, *app));
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    EXPECT_EQ(player_file(app->main->player), other);
}

// The last video kept in the settings, on an injected clock; the file read back once the
// writer has written.
TEST(AppOpen, RememberedVideoFollowsTheTwentySecondRule) {
    AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    cw::app::Startup s = startup_with(home.settings_file(), true);
    s.settings.last_video.reset();
    fs::create_directories(home.settings_file().parent_path());
    auto app = make_app(std::move(s));
    ASSERT_TRUE(app->remember_video);
    auto now = std::chrono::steady_clock::now();
    app->monotonic = [&now] { return now; };
    const fs::path a = home.dir / "a.mp4", b = home.dir / "b.mp4";
    auto stored = [&] { return app->settings.last_video; };
    using LV = cw::settings::LastVideo;

    app->remember_last_video(false);  // nothing open: nothing
    EXPECT_EQ(stored(), std::nullopt);
    show_media(*app, a, {5, 250'000'000});
    app->remember_last_video(false);  // none stored yet: at once
    EXPECT_EQ(stored(), (LV{a, 5'250}));
    app->main->player.media->controller.player.base = {24, 0};
    now += std::chrono::seconds(19);
    app->remember_last_video(false);  // 19 s later: not yet
    EXPECT_EQ(stored(), (LV{a, 5'250}));
    now += std::chrono::seconds(1);
    app->remember_last_video(false);  // 20 s: written
    EXPECT_EQ(stored(), (LV{a, 24'000}));
    show_media(*app, b, {1, 0});
    app->remember_last_video(false);  // another file: at once
    EXPECT_EQ(stored(), (LV{b, 1'000}));
    app->main->player.media->controller.player.base = {2, 0};
    app->remember_last_video(true);  // the exit: always
    EXPECT_EQ(stored(), (LV{b, 2'000}));
    // A player that cannot tell its position keeps the stored one of the same file.
    app->main->player.media->controller.player.state = cw::player::player::Empty{};
    app->remember_last_video(true);
    EXPECT_EQ(stored(), (LV{b, 2'000}));
    // The largest position saturates.
    show_media(*app, a, cw::player::media_time::kMax);
    app->remember_last_video(true);
    EXPECT_EQ(stored(), (LV{a, UINT64_MAX}));
    // A name that is not UTF-8 would come back from the file as another name: left as it is.
    show_media(*app, home.dir / "caf\xe9.mp4", {3, 0});
    app->remember_last_video(true);
    EXPECT_EQ(stored(), (LV{a, UINT64_MAX}));
    EXPECT_EQ(logs.count_containing("the last video is not remembered, its name is not UTF-8"), 1u);

    // The settings file holds the last write once the writer's quiet period has passed.
    EXPECT_TRUE(cw::test::wait_until([&] {
        auto loaded = cw::settings::Settings::load(home.settings_file());
        return loaded.settings.last_video == LV{a, UINT64_MAX};
    }));
}

// Runs without a settings file, or that are measured, scripted or closed after the first
// frame, remember nothing.
TEST(AppOpen, RunsThatLeaveTheUsersStateAloneRememberNothing) {
    AppHome home;
    auto app = make_app(startup_with(std::nullopt, true));
    ASSERT_FALSE(app->remember_video);
    show_media(*app, home.dir / "a.mp4", {5, 0});
    app->remember_last_video(true);
    EXPECT_EQ(app->settings.last_video, (cw::settings::LastVideo{"/videos/last.mp4", 1500}));
    for (bool scripted : {false, true}) {
        cw::app::Startup s = startup_with(home.settings_file(), true);
        std::optional<cw::app::script::Script> script;
        if (scripted) script = cw::app::script::Script::make(home.dir / "shots", cw::app::script::Scenario::Smoke);
        auto run = App::create(std::move(s), !scripted, std::move(script), std::chrono::steady_clock::now(), {});
        ASSERT_FALSE(run->remember_video) << scripted;
        show_media(*run, home.dir / "a.mp4", {5, 0});
        run->remember_last_video(true);
        EXPECT_EQ(run->settings.last_video, (cw::settings::LastVideo{"/videos/last.mp4", 1500})) << scripted;
    }
}

// The video picker through a stand-in zenity on PATH: its title, filter and start folder, one
// dialog at a time, and the chosen file opened by the pass.
TEST(AppOpen, VideoPickerAsksOnceAndOpensTheChoice) {
    AppHome home;
    FrameRig rig;
    const fs::path bin = home.dir / "bin", args = home.dir / "zenity-args", chosen = home.dir / "picked.mp4";
    fs::create_directories(bin);
    std::ofstream(chosen) << "bytes";
    {
        std::ofstream z(bin / "zenity");
        z << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args.string() << "\nprintf '%s\\n' '"
          << chosen.string() << "'\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    cw::test::EnvVar path("PATH", bin.string() + ":/usr/bin:/bin");
    cw::app::Startup s = startup_with(std::nullopt, true);
    s.settings.last_browsed_path = home.dir.path();
    auto app = make_app(std::move(s));
    if (cw::files::picker_availability() == cw::files::PickerAvailability::No)
        CW_SKIP() << "an earlier test of this process found no picker";
    app->main->player.outbox.open_requested = true;
    rig.frame(*app);
    ASSERT_TRUE(app->video_picked);
    app->pick_file({});  // a picker is open: nothing more
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return !app->video_picked && !app->open_check;
    }));
    EXPECT_EQ(app->main->player.opening_path, chosen);
    std::ifstream in(args);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "--file-selection");
    EXPECT_EQ(lines[1], "--title=Open a video");
    EXPECT_EQ(lines[2], "--filename=" + (home.dir.path() / "").string());
    EXPECT_TRUE(lines[3].starts_with("--file-filter=Videos | *.mp4 ")) << lines[3];
    EXPECT_EQ(lines[3].find("*.srt"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[3].find("*.mp3"), std::string::npos) << lines[3];
}

// Where no thread can be made, the checks run on the window's thread (or the work is given
// up), always with a warning naming the system error.
TEST(AppOpen, WithoutThreads) {
    AppHome home;
    const fs::path video = home.dir / "clip.mp4", last = home.dir / "last.mp4";
    std::ofstream(video) << "bytes";
    std::ofstream(last) << "bytes";
    const int failed = cw::test::run_refusing({{SYS_clone3, EAGAIN}}, [&] {
        auto& logs = cw::test::fresh_log_capture();
        cw::app::Startup s = plain_startup();
        s.settings.last_video = cw::settings::LastVideo{last, 7};
        auto app = make_app(std::move(s));
        int bad = 0;
        // The open check on the window's thread: at once, no check stored.
        app->open({}, video);
        if (app->open_check || app->main->player.opening_path != video) bad |= 1;
        if (!logs.has_prefix(cw::log::Level::Warn, "the file to open could not be checked on a thread (")) bad |= 2;
        app->open({}, home.dir / "missing.mp4");
        if (app->main->player.status().kind != Kind::Failed) bad |= 4;
        // The restore check is given up: the window opens empty.
        app->restore_step({}, false);
        if (app->restore || app->restore_check) bad |= 8;
        if (!logs.has_prefix(cw::log::Level::Warn, "the last video could not be checked, no thread (") ||
            !logs.has(cw::log::Level::Info, kTarget,
                      "the video of the last close is gone, the window opens empty: " + last.string()))
            bad |= 16;
        // The old sound output closes on the window's thread.
        app->open_sound();
        if (!logs.has_prefix(cw::log::Level::Warn, "no thread to close the old sound output (") || !app->sound) bad |= 32;
        // The video picker does not open (unless this process knows there is no picker at all,
        // which is said instead).
        app->pick_file({});
        const bool said = cw::files::picker_availability() == cw::files::PickerAvailability::No
                              ? app->toast.has_value()
                              : logs.has_prefix(cw::log::Level::Warn, "the file picker could not open, no thread (");
        if (app->video_picked || !said) bad |= 64;
        return bad;
    });
    EXPECT_EQ(failed, 0);
}
