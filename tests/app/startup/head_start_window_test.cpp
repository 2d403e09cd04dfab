// A launch with a file, in a real window: the pictures the launch began decoding before the
// window existed are the ones the player shows first, for windows of several sizes and for a
// file whose bar has menus; a window that comes up another size than the launch was told drops
// them and decodes its own.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "app/application/app_fixture.h"
#include "app/startup/head_start.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "tests/app/ui/files_view/window.h"

#include <fstream>

namespace fs = std::filesystem;
using cw::app::App;
namespace shell = cw::app::ui::shell;

namespace {

constexpr const char* kKept = "the first pictures come from the pipe begun at launch";
constexpr const char* kDropped = "the pipe begun at launch is dropped";

}  // namespace

TEST(HeadStartWindow, TheFirstPicturesAreThoseBegunAtLaunch) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    struct Case {
        const char* name;
        shell::Size window;
        std::optional<shell::Size> told;  // the size the launch expects, when not the window's
        cw::test::Clip clip;
        bool subtitles_beside;
        bool kept;
    } cases[] = {
        {"the first window of a new home", {1280, 800}, {}, {.seconds = 1.0, .audio = false}, false, true},
        {"a low window folds the browser", {1000, 560}, {}, {.seconds = 1.0, .audio = false}, false, true},
        {"a narrow card stacks the bar", {760, 700}, {}, {.seconds = 1.0, .audio = false}, false, true},
        {"six sound tracks and subtitles beside: the bar's menus", {1093, 614}, {},
         {.seconds = 1.0, .audio_streams = 6}, true, true},
        {"a wide picture in a tall card", {900, 1000}, {}, {.seconds = 1.0, .width = 640, .height = 160, .audio = false},
         false, true},
        {"the window came up another size", {1093, 614}, shell::Size{1600, 1000}, {.seconds = 1.0, .audio = false},
         false, false},
    };
    int shot_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++shot_number;
        cw::test::AppHome home;
        const fs::path clip = cw::test::make_clip(home.dir.path(), "launch.mp4", c.clip);
        if (c.subtitles_beside) std::ofstream(home.dir / "launch.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
        auto& logs = cw::test::fresh_log_capture();
        std::unique_ptr<App> app;
        cw::app::ui::video_surface::Cell surface;  // this window's: a cell is filled once
        cw::test::PanelRun run;
        run.w.options.inner = c.window;
        const shell::Size told = c.told.value_or(c.window);
        cw::ffmpeg::locate::Candidates candidates;
        candidates.extra = {cw::test::ffmpeg_path().parent_path()};
        auto head = cw::app::head_start::start(clip, candidates, std::nullopt, ImVec2(float(told.w), float(told.h)));
        ASSERT_TRUE(head);
        run.w.create = [&](shell::CreationContext& cc) {
            // As the program's window is made: the fonts, then the GL surface the pictures go to.
            cw::app::ui::fonts::install(ImGui::GetIO());
            cw::app::ui::video_surface::install(surface);
            app = cw::test::main_screen_app(std::nullopt, cc.waker);
            app->main->player.surface_cell = &surface;
            app->take_head_start(std::move(*head), cc.waker);
        };
        run.draw = [&](shell::Frame& f) {
            app->logic(f);
            app->ui(f);
        };
        run.steps = {{"the first picture is shown", {}, [&](shell::Frame& f) {
                          return app->main->player.pictures_shown->load() > 0 && run.screenshot(f);
                      }}};
        run.run();
        ASSERT_EQ(run.shots.size(), 1u);
        const auto& shot = run.shots[0];
        const fs::path kept = cw::test::screenshot_dir() / ("head-start-" + std::to_string(shot_number) + ".png");
        stbi_write_png(kept.c_str(), shot.size.w, shot.size.h, 4, shot.rgba.data(), shot.size.w * 4);
        ASSERT_TRUE(app->main->player.media);
        const auto& m = *app->main->player.media;
        EXPECT_EQ(logs.count_containing(kKept), c.kept ? 1u : 0u);
        EXPECT_EQ(logs.count_containing(kDropped), c.kept ? 0u : 1u);
        EXPECT_FALSE(m.early) << "offered to the first start only";
        ASSERT_TRUE(m.feed);
        EXPECT_EQ(m.decode_size, (std::optional<cw::app::ui::player_view::Size>({m.feed->width, m.feed->height})));
        app.reset();
    }
}
