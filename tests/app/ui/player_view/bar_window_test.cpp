// The transport bar in a real window under Xvfb: a click on the position slider seeks again at
// the spot of the previous click once the position has moved by other means in between.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/ui/player_view/window.h"
#include "app/ui/kit/records.h"
#include "core/player/player.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::app::ui;
using cw::test::PaneWindow;
using K = player_view::Transport::Kind;
namespace fs = std::filesystem;
namespace pp = cw::player::player;

// Click at 75 %, the Home shortcut's Start (outside the bar), then a click on the very same pixel:
// the second click seeks back to 75 %.
TEST(BarWindow, AClickSeeksWheneverItsTargetIsNotThePosition) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::TempDir dir("cw-bar-click");
    const fs::path clip = dir.path() / "ten.mp4";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          clip.string()});
    PaneWindow w;
    w.create = [&](PlayerView& v) { v.open(clip, cw::test::ffmpeg_path().parent_path()); };
    enum class Stage { Opening, FirstClick, Home, SecondClick } stage = Stage::Opening;
    ImVec2 spot;
    std::vector<double> landed;  // the position where each stage settled, in seconds
    // The player stands (opened or paused, no seek under way) with its position near `s`.
    auto stands = [&] {
        const auto& p = w.view.media->controller.player;
        return pp::is<pp::Ready>(p.state) || pp::is<pp::Paused>(p.state);
    };
    auto stands_at = [&](double s) {
        return stands() && std::abs(w.view.media->controller.player.position().as_seconds() - s) < 0.3;
    };
    w.step = [&](shell::Frame& f, int) {
        if (w.view.refusal) return false;
        if (!w.view.media || !w.view.shown_picture_time()) return true;
        const auto& player = w.view.media->controller.player;
        switch (stage) {
            case Stage::Opening:
                if (!stands()) break;
                {
                    // The widest click-sensing rectangle is the position slider.
                    records::Rect slider{};
                    for (const auto& r : records::widgets())
                        if (r.rect.max.x - r.rect.min.x > slider.max.x - slider.min.x) slider = r.rect;
                    const auto track = transport::track_of(slider.min, slider.max);
                    spot = ImVec2(std::round(track.left + 0.75f * (track.right - track.left)),
                                  std::round((slider.min.y + slider.max.y) / 2));
                }
                PaneWindow::click(f, spot);
                stage = Stage::FirstClick;
                break;
            case Stage::FirstClick:
                if (!stands_at(7.5)) break;
                landed.push_back(player.position().as_seconds());
                w.view.input_command({K::Start, {}, 0, {}});
                stage = Stage::Home;
                break;
            case Stage::Home:
                if (!stands_at(0)) break;
                landed.push_back(player.position().as_seconds());
                PaneWindow::click(f, spot);
                stage = Stage::SecondClick;
                break;
            case Stage::SecondClick:
                if (!stands_at(7.5)) break;
                landed.push_back(player.position().as_seconds());
                return false;
        }
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    ASSERT_EQ(landed.size(), 3u) << "the second click at the first one's pixel did not seek (stage " << int(stage) << ")";
    EXPECT_NEAR(landed[0], 7.5, 0.3);
    EXPECT_NEAR(landed[1], 0, 0.3);
    EXPECT_NEAR(landed[2], landed[0], 0.05) << "the same pixel seeks to the same time";
}
