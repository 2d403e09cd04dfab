// The window's geometry and the FFmpeg folder picker. In this process, frame by frame through
// the window information the shell hands the pass: the one shrink, the off-screen rescue and
// the pending geometry. The real program on an Xvfb of its own size and under openbox: what
// it opens at, what its exit writes to the settings file, and that a saved outer corner comes
// back where it was. The folder picker's requests with a stand-in zenity on PATH.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "app/ui/shell/shell.h"
#include "app_fixture.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/fd.h"
#include "support/drawn_after.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/workers.h"
#include "support/xvfb.h"

#include <sys/socket.h>
#include <sys/un.h>

using namespace std::chrono_literals;
using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;

namespace {

constexpr auto kLong = 60s;
using Pos = std::pair<std::int32_t, std::int32_t>;
using Dims = std::pair<std::uint32_t, std::uint32_t>;

shell::Monitor monitor_at(int x, int y, int w, int h) { return {"screen", {x, y}, {w, h}, {w, h}, {x, y}, 60}; }

// The application object of a normal run that remembers its geometry, with the window's
// information set frame by frame.
struct Geometry {
    AppHome home;
    FrameRig rig;
    std::optional<Pos> saved_position;
    std::unique_ptr<App> app;

    // The object is made at once, or by start() once the test has set its environment.
    explicit Geometry(std::optional<Pos> saved = std::nullopt, bool now = true) : saved_position(saved) {
        rig.info.monitors.clear();
        if (now) start();
    }
    void start() {
        cw::app::Startup s = cw::test::startup_with(home.settings_file(), true);
        s.settings.last_video.reset();
        s.settings.onboarding_seen = true;
        s.settings.window_position = saved_position;
        app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    }
    void window(int x, int y, int w, int h, int border_top = 0, int border_side = 0) {
        rig.info.inner = rig.info.drawable = {w, h};
        rig.info.outer_position = {x, y};
        rig.info.outer = {w + 2 * border_side, h + border_top + border_side};
    }
    // The geometry commands the frame pushed.
    std::vector<shell::WindowCommand> frame() {
        rig.commands.clear();
        rig.frame(*app);
        std::vector<shell::WindowCommand> out;
        for (const auto& c : rig.commands)
            if (c.kind == shell::CommandKind::InnerSize || c.kind == shell::CommandKind::OuterPosition) out.push_back(c);
        return out;
    }
};

std::string described(const std::vector<shell::WindowCommand>& commands) {
    std::string s;
    for (const auto& c : commands) {
        if (c.kind == shell::CommandKind::InnerSize)
            s += "size " + std::to_string(c.size.w) + "x" + std::to_string(c.size.h) + ";";
        else
            s += "move " + std::to_string(c.position.x) + "," + std::to_string(c.position.y) + ";";
    }
    return s;
}

}  // namespace

// The one shrink as the pass sees it: the monitor less 32 × 80, never under 900 × 560, never
// larger than the window was, only when the first frame with both sizes is a normal one, and
// logged once.
TEST(AppGeometry, ShrinkThroughTheWindowInformation) {
    struct Case {
        const char* name;
        int monitor_w, monitor_h, inner_w, inner_h;
        bool maximised_first, full_screen_first;
        std::string want;
    } cases[] = {
        {"1920x1080 on 1920x1080", 1920, 1080, 1920, 1080, false, false, "size 1888x1000;"},
        {"1900x1050 on 1920x1080", 1920, 1080, 1900, 1050, false, false, "size 1888x1000;"},
        {"1000x700 on 800x600", 800, 600, 1000, 700, false, false, "size 900x560;"},
        {"the minimum keeps it", 832, 1080, 850, 600, false, false, ""},
        {"fits", 1920, 1080, 1093, 614, false, false, ""},
        {"maximised first", 1920, 1080, 1900, 1050, true, false, ""},
        {"full screen first", 1920, 1080, 1920, 1080, false, true, ""},
    };
    for (const auto& c : cases) {
        auto& log = cw::test::fresh_log_capture();
        Geometry g;
        g.rig.info.monitors = {monitor_at(0, 0, c.monitor_w, c.monitor_h)};
        g.rig.info.monitor = 0;
        g.window(10, 10, c.inner_w, c.inner_h);
        g.rig.info.maximised = c.maximised_first;
        g.rig.info.full_screen = c.full_screen_first;
        std::string seen = described(g.frame());
        // Back to normal, still too large: the check is over for the run.
        g.rig.info.maximised = g.rig.info.full_screen = false;
        for (int i = 0; i < 3; ++i) seen += described(g.frame());
        EXPECT_EQ(seen, c.want) << c.name;
        EXPECT_EQ(log.count_containing("the window is larger than the screen, it is shrunk to"), c.want.empty() ? 0u : 1u)
            << c.name;
        if (c.want == "size 1888x1000;") {
            EXPECT_TRUE(log.has(cw::log::Level::Info, "Clipwright::app",
                                "the window is larger than the screen, it is shrunk to 1888 \u00d7 1000"));
        }
    }
}

// The off-screen rescue and the pending position as the pass sees them, frame by frame: the
// window's positions, what the pass asked for, and the position the exit would save.
TEST(AppGeometry, RescueAndRecordThroughTheWindowInformation) {
    const std::vector<shell::Monitor> two = {monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1920, 1080)};
    const std::vector<shell::Monitor> one = {monitor_at(0, 0, 1920, 1080)};
    struct Step {
        Pos at;
        std::string commands;
        std::optional<Pos> pending;
    };
    struct Case {
        const char* name;
        std::vector<shell::Monitor> monitors;
        std::vector<Step> steps;
        std::size_t logged;
    } cases[] = {
        // Centred on the nearer monitor, frame and all (1002 × 625 outside); the off-screen
        // position is not kept, the next frame records where it went.
        {"right of two monitors", two, {{{5000, 100}, "move 2379,228;", std::nullopt}, {{2379, 228}, "", Pos{2379, 228}}}, 1},
        {"touching the right edge", one, {{{1920, 100}, "move 459,228;", std::nullopt}}, 1},
        {"touching the bottom edge", one, {{{100, 1080}, "move 459,228;", std::nullopt}}, 1},
        {"the title bar alone shows", one, {{{1910, 1070}, "", Pos{1910, 1070}}}, 0},
        {"no monitors and no size", {}, {{{-5000, -5000}, "", Pos{-5000, -5000}}}, 0},
        // Once seen on a screen, never moved: the last on-screen position stays.
        {"dragged off after being on", one, {{{100, 100}, "", Pos{100, 100}}, {{5000, 5000}, "", Pos{100, 100}}}, 0},
        // Moved back once; off again later, it stays off.
        {"moved back once", one, {{{5000, 0}, "move 459,228;", std::nullopt}, {{6000, 0}, "", std::nullopt}}, 1},
    };
    for (const auto& c : cases) {
        auto& log = cw::test::fresh_log_capture();
        Geometry g(Pos{7, 7});
        g.rig.info.monitors = c.monitors;
        g.rig.info.monitor = c.monitors.empty() ? -1 : 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            g.window(s.at.first, s.at.second, 1000, 600, 24, 1);
            EXPECT_EQ(described(g.frame()), s.commands) << c.name << ", step " << i;
            EXPECT_EQ(g.app->window_position, s.pending) << c.name << ", step " << i;
            EXPECT_EQ(g.app->window_size, (Dims{1000, 600})) << c.name << ", step " << i;
        }
        EXPECT_EQ(log.count("the restored window position is off the screen, the window is moved back"), c.logged)
            << c.name;
    }
}

// A window that is maximised, minimised or full screen is not recorded: the exit saves its
// last normal geometry.
TEST(AppGeometry, OnlyTheNormalStateIsRecorded) {
    Geometry g;
    g.rig.info.monitors = {monitor_at(0, 0, 1920, 1080)};
    g.rig.info.monitor = 0;
    g.window(40, 50, 1000, 600);
    g.frame();
    for (int state = 0; state < 3; ++state) {
        g.window(0, 0, 1920, 1080);
        g.rig.info.maximised = state == 0;
        g.rig.info.minimised = state == 1;
        g.rig.info.full_screen = state == 2;
        EXPECT_EQ(described(g.frame()), "") << state;
        EXPECT_EQ(g.app->window_size, (Dims{1000, 600})) << state;
        EXPECT_EQ(g.app->window_position, (Pos{40, 50})) << state;
    }
}

namespace {

// A settings file for the real program: seen before, the keys' import done, checked for
// updates today, with the given geometry. Written compactly, so that a rewrite shows.
void write_settings(const WindowHome& home, std::optional<Dims> size, std::optional<Pos> position) {
    fs::create_directories(home.config_dir());
    std::string text = R"({"onboarding_seen":true,"legacy_keys_imported":true,"reopen_last_video":false)";
    if (size) text += ",\"window_size\":[" + std::to_string(size->first) + "," + std::to_string(size->second) + "]";
    if (position)
        text += ",\"window_position\":[" + std::to_string(position->first) + "," + std::to_string(position->second) + "]";
    text += "}";
    std::ofstream(home.config_dir() / "config.v2.json", std::ios::binary) << text;
}

cw::settings::Settings saved(const WindowHome& home) {
    return cw::settings::Settings::load(home.config_dir() / "config.v2.json").settings;
}

// The inner window's place and size on the screen, as xwininfo tells them.
struct Seen {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Seen&) const = default;
};

std::optional<Seen> seen(const std::string& id, const std::string& display) {
    const std::string info = cw::test::xwininfo(id, display);
    static const std::regex x(R"(Absolute upper-left X:\s+(-?\d+))"), y(R"(Absolute upper-left Y:\s+(-?\d+))"),
        w(R"(Width:\s+(\d+))"), h(R"(Height:\s+(\d+))");
    std::smatch mx, my, mw, mh;
    if (!std::regex_search(info, mx, x) || !std::regex_search(info, my, y) || !std::regex_search(info, mw, w) ||
        !std::regex_search(info, mh, h))
        return std::nullopt;
    return Seen{std::stoi(mx[1]), std::stoi(my[1]), std::stoi(mw[1]), std::stoi(mh[1])};
}

std::string shown(const std::optional<Seen>& s) {
    if (!s) return "nothing";
    return std::to_string(s->w) + "x" + std::to_string(s->h) + "+" + std::to_string(s->x) + "+" + std::to_string(s->y);
}

// The borders openbox drew around the window: left, right, top, bottom.
std::optional<std::array<int, 4>> frame_extents(const std::string& id) {
    static const std::regex line(R"(_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+))");
    const std::string text = cw::test::xprop(id, {"_NET_FRAME_EXTENTS"});
    std::smatch m;
    if (!std::regex_search(text, m, line)) return std::nullopt;
    return std::array<int, 4>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The window the window manager put the window in, with its borders and title bar.
std::optional<Seen> managing_frame(const std::string& id) {
    static const std::regex parent(R"(Parent window id: (0x[0-9a-f]+))");
    const std::string tree = cw::test::xwininfo(id, cw::test::xvfb_display(), {"-children"});
    std::smatch m;
    if (!std::regex_search(tree, m, parent)) return std::nullopt;
    return seen(m[1], cw::test::xvfb_display());
}

class AppGeometryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    }
};

}  // namespace

// On a 1024 × 768 screen: a saved 1900 × 1050 opens shrunk to 992 × 688, a saved position off
// the screen is moved back to the middle; the exit saves what the window became.
TEST_F(AppGeometryProgram, WhatDoesNotFitTheScreenIsMended) {
    cw::test::Xvfb small("1024x768");
    ASSERT_FALSE(small.display().empty());
    struct Case {
        const char* name;
        Dims size;
        std::optional<Pos> position;
        Seen want;
        const char* logged;
    } cases[] = {
        {"too large", {1900, 1050}, Pos{0, 0}, {0, 0, 992, 688},
         "INFO  [Clipwright::app] the window is larger than the screen, it is shrunk to 992 \u00d7 688"},
        {"off the screen", {950, 600}, Pos{3000, 100}, {37, 84, 950, 600},
         "INFO  [Clipwright::app] the restored window position is off the screen, the window is moved back"},
    };
    for (const auto& c : cases) {
        WindowHome home;
        write_settings(home, c.size, c.position);
        Program p(home, {}, {{"DISPLAY", small.display()}});
        auto w = cw::test::find_window(p, kLong, small.display());
        ASSERT_TRUE(w) << c.name << ": " << p.err();
        std::optional<Seen> now;
        EXPECT_TRUE(cw::test::wait_until([&] { return (now = seen(w->id, small.display())) == c.want; }, kLong, 50ms))
            << c.name << ": " << shown(now);
        EXPECT_TRUE(cw::test::wait_until([&] { return home.log().find(c.logged) != std::string::npos; }, kLong, 50ms))
            << c.name << ": " << home.log();
        p.terminate();
        EXPECT_EQ(p.wait_exit(kLong), 0) << c.name << ": " << p.err();
        const auto s = saved(home);
        EXPECT_EQ(s.window_size, (Dims{std::uint32_t(c.want.w), std::uint32_t(c.want.h)})) << c.name;
        EXPECT_EQ(s.window_position, (Pos{c.want.x, c.want.y})) << c.name;
        EXPECT_EQ(s.window_position_px, std::nullopt) << c.name;
    }
}

// The exit writes the geometry only when it changed, and never after a scripted run.
TEST_F(AppGeometryProgram, TheExitWritesOnlyAChangedGeometry) {
    cw::test::TempDir shots("cw-geometry-shots");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool moved;  // the window is moved while it runs
        bool written;
    } cases[] = {
        {"unchanged", {}, false, false},
        {"moved", {}, true, true},
        {"scripted", {"--script", "smoke", "--screenshot-dir", shots.path().string()}, false, false},
    };
    for (const auto& c : cases) {
        WindowHome home;
        write_settings(home, Dims{1000, 600}, Pos{20, 30});
        const std::string before = cw::test::read_bytes(home.config_dir() / "config.v2.json");
        Program p(home, c.args);
        auto w = cw::test::find_window(p, kLong);
        ASSERT_TRUE(w) << c.name << ": " << p.err();
        if (c.moved) {
            ASSERT_EQ(std::system(("DISPLAY=" + cw::test::xvfb_display() + " xdotool windowmove " + w->id + " 120 140")
                                      .c_str()),
                      0);
            std::optional<Seen> now;
            EXPECT_TRUE(cw::test::wait_until(
                [&] { return (now = seen(w->id, cw::test::xvfb_display())) && now->x == 120 && now->y == 140; }, kLong,
                50ms))
                << shown(now);
        }
        if (c.args.empty()) {
            // A frame drawn after every event of the window so far, the move's included: the
            // geometry that frame saw is the one the exit compares.
            std::string why;
            EXPECT_TRUE(cw::test::drawn_after_now(*w, kLong, &why)) << c.name << ": " << why;
            p.terminate();
        }
        EXPECT_TRUE(p.wait_exit(kLong).has_value()) << c.name << ": " << p.err();
        const std::string after = cw::test::read_bytes(home.config_dir() / "config.v2.json");
        if (!c.written) {
            EXPECT_EQ(after, before) << c.name;
            continue;
        }
        EXPECT_NE(after, before) << c.name;
        EXPECT_EQ(saved(home).window_position, (Pos{120, 140})) << c.name;
        EXPECT_EQ(saved(home).window_size, (Dims{1000, 600})) << c.name;
    }
}

// Under openbox the stored corner is the frame's, not the inner window's: a first run placed
// by the window manager stores the frame's corner, and each later run opens with its frame at
// that corner again (the position does not creep by the borders).
TEST_F(AppGeometryProgram, TheFramesCornerIsStoredAndComesBack) {
    cw::test::WindowEnv env;
    ASSERT_TRUE(env.ok());
    cw::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox did not start";
    WindowHome home;
    write_settings(home, Dims{1000, 600}, std::nullopt);
    std::optional<Seen> first;
    std::optional<Pos> corner;
    for (int run = 0; run < 3; ++run) {
        Program p(home, {});
        auto w = cw::test::find_window(p, kLong);
        ASSERT_TRUE(w) << run << ": " << p.err();
        std::optional<std::array<int, 4>> borders;
        ASSERT_TRUE(cw::test::wait_until([&] { return (borders = frame_extents(w->id)) && (*borders)[2] > 0; }, kLong,
                                         50ms))
            << "openbox draws a title bar";
        // Settled where the window manager put it: in its frame, inside the borders it
        // reports. Then a frame of the program drawn since, which saw that place.
        std::optional<Seen> now;
        ASSERT_TRUE(cw::test::wait_until(
            [&] {
                now = seen(w->id, cw::test::xvfb_display());
                const std::optional<Seen> frame = managing_frame(w->id);
                return now && frame && now->x == frame->x + (*borders)[0] && now->y == frame->y + (*borders)[2];
            },
            kLong, 50ms))
            << shown(now) << " in " << shown(managing_frame(w->id));
        std::string why;
        ASSERT_TRUE(cw::test::drawn_after_now(*w, kLong, &why)) << why;
        EXPECT_EQ(shown(seen(w->id, cw::test::xvfb_display())), shown(now)) << "the window manager moved it again";
        if (run == 0) {
            first = now;
        } else {
            EXPECT_EQ(shown(now), shown(first)) << "run " << run;
        }
        p.terminate();
        ASSERT_EQ(p.wait_exit(kLong), 0) << p.err();
        const Pos frame_corner{now->x - (*borders)[0], now->y - (*borders)[2]};
        EXPECT_EQ(saved(home).window_position, frame_corner) << "run " << run;
        if (corner) { EXPECT_EQ(frame_corner, *corner) << "run " << run; }
        corner = frame_corner;
    }
}

namespace {

// A zenity that notes each start in "starts" beside it and answers "cancelled" once the file
// "release" exists there.
void stand_in_zenity(const fs::path& dir) {
    const std::string starts = (dir / "starts").string(), release = (dir / "release").string();
    cw::test::write_script(dir / "zenity", "echo \"start $*\" >> '" + starts + "'\n" +
                                               "i=0\n"
                                               "while [ ! -e '" + release + "' ] && [ $i -lt 600 ]; do\n"
                                               "  /bin/sleep 0.1; i=$((i+1))\n"
                                               "done\n"
                                               "exit 1\n");
}

std::size_t starts(const fs::path& dir) {
    std::ifstream in(dir / "starts");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Frames until the picker's answer has been taken.
bool answer_taken(Geometry& g, const std::function<bool()>& open) {
    return cw::test::wait_until(
        [&] {
            g.frame();
            return !open();
        },
        kLong, 20ms);
}

}  // namespace

// A request while the picker detection still runs counts the picker as there: it starts. (The
// detection waits on a session bus that takes the connection and never answers, and finds no
// zenity when it looks; the picker itself gives up on that bus and turns to zenity.)
TEST(AppGeometry, FolderRequestBeforeTheDetectionEndsStartsThePicker) {
    if (cw::files::picker_availability() != cw::files::PickerAvailability::Unknown)
        CW_SKIP() << "the picker detection already answered in this process";
    cw::test::TempDir dir("cw-picker-early");
    fs::create_directories(dir / "bin");
    cw::fd::Fd hung(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "bus").c_str());
    ASSERT_EQ(::bind(hung.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(hung.get(), 16), 0);
    Geometry g(std::nullopt, false);
    {
        cw::test::EnvVar path("PATH", (dir / "bin").string());
        cw::test::EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus").string());
        g.start();
        g.frame();
        ASSERT_EQ(cw::files::picker_availability(), cw::files::PickerAvailability::Unknown);
        g.app->main->player.ffmpeg_setup.choose_folder = true;
        g.frame();
        EXPECT_TRUE(g.app->ffmpeg_folder_picked) << "the picker started";
        stand_in_zenity(dir / "bin");
        std::ofstream(dir / "bin" / "release") << "";
        EXPECT_TRUE(answer_taken(g, [&] { return bool(g.app->ffmpeg_folder_picked); }));
        EXPECT_EQ(starts(dir / "bin"), 1u);
        // Whatever else still waits on that bus is let go.
        hung = cw::fd::Fd();
        g.app.reset();
    }
}

// Two clicks on "Choose a folder…", or two subtitle requests, while the first dialog is open
// start one zenity, asked as the request says (no media open: no starting folder); once its
// answer is taken, the next request starts another.
TEST(AppGeometry, SecondPickerRequestWhileOneIsOpenIsDropped) {
    struct Case {
        const char* name;
        bool folder;
        std::string asked;
        const char* thread;
    } cases[] = {
        {"ffmpeg folder", true, "start --file-selection --title=Choose the ffmpeg folder --directory",
         "ffmpeg-folder-picker"},
        {"subtitle file", false,
         "start --file-selection --title=Open a subtitle file --file-filter=Subtitles | *.srt *.vtt *.ass *.ssa",
         "subtitle-picker"},
    };
    for (const auto& c : cases) {
        const std::string_view thread = c.thread;
        cw::test::TempDir dir("cw-picker-twice");
        stand_in_zenity(dir.path());
        Geometry g(std::nullopt, false);
        cw::test::EnvVar path("PATH", dir.path().string());
        g.start();
        const bool folder = c.folder;
        bool& request = folder ? g.app->main->player.ffmpeg_setup.choose_folder : g.app->main->player.outbox.subtitle_pick_requested;
        auto open = [&] { return bool(folder ? g.app->ffmpeg_folder_picked : g.app->subtitle_picked); };
        g.frame();
        request = true;
        g.frame();
        ASSERT_TRUE(cw::test::wait_until([&] { return starts(dir.path()) == 1; }, kLong, 20ms)) << c.name;
        request = true;
        g.frame();
        EXPECT_FALSE(request) << c.name << ": the request was taken";
        EXPECT_TRUE(open()) << c.name;
        std::ofstream(dir / "release") << "";
        EXPECT_TRUE(answer_taken(g, open)) << c.name;
        request = true;
        g.frame();
        EXPECT_TRUE(cw::test::wait_until([&] { return starts(dir.path()) == 2; }, kLong, 20ms)) << c.name;
        EXPECT_TRUE(answer_taken(g, open)) << c.name;
        g.app.reset();
        // Every picker thread has ended, so each zenity it started has noted its start: the
        // dropped request started none.
        EXPECT_TRUE(cw::test::quiet_workers_named(thread)) << c.name;
        // The folder picker starts in the home folder, as no folder was chosen before.
        const std::string asked =
            c.asked + (folder ? " --filename=" + cw::paths::home_dir().value_or("").string() + "/" : "");
        EXPECT_EQ(cw::test::read_bytes(dir / "starts"), asked + "\n" + asked + "\n") << c.name;
    }
}
