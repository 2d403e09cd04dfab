// The real program opening its window on Xvfb (Mesa's llvmpipe): measurements, geometry,
// window class and icon, what it does with the settings files, and a start where no thread
// can be made.
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/startup/instance.h"
#include "core/settings.h"
#include "support/map_holder.h"
#include "support/seccomp.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using cw::test::Env;
using cw::test::find_window;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;

namespace {

constexpr auto kLong = 60s;  // for anything that should take a second or two

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

Env perf(const std::string& value) { return {{"CLIPWRIGHT_PERF", value}}; }

void save_settings(const WindowHome& home, const cw::settings::Settings& s) {
    fs::create_directories(home.config_dir());
    ASSERT_TRUE(s.save(home.config_dir() / cw::settings::kFileName));
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    }
    void TearDown() override {
        // The toolkit's own settings file is never written, in any run.
        EXPECT_FALSE(fs::exists(home.path() / "imgui.ini"));
    }
    WindowHome home;
};

}  // namespace

TEST_F(Window, FirstFrameIsMeasuredAndTheWindowCloses) {
    // Another GPU API's power preference and back-end mean nothing to a GL window.
    Env env = perf("first-frame");
    env.push_back({"WGPU_POWER_PREF", "high"});
    env.push_back({"WGPU_BACKEND", "vulkan"});
    Program p(home, {"--exit-after-first-frame"}, env);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    EXPECT_TRUE(std::regex_match(p.out(), std::regex("first-frame [0-9]+\n"))) << p.out();
    // The log names the renderer: llvmpipe draws on the CPU.
    EXPECT_NE(home.log().find("INFO  [Clipwright] window: GPU software rendering (llvmpipe"), std::string::npos)
        << home.log();
    // A first-frame run neither saves its geometry nor imports anything: no settings file.
    EXPECT_FALSE(fs::exists(home.config_dir() / cw::settings::kFileName));
}

// Values that ask for nothing leave a first-frame run silent; "+7" idles seven seconds; the
// largest number of seconds is valid but never ends, however a sleep would count it.
TEST_F(Window, MeasurementValues) {
    const std::vector<std::string> silent = {"idle:0", "idle:", "idle:-3", "idle:5x", "first-frame ", "idle:+"};
    std::vector<std::unique_ptr<WindowHome>> homes;
    std::vector<std::unique_ptr<Program>> runs;
    for (const auto& v : silent) {
        homes.push_back(std::make_unique<WindowHome>());
        runs.push_back(std::make_unique<Program>(*homes.back(), std::vector<std::string>{"--exit-after-first-frame"},
                                                 perf(v)));
    }
    WindowHome seven_home, endless_home;
    Program seven(seven_home, {}, perf("idle:+7"));
    Program endless(endless_home, {}, perf("idle:18446744073709551615"));
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_EQ(runs[i]->wait_exit(kLong), 0) << silent[i] << ": " << runs[i]->err();
        EXPECT_EQ(runs[i]->out(), "") << silent[i];
    }
    ASSERT_EQ(seven.wait_exit(kLong), 0) << seven.err();
    EXPECT_TRUE(std::regex_match(seven.out(), std::regex("idle-passes [0-9]+\npictures-shown 0\n"))) << seven.out();
    // By now the endless run has settled for far longer than its two seconds.
    EXPECT_TRUE(endless.running());
    EXPECT_EQ(endless.out(), "");
    endless.terminate();
    EXPECT_EQ(endless.wait_exit(kLong), 0) << endless.err();
    EXPECT_EQ(endless.out(), "");
}

TEST_F(Window, IdleReportsBothCountsThenCloses) {
    Program p(home, {}, perf("idle:2"));
    ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p.out(), m, std::regex("idle-passes ([0-9]+)\npictures-shown 0\n"))) << p.out();
    // Nothing moves in an idle window: it draws nothing, or next to nothing.
    EXPECT_LT(std::stoul(m[1]), 20u);
}

TEST_F(Window, DefaultSizeClassAndIcon) {
    // Measured, so that its output tells when the first frame has been drawn.
    Program p(home, {}, perf("first-frame"));
    auto w = find_window(p, kLong);
    ASSERT_TRUE(w) << p.err();
    EXPECT_EQ(w->width, 1093);
    EXPECT_EQ(w->height, 614);
    std::string props = cw::test::xprop(w->id, {"WM_CLASS", "WM_NAME"});
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"Clipwright\", \"Clipwright\""), std::string::npos) << props;
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Clipwright\""), std::string::npos) << props;
    // The icon as numbers: width, height, then one ARGB value a pixel, top row first.
    std::string icon = cw::test::xprop(w->id, {"-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"});
    ASSERT_TRUE(icon.starts_with("_NET_WM_ICON=128, 128, ")) << icon.substr(0, 200);
    EXPECT_EQ(count_of(icon, ","), 2u + 128u * 128u - 1u);
    ASSERT_TRUE(p.wait_out([](const std::string& out) { return out.ends_with("\n"); }, kLong));
    p.terminate();
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    // A normal run saves its geometry at exit, before the process ends.
    auto saved = cw::settings::Settings::load(home.config_dir() / cw::settings::kFileName);
    EXPECT_EQ(saved.settings.window_size, (std::pair<std::uint32_t, std::uint32_t>{1093, 614}));
}

TEST_F(Window, SavedGeometryInNormalRunsOnly) {
    struct Case {
        std::pair<std::uint32_t, std::uint32_t> saved;
        bool scripted;
        int w, h;
    } cases[] = {
        {{800, 400}, false, 900, 560},
        {{1000, 400}, false, 1000, 560},
        {{1200, 700}, false, 1200, 700},
        {{1000, 400}, true, 1093, 614},
    };
    for (const auto& c : cases) {
        WindowHome h;
        cw::settings::Settings s;
        s.window_size = c.saved;
        s.window_position = std::pair{40, 30};
        save_settings(h, s);
        cw::test::TempDir shots;
        std::vector<std::string> args;
        if (c.scripted) args = {"--script", "smoke", "--screenshot-dir", shots.path().string()};
        Program p(h, args);
        auto w = find_window(p, kLong);
        ASSERT_TRUE(w) << p.err();
        EXPECT_EQ(w->width, c.w) << c.saved.first << "x" << c.saved.second;
        EXPECT_EQ(w->height, c.h) << c.saved.first << "x" << c.saved.second;
        // No window manager: the window stands exactly where it was asked to.
        std::string info = cw::test::xprop(w->id, {"WM_NORMAL_HINTS"});
        EXPECT_NE(info.find("program specified minimum size: 900 by 560"), std::string::npos) << info;
        EXPECT_EQ(info.find("user specified location: 40, 30") != std::string::npos, !c.scripted) << info;
        p.terminate();
        if (c.scripted) {
            // The scripted runner is not there yet: the window closed before its steps.
            EXPECT_EQ(p.wait_exit(kLong), 3);
            EXPECT_EQ(p.err(), "Clipwright: the window closed before the script ran every step\n");
        } else {
            EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
        }
        // Gone before the next case looks for its window.
    }
}

TEST_F(Window, UnusableSettingsThatCannotBeSetAsideAreLeftAlone) {
    fs::create_directories(home.config_dir());
    fs::path file = home.config_dir() / cw::settings::kFileName;
    { std::ofstream(file, std::ios::binary) << "{not json"; }
    // Nothing can be renamed or linked: the file cannot be set aside.
    cw::test::Refusing no_rename({{SYS_rename, EPERM}, {SYS_renameat, EPERM}, {SYS_renameat2, EPERM},
                                  {SYS_link, EPERM}, {SYS_linkat, EPERM}});
    Program p(home, {}, {}, {no_rename.pre_exec()});
    ASSERT_TRUE(find_window(p, kLong)) << p.err();
    p.terminate();
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    std::string log = home.log();
    EXPECT_EQ(count_of(log, "WARN  [Clipwright::app] settings " + file.string() +
                                " could not be used nor set aside: defaults in memory, nothing saved during this session"),
              1u)
        << log;
    EXPECT_EQ(read_file(file), "{not json");
    // Not even a temporary file was left beside it.
    std::vector<fs::path> there;
    for (const auto& e : fs::directory_iterator(home.config_dir())) there.push_back(e.path());
    EXPECT_EQ(there, std::vector<fs::path>{file});
}

TEST_F(Window, EarlierEditionsSettingsAreImported) {
    fs::create_directories(home.legacy_dir());
    std::ofstream(home.legacy_dir() / "config.json") << R"({"Language": "fr", "Volume": 35})";
    Program p(home, {"--exit-after-first-frame"});
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    auto loaded = cw::settings::Settings::load(home.config_dir() / cw::settings::kFileName);
    ASSERT_EQ(loaded.origin.kind, cw::settings::LoadOrigin::Kind::Read);
    EXPECT_EQ(loaded.settings.language, "fr");
    EXPECT_EQ(loaded.settings.volume, 35);
    EXPECT_TRUE(loaded.settings.legacy_imported);
}

TEST_F(Window, OpensWhenNoThreadCanStart) {
    // Threads come from clone3; child processes still fork. Mesa draws on the window's thread.
    cw::test::Refusing no_threads({{SYS_clone3, EAGAIN}});
    Program p(home, {}, {{"LP_NUM_THREADS", "0"}, {"MESA_SHADER_CACHE_DISABLE", "true"}}, {no_threads.pre_exec()});
    ASSERT_TRUE(find_window(p, kLong)) << p.err();
    p.terminate();
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    std::string log = home.log();
    for (const char* warning : {
             "WARN  [Clipwright::settings_bridge] settings writer not started (",
             "WARN  [Clipwright::app] legacy API keys not imported this start, the thread could not start (",
             "WARN  [Clipwright::ui::chat_view] chat history disabled: its thread did not start (",
             "no thread for the sound output (",
             "WARN  [Clipwright::app] update check not started (",
             "WARN  [Clipwright] second copies will not be heard (",
         })
        EXPECT_EQ(count_of(log, warning), 1u) << warning << "\n" << log;
}

// A second copy hands its file to the window's copy, and `--quit` closes that window: the
// listener reaches the window through the cell the creation filled.
TEST_F(Window, SecondCopiesReachTheWindow) {
    Program first(home, {});
    ASSERT_TRUE(find_window(first, kLong)) << first.err();
    Program second(home, {"v.mp4"});
    EXPECT_EQ(second.wait_exit(kLong), 0) << second.err();
    EXPECT_TRUE(first.running());
    Program quit(home, {"--quit"});
    EXPECT_EQ(quit.wait_exit(kLong), 0) << quit.err();
    EXPECT_EQ(first.wait_exit(kLong), 0) << first.err();
    EXPECT_EQ(count_of(home.log(), "INFO  [Clipwright::app] another copy asked this one to quit"), 1u) << home.log();
    EXPECT_EQ(cw::app::instance::lock_held(home.data_dir()), cw::app::instance::LockState::Free);
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.data_dir() / "instance.sock")));
}

// While the window manager has not shown the window, the program runs its loop: a request to
// close ends it as usual, and a search for its window says what the display holds.
TEST_F(Window, AWindowManagerThatNeverShowsTheWindowLeavesTheProgramAnswering) {
    cw::test::Xvfb own("1280x800");
    ASSERT_FALSE(own.display().empty());
    cw::test::MapHolder wm(own.display());
    ASSERT_TRUE(wm.ok());
    Program p(home, {}, {{"DISPLAY", own.display()}});
    ASSERT_TRUE(cw::test::wait_until([&] { return wm.held() || !p.running(); }, kLong));
    ASSERT_TRUE(wm.held()) << p.story();
    // The window is never viewable, so any deadline gives up.
    EXPECT_FALSE(find_window(p, 1s, own.display()));
    EXPECT_NE(p.story().find("a window of class Clipwright exists on " + own.display() + " but is not viewable"),
              std::string::npos)
        << p.story();
    p.terminate();
    EXPECT_EQ(p.wait_exit(kLong), 0) << p.story();
}
