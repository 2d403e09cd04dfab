// The preview session in the real window under Xvfb, drawn through the GPU surface: a render
// made by the real ffmpeg shows its pictures in the player with the preview's banner over them,
// and the player's back button, clicked with the scripted pointer, brings the working video
// back. Its pictures are kept for a look.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app_fixture.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "core/chat/preview.h"
#include "core/i18n.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/xvfb.h"
#include "tests/app/ui/player_view/window.h"

using cw::app::App;
using cw::app::ui::player_view::PlayerStatus;
using cw::app::ui::player_view::Transport;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;
namespace records = cw::app::ui::records;

// A step machine run from the window's frame callback: each step waits for its condition, performs
// one action and hands over to the next, at most one step a frame. The checks that can end the
// test come after the run, once the application is gone.
TEST(AppPreviewWindow, ARenderPlaysUnderItsBannerAndTheBackButtonReturns) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "no Xvfb on this machine";
    cw::test::AppHome home;
    // The banner's button is found by its English text, so the language is fixed before the first
    // frame.
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::Clip clip;
    clip.seconds = 6;
    const fs::path working = cw::test::make_clip(home.dir.path(), "work.mp4", clip);
    const fs::path folder = home.dir / "previews" / "1";
    fs::create_directories(folder);
    cw::test::Clip short_clip;
    // Five seconds leave time for the picture, the banner, a screenshot and a click. A render that
    // reaches its end goes back to the working video by itself, and the button would then not be
    // what ended the preview.
    short_clip.seconds = 5;
    short_clip.width = 640;
    short_clip.height = 360;
    short_clip.audio = false;
    const fs::path file = cw::test::make_clip(folder, "preview.mp4", short_clip);

    enum Step { Working, Asked, Playing, Shot, Back, Done } step = Working;
    std::unique_ptr<App> app;
    // The player is given a pointer to this cell. Locals go in reverse order, so the cell would go
    // before `app`; the explicit `app.reset()` after the run keeps the pointer from outliving it.
    cw::app::ui::video_surface::Cell cell;
    std::optional<shell::Screenshot> playing, back;
    std::optional<ImVec2> button;
    std::optional<cw::player::media_time::Duration> back_at;
    cw::test::WindowRun w;
    w.options.inner = {1093, 614};
    // The application is built here and not earlier because it needs the window's waker, and the
    // fonts and the video surface need the window's context.
    w.create = [&](shell::CreationContext& cc) {
        cw::app::ui::fonts::install(ImGui::GetIO());
        cw::app::ui::video_surface::install(cell);
        app = cw::test::main_screen_app(std::nullopt, cc.waker);
        app->main->player.surface_cell = &cell;
        app->open_checked(cc.waker, working, {Transport{Transport::Kind::Seek, {2, 0}, 0, std::nullopt}});
    };
    // The right path alone only says that the file is open. The status and the picture time are
    // asked too, so that a screenshot is requested only once a picture is there.
    auto shown = [&](const fs::path& p) {
        const auto& player = app->main->player;
        return player.media && player.media->path == p && player.status().kind == PlayerStatus::Kind::Shown &&
               player.shown_picture_time();
    };
    w.frame = [&](shell::Frame& f) {
        cw::app::ui::kit::begin_frame(&f.keys);
        app->logic(f);
        app->ui(f);
        cw::app::ui::kit::end_frame();
        // Where the banner's button was laid out this frame.
        button.reset();
        // A text record gives the label's centre, and the widget whose rectangle holds that centre
        // is the button. The click point is the middle of that rectangle: from (10, 20) to (110,
        // 50) it is (60, 35).
        for (const auto& t : records::texts())
            if (t.text == "Back to the video")
                for (const auto& wd : records::widgets())
                    if (wd.rect.contains(t.centre)) button = ImVec2((wd.rect.min.x + wd.rect.max.x) / 2, (wd.rect.min.y + wd.rect.max.y) / 2);
        switch (step) {
            case Working:
                if (shown(working)) {
                    app->main->chat.preview_request.emplace<cw::chat::preview::Preview>(folder, file);
                    step = Asked;
                }
                break;
            case Asked:
                // Picture and button have to be there in the same frame, since the screenshot
                // should show the banner over the video. The image arrives in a later frame, which
                // the next step waits for.
                if (shown(file) && button) {
                    f.push({shell::CommandKind::Screenshot, {}, {}});
                    step = Playing;
                }
                break;
            case Playing:
                if (f.screenshot) {
                    playing = std::move(f.screenshot);
                    cw::test::PaneWindow::click(f, *button);
                    step = Shot;
                }
                break;
            case Shot:
                // Both parts are needed: the session has ended and the working video has a picture
                // again. The position is noted here, before the screenshot is asked for.
                if (!app->preview && shown(working)) {
                    back_at = cw::app::position_of(*app->main->player.media);
                    f.push({shell::CommandKind::Screenshot, {}, {}});
                    step = Back;
                }
                break;
            case Back:
                if (f.screenshot) {
                    back = std::move(f.screenshot);
                    step = Done;
                }
                break;
            case Done: break;
        }
        if (step == Done) return f.waker.close();
        // Keeps frames coming every 10 ms without any input, so that the step conditions go on
        // being checked.
        f.waker.repaint_after(std::chrono::milliseconds(10));
    };
    // On a timeout the step number tells where it stuck: 3 is `Shot`, so the button was clicked
    // but the working video did not come back.
    auto r = w.run(std::chrono::seconds(90));
    if (app) app->on_exit();
    app.reset();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out) << "stopped at step " << step;
    ASSERT_TRUE(playing);
    cw::test::save_png(*playing, "app-preview-playing.png");
    ASSERT_TRUE(back);
    cw::test::save_png(*back, "app-preview-back.png");
    EXPECT_FALSE(fs::exists(folder)) << "the player no longer shows the render";
    ASSERT_TRUE(back_at);
    EXPECT_FALSE(*back_at < (cw::player::media_time::Duration{2, 0})) << "the working video is back where it stood";
}
