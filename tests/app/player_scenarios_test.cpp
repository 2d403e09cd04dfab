// The player's scripted runs of the real program on Xvfb: "video-open", "playing" and
// "playing-10s" with the scripted video on the command line, and the pictures they write.
#include <gtest/gtest.h>

#include <fstream>

#include "support/screenshots.h"
#include "support/media.h"
#include "support/png_file.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/x_pixels.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;

namespace {

constexpr auto kLong = 90s;
// Most of the picture: in the 1093 × 614 window the card keeps about 260 × 146 points for it
// above the transport bar and its subtitle menu.
constexpr int kPicture = 30'000;
const cw::test::Env kNoScriptVariables = {{"CLIPWRIGHT_SCRIPT_VIDEO", std::nullopt},
                                          {"CLIPWRIGHT_SCRIPT_LLM_URL", std::nullopt}};

// Pixels of strong colour (one channel well above another) inside the rectangle: the test
// picture's bars, which neither theme has.
int coloured(const cw::test::Png& png, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = png.at(x, y);
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi - lo > 100) ++n;
        }
    return n;
}

class PlayerScenario : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
        video = cw::test::make_script_video(media.path());
    }
    void TearDown() override { cw::test::keep_pictures(shots.path()); }
    std::vector<std::string> args(const std::string& scenario) {
        return {"--script", scenario, "--screenshot-dir", shots.path().string(), "--open", video.string()};
    }
    std::optional<cw::test::Png> shot(const std::string& name) {
        std::string why;
        auto png = cw::test::read_png(shots.path() / name, &why);
        EXPECT_TRUE(png) << name << ": " << why;
        return png;
    }

    WindowHome home;
    cw::test::TempDir shots{"cw-player-shots"};
    cw::test::TempDir media{"cw-player-media"};
    fs::path video;
};

}  // namespace

// The video's picture fills the player's pane (the left part above the file browser).
TEST_F(PlayerScenario, VideoOpenShowsThePicture) {
    Program p(home, args("video-open"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto png = shot("02-video-open.png");
    ASSERT_TRUE(png);
    EXPECT_GT(coloured(*png, 20, 60, 640, 360), kPicture);
    EXPECT_EQ(coloured(*png, 680, 80, 1080, 600), 0) << "the chat's side stays as it was";
}

TEST_F(PlayerScenario, PlayingMovesOnPastOneSecond) {
    Program p(home, args("playing"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto png = shot("03-playing.png");
    ASSERT_TRUE(png);
    EXPECT_GT(coloured(*png, 20, 60, 640, 360), kPicture);
}

// A passed "playing-10s" keeps the window open, the video playing on.
TEST_F(PlayerScenario, PlayingTenSecondsKeepsPlaying) {
    Program p(home, args("playing-10s"), kNoScriptVariables);
    const fs::path png = shots.path() / "08-playing-10s.png";
    ASSERT_TRUE(cw::test::wait_until([&] { return fs::exists(png) && p.running(); }, kLong, 50ms)) << p.err();
    // The frame after the picture is written takes it, the next one the verdict, where a run
    // that ends would close the window. Each new picture on screen is a frame drawn after the
    // last one read, so the fourth comes after the verdict's: the window stayed.
    auto w = cw::test::find_window(p, kLong);
    ASSERT_TRUE(w) << p.err();
    std::optional<cw::test::Png> last = cw::test::window_picture(w->id);
    for (int drawn = 1; drawn <= 4 && p.running(); ++drawn) {
        ASSERT_TRUE(cw::test::wait_until(
            [&] {
                if (!p.running()) return true;
                auto now = cw::test::window_picture(w->id);
                if (!now || (last && now->rgba == last->rgba)) return false;
                last = std::move(now);
                return true;
            },
            kLong, 20ms))
            << "picture " << drawn << " after the written one never came: " << p.story();
    }
    EXPECT_TRUE(p.running()) << p.story();
    p.terminate();
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto shot_png = shot("08-playing-10s.png");
    ASSERT_TRUE(shot_png);
    EXPECT_GT(coloured(*shot_png, 20, 60, 640, 360), kPicture);
}

// "subtitles": the line of the subtitle file beside the video is found on the picture. This
// machine's ALSA "default" takes sound as fast as it comes, and the video's 20 s would pass in
// two; without a sound device the video plays on the clock.
TEST_F(PlayerScenario, SubtitlesPaintTheLine) {
    std::ofstream(home.path() / ".asoundrc") << "pcm.!default { type hw card 63 }\nctl.!default { type hw card 63 }\n";
    Program p(home, args("subtitles"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err() << home.log();
    auto png = shot("04-subtitles.png");
    ASSERT_TRUE(png);
    const fs::path kept = cw::test::screenshot_dir();
    fs::copy_file(shots.path() / "04-subtitles.png", kept / "scenario-subtitles.png", fs::copy_options::overwrite_existing);
    EXPECT_GT(coloured(*png, 20, 60, 640, 360), kPicture);
}
