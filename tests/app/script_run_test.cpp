// Scripted runs of the real program on Xvfb, each in a fresh home: the screenshots it writes
// (read back with stb_image), its verdicts on standard error and its exit statuses.
#include <gtest/gtest.h>

#include "app/window.h"
#include "support/media.h"
#include "support/png_file.h"
#include "support/tempdir.h"
#include "support/window_program.h"
#include "support/x_close.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using cw::test::Env;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;

namespace {

constexpr auto kLong = 60s;

// Neither variable of the scripted runs comes from the tests' own environment.
const Env kNoScriptVariables = {{"CLIPWRIGHT_SCRIPT_VIDEO", std::nullopt}, {"CLIPWRIGHT_SCRIPT_LLM_URL", std::nullopt}};

Env with(Env env, const std::string& name, std::optional<std::string> value) {
    for (auto& [k, v] : env)
        if (k == name) v = std::move(value);
    return env;
}

// Pixels clearly brighter than the dark ground inside the rectangle: text drawn there.
int bright_pixels(const cw::test::Png& png, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = png.at(x, y);
            if (p[0] > 180 && p[1] > 180 && p[2] > 180) ++n;
        }
    return n;
}

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    }
    void TearDown() override { EXPECT_FALSE(fs::exists(home.path() / "imgui.ini")); }

    std::vector<std::string> args(const std::string& scenario) {
        return {"--script", scenario, "--screenshot-dir", shots.path().string()};
    }
    std::optional<cw::test::Png> shot(const std::string& name) {
        std::string why;
        auto png = cw::test::read_png(shots.path() / name, &why);
        EXPECT_TRUE(png) << name << ": " << why;
        return png;
    }

    WindowHome home;
    cw::test::TempDir shots{"cw-script-shots"};
};

}  // namespace

TEST_F(ScriptRun, SmokeWritesTheEmptyWindow) {
    Program p(home, args("smoke"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    EXPECT_EQ(p.err().find("Clipwright: "), std::string::npos) << p.err();
    auto png = shot("01-empty.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1093);
    EXPECT_EQ(png->height, 614);
    // The main state's title at the top left, over a ground of one dark colour.
    EXPECT_GT(bright_pixels(*png, 0, 0, 120, 34), 60);
    EXPECT_EQ(bright_pixels(*png, 200, 150, 500, 300), 0);
    for (std::size_t i = 3; i < png->rgba.size(); i += 4) ASSERT_EQ(png->rgba[i], 255) << "pixel " << i / 4;
    EXPECT_EQ(fs::directory_iterator(shots.path())->path().filename(), "01-empty.png");
}

TEST_F(ScriptRun, SettingsOpensTheSettingsPage) {
    Program p(home, args("settings"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto page = shot("05-settings.png");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 1093);
    EXPECT_EQ(page->height, 614);
    // Its heading where the main window has its own; no panels below it.
    EXPECT_GT(bright_pixels(*page, 0, 0, 120, 34), 60);
    EXPECT_EQ(bright_pixels(*page, 0, 40, 1093, 614), 0);
}

TEST_F(ScriptRun, FullWithoutItsVideoFailsAfterTheFirstScreenshot) {
    Program p(home, args("full"), kNoScriptVariables);
    EXPECT_EQ(p.wait_exit(kLong), 3);
    EXPECT_NE(p.err().find("Clipwright: CLIPWRIGHT_SCRIPT_VIDEO names no video\n"), std::string::npos) << p.err();
    auto png = shot("01-empty.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1093);
    EXPECT_FALSE(fs::exists(shots.path() / "02-video-open.png"));
}

// Unset and empty alike: no chat server, no question, no screenshot.
TEST_F(ScriptRun, ChatWithoutAServer) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        WindowHome fresh;
        Program p(fresh, args("chat"), with(kNoScriptVariables, "CLIPWRIGHT_SCRIPT_LLM_URL", value));
        EXPECT_EQ(p.wait_exit(kLong), 3) << p.err();
        EXPECT_NE(p.err().find("Clipwright: CLIPWRIGHT_SCRIPT_LLM_URL names no chat server\n"), std::string::npos)
            << p.err();
    }
    EXPECT_TRUE(fs::is_empty(shots.path()));
}

TEST_F(ScriptRun, AMissingScreenshotFolder) {
    const fs::path missing = shots.path() / "not-made";
    Program p(home, {"--script", "smoke", "--screenshot-dir", missing.string()}, kNoScriptVariables);
    EXPECT_EQ(p.wait_exit(kLong), 3);
    EXPECT_NE(p.err().find("Clipwright: cannot create " + (missing / "01-empty.png").string() +
                           " (No such file or directory)\n"),
              std::string::npos)
        << p.err();
    EXPECT_FALSE(fs::exists(missing));
}

// Closed the way a window manager's close button closes it, before the run's verdict.
TEST_F(ScriptRun, TheWindowClosedBeforeTheVerdict) {
    cw::test::TempDir media("cw-script-media");
    const fs::path video = cw::test::make_script_video(media.path());
    Program p(home, {"--script", "video-open", "--screenshot-dir", shots.path().string(), "--open", video.string()},
              kNoScriptVariables);
    auto w = cw::test::find_window(kLong);
    ASSERT_TRUE(w) << p.err();
    ASSERT_TRUE(cw::test::send_delete_window(w->id));
    EXPECT_EQ(p.wait_exit(kLong), 3);
    EXPECT_NE(p.err().find("Clipwright: the window closed before the script ran every step\n"), std::string::npos)
        << p.err();
}

// A verdict can quote outside text (an answer, a card's error): it reaches the terminal as one
// line that cannot move the cursor or recolour it.
TEST(ScriptVerdict, OneLineOnTheTerminal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"the cut failed: No such file", "the cut failed: No such file"},
        {"the chat gave no answer: a\nb\r\n", "the chat gave no answer: a\u240Ab\u240D\u240A"},
        {"x\x1b[2Jy\tz", "x\u241B[2Jy z"},
        {"bad \xff byte, \u202Eevil", "bad \uFFFD byte, <U+202E>evil"},
        {"« Compare » did not show", "« Compare » did not show"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cw::app::terminal_line(in), out) << in;
}
