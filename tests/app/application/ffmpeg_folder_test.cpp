// A machine without ffmpeg on PATH, in a real window under Xvfb: the video of the last close
// waits in the pane that says how to find ffmpeg, the folder the user chooses through the
// picker opens it, and both that folder and the video's folder are in the settings file the
// next start of the real program reads.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/application/app.h"
#include "app/startup/startup.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/workers.h"
#include "tests/app/ui/files_view/window.h"

using namespace std::chrono_literals;
using cw::app::App;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;
namespace ffmpeg_setup = cw::app::ui::ffmpeg_setup;
using Kind = cw::app::ui::player_view::PlayerStatus::Kind;

namespace {

std::string text(const char* key) { return std::string(cw::i18n::text_at(cw::i18n::ENGLISH, key)); }

nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace

TEST(AppFfmpegFolder, TheWaitingVideoOpensFromTheChosenFolderAndTheNextStartKeepsIt) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::WindowHome home;
    const fs::path videos = home.path() / "x" / "videos", tools = home.path() / "tools", bin = home.path() / "bin";
    fs::create_directories(videos);
    fs::create_directories(tools);
    fs::create_directories(bin);
    const fs::path clip = cw::test::make_clip(videos, "clip.mp4", {.seconds = 1.0, .audio = false});
    fs::create_symlink(cw::test::ffmpeg_path(), tools / "ffmpeg");
    fs::create_symlink(cw::test::ffprobe_path(), tools / "ffprobe");
    // The folder picker: a stand-in zenity that chooses the tools' folder.
    {
        std::ofstream z(bin / "zenity");
        z << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home.path() / "zenity-args").string() << "'\nprintf '%s\\n' '"
          << tools.string() << "'\n";
    }
    fs::permissions(bin / "zenity", fs::perms::owner_all);

    std::optional<cw::app::ui::player_view::PlayerStatus> waiting_status;
    bool opening_said = true, setup_shown = false;
    {
        cw::test::EnvVar h("HOME", home.path().string());
        cw::test::EnvVar config("XDG_CONFIG_HOME", (home.path() / ".config").string());
        cw::test::EnvVar data("XDG_DATA_HOME", (home.path() / ".local" / "share").string());
        cw::test::EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        cw::test::EnvVar path("PATH", bin.string());
        ::snd_config_update_free_global();

        std::unique_ptr<App> app;
        cw::test::PanelRun run;
        // The picker, the search and the open answer on their threads while frames that draw
        // nothing new come quickly: the run's watchdog bounds the wait, not a count of frames.
        run.step_frames = 1'000'000;
        run.w.create = [&](shell::CreationContext& cc) {
            cw::app::Startup s;
            s.settings.last_video = cw::settings::LastVideo{clip, 0};
            s.settings.legacy_keys_imported = true;
            s.settings.onboarding_seen = true;
            s.settings_path = home.config_dir() / "config.v2.json";
            app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), cc.waker);
        };
        run.draw = [&](shell::Frame& f) {
            app->logic(f);
            app->ui(f);
        };
        auto player = [&]() -> cw::app::ui::PlayerView& { return app->main->player; };
        run.steps = {
            {"the video waits for ffmpeg", {},
             [&](shell::Frame&) {
                 auto& p = player();
                 if (p.waiting_for_ffmpeg != clip || !std::holds_alternative<ffmpeg_setup::Missing>(p.ffmpeg_setup.tools) ||
                     !cw::test::painted(text("FfmpegSetup.ChooseFolder")))
                     return false;
                 waiting_status = p.status();
                 opening_said = cw::test::painted(text("Player.Opening")).has_value();
                 setup_shown = cw::test::painted(text("FfmpegSetup.Missing")).has_value();
                 return true;
             }},
            {"a folder is chosen", [&](shell::Frame&) { run.pointer->click(cw::test::at(text("FfmpegSetup.ChooseFolder"))); },
             [&](shell::Frame&) {
                 auto& p = player();
                 return p.media && p.media->path == clip && !p.opening_under_way() && !app->opening;
             }},
        };
        run.run();
        ASSERT_TRUE(app);
        app->on_exit();
        app.reset();
        cw::test::quiet_workers();
    }
    ::snd_config_update_free_global();
    ASSERT_TRUE(waiting_status);
    EXPECT_EQ(*waiting_status, (cw::app::ui::player_view::PlayerStatus{Kind::Failed, cw::i18n::Text::of("Player.FfmpegMissing")}));
    EXPECT_FALSE(opening_said) << "the pane says how to find ffmpeg, not that the video opens";
    EXPECT_TRUE(setup_shown);

    const auto saved = read_json(home.config_dir() / "config.v2.json");
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("ffmpeg_folder", nlohmann::json()), tools.string());
    EXPECT_EQ(saved.value("last_browsed_path", nlohmann::json()), videos.string());
    // The picker started in the home folder, not on its recent files.
    {
        std::ifstream in(home.path() / "zenity-args");
        const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(args.find("--filename=" + (home.path() / "").string() + "\n"), std::string::npos) << args;
    }

    // The real program, started again without ffmpeg on PATH, finds it in the chosen folder and
    // opens the video of the last close.
    const std::size_t before = home.log().size();
    cw::test::Program p(home, {}, {{"PATH", bin.string()}});
    ASSERT_TRUE(p.started());
    const auto this_run = [&] {
        const std::string log = home.log();
        return log.size() > before ? log.substr(before) : std::string();
    };
    const std::string found = "found in " + tools.string();
    const std::string reopened = "the video of the last close opens again";
    EXPECT_TRUE(cw::test::wait_until([&] {
        const std::string log = this_run();
        return log.find(found) != std::string::npos && log.find(reopened) != std::string::npos;
    }, 60s, 50ms)) << this_run();
    p.terminate();
    EXPECT_EQ(p.wait_exit(60s), 0) << p.err();
    EXPECT_EQ(this_run().find("no ffmpeg to open a video"), std::string::npos) << this_run();
}
