// Scripted runs of the real program on Xvfb, each in a fresh home: the screenshots it writes
// (read back with stb_image), its verdicts on standard error and its exit statuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "app/ui/kit/theme.h"
#include "app/startup/window.h"
#include "support/media.h"
#include "support/png_file.h"
#include "support/screenshots.h"
#include "support/skip.h"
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

// The ground a page is drawn on: the surface colour of the theme, straight alpha.
std::array<int, 3> ground_of(cw::app::ui::ThemeKind kind) {
    const std::uint32_t c = cw::app::ui::theme::to_u32(cw::app::ui::theme::palette(kind).surface);
    return {int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff)};
}

// Pixels clearly apart from the ground inside the rectangle: text drawn there.
int ink_pixels(const cw::test::Png& png, int x0, int y0, int x1, int y1,
               cw::app::ui::ThemeKind kind = cw::app::ui::ThemeKind::Pearl) {
    const auto ground = ground_of(kind);
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = png.at(x, y);
            int far = 0;
            for (int i = 0; i < 3; ++i) far = std::max(far, std::abs(int(p[i]) - ground[i]));
            if (far > 70) ++n;
        }
    return n;
}

// The main window's own ground, outside its cards.
bool is_window_ground(const cw::test::Png& png, int x, int y, cw::app::ui::ThemeKind kind) {
    const std::uint32_t c = cw::app::ui::theme::to_u32(cw::app::ui::theme::palette(kind).ground_top);
    const std::uint8_t* p = png.at(x, y);
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(p[i]) - int((c >> (8 * i)) & 0xff)) > 2) return false;
    return true;
}

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    }
    void TearDown() override {
        EXPECT_FALSE(fs::exists(home.path() / "imgui.ini"));
        cw::test::keep_pictures(shots.path());
    }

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
    // The main state's title at the top left, over a ground of one colour: pearl's, as no
    // desktop says it prefers dark.
    EXPECT_TRUE(is_window_ground(*png, 300, 10, cw::app::ui::ThemeKind::Pearl));
    EXPECT_GT(ink_pixels(*png, 0, 0, 120, 34), 60);
    // The chat card's empty state stands in the middle of its height; between it and the
    // card's title, nothing.
    EXPECT_EQ(ink_pixels(*png, 700, 125, 1000, 240), 0);
    EXPECT_GT(ink_pixels(*png, 780, 255, 970, 335), 60);
    // The empty player's message in the middle of its pane, its Open button under it.
    EXPECT_GT(ink_pixels(*png, 250, 170, 420, 195), 50);
    EXPECT_EQ(ink_pixels(*png, 200, 100, 500, 165), 0);
    for (std::size_t i = 3; i < png->rgba.size(); i += 4) ASSERT_EQ(png->rgba[i], 255) << "pixel " << i / 4;
    EXPECT_EQ(fs::directory_iterator(shots.path())->path().filename(), "01-empty.png");
}

TEST_F(ScriptRun, SettingsOpensTheSettingsPage) {
    Program p(home, args("settings"), kNoScriptVariables);
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto page = shot("05-settings.png");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->width, 1093);
    ASSERT_EQ(page->height, 614);
    // The page's column: 760 wide, centred, so from x 166 to 926, on the window ground of pearl.
    const std::uint32_t pearl = cw::app::ui::theme::to_u32(cw::app::ui::theme::palette(cw::app::ui::ThemeKind::Pearl).ground);
    const std::uint8_t* ground = page->at(20, 400);
    EXPECT_NEAR(ground[0], int(pearl & 0xff), 2);
    EXPECT_NEAR(ground[1], int((pearl >> 8) & 0xff), 2);
    EXPECT_NEAR(ground[2], int((pearl >> 16) & 0xff), 2);
    auto off_ground = [&](int x, int y) {
        const std::uint8_t* q = page->at(x, y);
        return std::abs(q[0] - ground[0]) + std::abs(q[1] - ground[1]) + std::abs(q[2] - ground[2]) > 60;
    };
    auto count_off = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += off_ground(x, y);
        return n;
    };
    // The title at the column's left, in its band 20 to 60 from the top; nothing left of the column.
    EXPECT_GT(count_off(166, 20, 300, 60), 60);
    EXPECT_EQ(count_off(0, 0, 160, 614), 0);
    EXPECT_EQ(count_off(940, 0, 1093, 614), 0);
    // The tab strip: the first segment chosen (blue), then three segments with their labels.
    const int strip_y = 68 + 17;
    int blue_from = -1, blue_to = -1;
    for (int x = 166; x < 700; ++x) {
        const std::uint8_t* q = page->at(x, strip_y);
        if (q[2] > q[0] + 60) {
            if (blue_from < 0) blue_from = x;
            blue_to = x;
        }
    }
    ASSERT_GE(blue_from, 166);
    EXPECT_LE(blue_from, 172);
    const int segment = blue_to - blue_from + 1;
    EXPECT_GT(segment, 60);
    for (int i = 1; i < 4; ++i) {
        const int x0 = blue_from + i * segment;
        EXPECT_GT(count_off(x0 + 4, 78, x0 + segment - 4, 93), 20) << "segment " << i << " has its label";
    }
    // No fifth segment: the strip ends a few points after the fourth.
    EXPECT_EQ(count_off(blue_from + 4 * segment + 8, 70, 926, 100), 0);
    // The footer follows the General tab's content (114 + 154 + 12): Close ends at the column's
    // right edge, Save left of it.
    const int footer_y = 280 + 17;
    EXPECT_TRUE(off_ground(920, footer_y) || off_ground(915, footer_y));
    EXPECT_FALSE(off_ground(934, footer_y));
    const std::uint8_t* save = page->at(780, footer_y - 8);
    EXPECT_GT(save[2], save[0] + 60) << "Save is the blue button";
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
    auto w = cw::test::find_window(p, kLong);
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
