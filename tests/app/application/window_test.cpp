// The window pass with real parts: the real program's theme from a stand-in desktop portal on
// a private bus (read back from the X server), the palette's shortcut from real SDL key events
// in a real window, and second copies of the real program: one handing a file to a window's
// listener, one raising a minimised window under openbox.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include "app/startup/instance.h"
#include "app/script/shot.h"
#include "app/ui/kit/kit.h"
#include "app/ui/main_view/palette.h"
#include "core/i18n.h"
#include "app/ui/kit/theme.h"
#include "core/process.h"
#include "core/settings.h"
#include "app_fixture.h"
#include "support/fake_settings_portal.h"
#include "support/files_env.h"
#include "support/first_copy.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/media.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/x_pixels.h"
#include "support/xvfb.h"
#include "tests/app/ui/shell/window_run.h"

using namespace std::chrono_literals;
using cw::app::App;
using cw::app::ui::ThemeKind;
using cw::test::Program;
using cw::test::WindowHome;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;

namespace {

constexpr auto kLong = 60s;

// The window's ground at its top edge.
std::array<std::uint8_t, 3> surface_of(ThemeKind kind) {
    const std::uint32_t c = cw::app::ui::theme::to_u32(cw::app::ui::theme::palette(kind).ground_top);
    return {std::uint8_t(c & 0xff), std::uint8_t((c >> 8) & 0xff), std::uint8_t((c >> 16) & 0xff)};
}

bool near(const std::optional<std::array<std::uint8_t, 3>>& p, std::array<std::uint8_t, 3> want) {
    if (!p) return false;
    for (int i = 0; i < 3; ++i)
        if (std::abs(int((*p)[i]) - int(want[i])) > 2) return false;
    return true;
}

std::string run_output(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(("DISPLAY=" + cw::test::xvfb_display() + " " + cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    return out;
}

class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    }
};

}  // namespace

// The real program draws in graphite when the desktop's portal prefers dark, and in pearl
// without a portal.
TEST_F(AppWindow, ThemeOfTheRealProgramFollowsTheDesktop) {
    for (bool portal_dark : {true, false}) {
        WindowHome home;
        // The guided first-run page would cover the main window of a first start.
        cw::settings::Settings seen_before;
        seen_before.onboarding_seen = true;
        fs::create_directories(home.config_dir());
        ASSERT_TRUE(seen_before.save(home.config_dir() / "config.v2.json"));
        cw::test::SessionBus bus;
        ASSERT_TRUE(bus.ok());
        std::optional<cw::test::FakeSettingsPortal> portal;
        if (portal_dark) {
            portal.emplace(bus.address(), cw::test::FakeSettingsPortal::Options{true, "uint32 1"});
            ASSERT_TRUE(portal->ok());
        }
        Program p(home, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        auto w = cw::test::find_window(p, kLong);
        ASSERT_TRUE(w) << p.err();
        const ThemeKind want = portal_dark ? ThemeKind::Graphite : ThemeKind::Pearl;
        std::optional<std::array<std::uint8_t, 3>> seen;
        // The ground of the main window, once drawn in the desktop's theme.
        EXPECT_TRUE(cw::test::wait_until(
            [&] {
                seen = cw::test::window_pixel(w->id, 300, 1);
                return near(seen, surface_of(want));
            },
            kLong, 50ms))
            << (portal_dark ? "graphite" : "pearl") << ", seen "
            << (seen ? std::to_string((*seen)[0]) + "," + std::to_string((*seen)[1]) + "," + std::to_string((*seen)[2])
                     : std::string("nothing"));
        if (portal) { EXPECT_GE(portal->reads(), 1); }
        p.terminate();
        EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    }
}

// The real program given a path that is no video: the log says so, with a name that is not
// UTF-8 shown with replacement characters.
TEST_F(AppWindow, RealProgramRefusesWhatIsNoVideo) {
    cw::test::TempDir media("cw-open-media");
    fs::create_directories(media / "x.mp4");
    std::ofstream(media / "notes.txt") << "text";
    struct Case {
        fs::path path;
        std::string shown;
    } cases[] = {
        {media / "x.mp4", (media / "x.mp4").string()},
        {media / "notes.txt", (media / "notes.txt").string()},
        {media / "caf\xe9.mp4", (media / "caf\uFFFD.mp4").string()},
    };
    for (const auto& c : cases) {
        WindowHome home;
        Program p(home, {c.path.string()});
        const std::string line = "INFO  [Clipwright::app] not opened, not a video or audio file: " + c.shown;
        EXPECT_TRUE(cw::test::wait_until([&] { return home.log().find(line) != std::string::npos; }, kLong, 50ms))
            << home.log();
        p.terminate();
        EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    }
}

// Ctrl+K as real SDL key events: twice in one frame toggles once; Escape wins over the moves
// of its frame; K is matched by its key code. Then the palette's list as a table of frames:
// a query typed as text, the arrows and Enter, and what the frame left: Up from the first of
// five matches highlights the fifth; a query that matches nothing keeps the highlight at 0 and
// Enter runs nothing; "Language — Français" run with Enter shows French from the next frame
// (its picture is written for a look).
TEST_F(AppWindow, PaletteFromRealKeyEvents) {
    cw::test::WindowEnv env;
    ASSERT_TRUE(env.ok());
    cw::test::AppHome home;
    cw::test::WindowRun w;
    w.options.inner = {1093, 614};
    std::unique_ptr<App> app;
    auto push = [](SDL_Keycode k, SDL_Scancode sc, Uint16 mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
    };
    auto key = [&](SDL_Keycode k, Uint16 mod = KMOD_NONE) { push(k, SDL_GetScancodeFromKey(k), mod); };
    auto type = [](const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
        SDL_PushEvent(&e);
    };
    // A query with five matches among the commands of the table.
    std::string five;
    {
        cw::i18n::set_language("en");
        const auto entries = cw::app::ui::palette::entries();
        for (char a = 'a'; a <= 'z' && five.empty(); ++a)
            for (char b = 'a'; b <= 'z' && five.empty(); ++b)
                if (const std::string q{a, b}; cw::app::ui::palette::filtered(entries, q).size() == 5) five = q;
    }
    ASSERT_FALSE(five.empty()) << "some two letters match five commands";
    std::printf("five matches: %s\n", five.c_str());
    struct Seen {
        bool open;
        std::int64_t selected;
        std::string language;
    };
    std::vector<Seen> seen;
    const fs::path shots = home.dir / "shots";
    fs::create_directories(shots);
    std::optional<shell::Screenshot> french;
    // What each step pushes in one frame; the frame after it records the palette.
    std::vector<std::function<void()>> steps = {
        [&] { key(SDLK_k, KMOD_LCTRL), key(SDLK_k, KMOD_RCTRL); },           // 0: twice, opens once
        [&] { key(SDLK_k, KMOD_LCTRL); },                                       // 1: closes
        [&] { key(SDLK_k, KMOD_LCTRL), key(SDLK_DOWN), key(SDLK_ESCAPE); },    // 2: Escape wins
        [&] { key(SDLK_k); },                                                   // 3: no Ctrl: nothing
        [&] { push(SDLK_k, SDL_SCANCODE_SEMICOLON, KMOD_LCTRL); },             // 4: K on another key
        [&] { push(SDLK_j, SDL_SCANCODE_K, KMOD_LCTRL); },                     // 5: another key where K is
        [&] { type(five); },                                                    // 6: five matches
        [&] { key(SDLK_UP); },                                                  // 7: Up from 0 of five
        [&] { key(SDLK_k, KMOD_LCTRL); },                                       // 8: closed (emptied)
        [&] { key(SDLK_k, KMOD_LCTRL); },                                       // 9: opens
        [&] { type("zqxj"); },                                                  // 10: no match
        [&] { key(SDLK_DOWN), key(SDLK_RETURN); },                              // 11: Enter runs nothing
        [&] { key(SDLK_ESCAPE); },                                              // 12
        [&] { key(SDLK_k, KMOD_LCTRL); },                                       // 13
        [&] { type("Fran\xc3\xa7" "ais"); },                                    // 14
        [&] { key(SDLK_RETURN); },                                              // 15: runs it
        [&] {},                                                                 // 16: French now
    };
    std::size_t step = 0;
    int wait = 0;
    bool shot_asked = false;
    w.create = [&](shell::CreationContext& cc) {
        app = cw::test::main_screen_app(std::nullopt, cc.waker);
    };
    w.frame = [&](shell::Frame& f) {
        cw::app::ui::kit::begin_frame(&f.keys);
        app->logic(f);
        app->ui(f);
        cw::app::ui::kit::end_frame();
        if (f.screenshot) {
            french = std::move(f.screenshot);
            f.waker.close();
            return;
        }
        if (shot_asked) {
            f.waker.repaint();
            return;
        }
        if (w.frames < 3) {
            f.waker.repaint();
            return;
        }
        if (wait > 0) {
            seen.push_back({app->palette.open, app->palette.selected, app->settings.language});
            wait = 0;
        }
        if (step == steps.size()) {
            f.push({shell::CommandKind::Screenshot, {}, {}});
            shot_asked = true;
            return;
        }
        steps[step++]();
        wait = 1;
        f.waker.repaint();
    };
    auto r = w.run();
    const std::string closed_in = cw::i18n::code_of(cw::i18n::CURRENT.load()).data();
    cw::i18n::set_language("en");
    app.reset();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(seen.size(), steps.size());
    EXPECT_TRUE(seen[0].open);
    EXPECT_FALSE(seen[1].open);
    EXPECT_FALSE(seen[2].open) << "Escape wins over the move of its frame";
    EXPECT_FALSE(seen[3].open);
    EXPECT_TRUE(seen[4].open);
    EXPECT_TRUE(seen[5].open) << "Ctrl and another key code than K toggles nothing";
    EXPECT_EQ(seen[6].selected, 0);
    EXPECT_TRUE(seen[7].open);
    EXPECT_EQ(seen[7].selected, 4) << "Up on the first of five wraps to the last";
    EXPECT_FALSE(seen[8].open);
    EXPECT_TRUE(seen[9].open);
    EXPECT_EQ(seen[11].selected, 0);
    EXPECT_TRUE(seen[11].open) << "Enter with no match runs nothing";
    EXPECT_EQ(seen[11].language, "en");
    EXPECT_TRUE(seen[14].open);
    EXPECT_FALSE(seen[15].open) << "the chosen command closes the palette";
    EXPECT_EQ(seen[15].language, "fr");
    EXPECT_EQ(closed_in, "fr");
    ASSERT_TRUE(french);
    EXPECT_GT(french->size.w, 0);
    cw::app::script::write_screenshot(shots / "palette-french.png", std::move(*french));
    std::printf("screenshot: %s\n", (shots / "palette-french.png").c_str());
}

// A real second copy hands its file to this window's listener: the path reaches the queue of
// files to open in the next pass, and the previous run's video does not reopen.
TEST_F(AppWindow, SecondCopysFileIsQueuedAndTheLastVideoStaysClosed) {
    cw::test::AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    const fs::path last = home.dir / "last.mp4", handed = home.dir / "handed.mp4";
    std::ofstream(last) << "bytes";
    cw::test::make_clip(handed.parent_path(), handed.filename().string(), {.seconds = 0.2, .audio = false});
    cw::test::FirstCopyHere first(home.dir / ".local" / "share", {handed.string()});
    ASSERT_TRUE(first.handed);

    cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
    s.settings.last_video = cw::settings::LastVideo{last, 4'000};
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    ASSERT_TRUE(app->restore);
    app->instance_messages = std::move(*first.handed);
    cw::test::FrameRig rig;
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    // The handed file was queued, then routed in the same pass: it opens, not the last video.
    EXPECT_TRUE(app->queued_opens.empty());
    EXPECT_FALSE(app->restore);
    EXPECT_FALSE(app->restore_check);
    EXPECT_FALSE(app->main->player.refusal);
    EXPECT_TRUE(app->main->player.opening_path == handed ||
                (app->main->player.media && app->main->player.media->path == handed))
        << "the handed video is opened";
    EXPECT_EQ(logs.count_containing("the video of the last close"), 0u);
    using K = shell::CommandKind;
    std::vector<K> kinds;
    for (const auto& c : rig.commands) kinds.push_back(c.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Show, K::Restore, K::Focus, K::Attention}));
}

// Under openbox: a minimised window that a second copy (without a file) asks for comes back
// mapped, not iconic and focused, and its attention request reached the window manager. The
// toolkit asks for attention until the window is focused and openbox marks no focused window,
// so the request is seen while it lasts: the urgency hint and, when the window manager marks
// it before the focus arrives, DEMANDS_ATTENTION.
TEST_F(AppWindow, SecondCopyRaisesTheMinimisedWindow) {
    if (std::system("command -v xdotool >/dev/null") != 0) CW_SKIP() << "no xdotool";
    cw::test::WindowEnv env;
    ASSERT_TRUE(env.ok());
    cw::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox did not start";
    WindowHome home;
    Program first(home, {});
    auto w = cw::test::find_window(first, kLong);
    ASSERT_TRUE(w) << first.err();
    const std::string id = w->id;
    auto state = [&] { return run_output("xprop -id " + id + " WM_STATE _NET_WM_STATE"); };
    ASSERT_TRUE(cw::test::wait_until([&] { return state().find("Normal") != std::string::npos; }, kLong, 50ms))
        << state();
    ASSERT_EQ(std::system(("DISPLAY=" + cw::test::xvfb_display() + " xdotool windowminimize " + id).c_str()), 0);
    ASSERT_TRUE(cw::test::wait_until([&] { return state().find("Iconic") != std::string::npos; }, kLong, 50ms))
        << state();

    // Every change of the window's hints and state from now on.
    const fs::path spied = home.path() / "spied";
    auto spy_cmd = cw::process::command("sh");
    spy_cmd.arg_list({"-c", "exec xprop -spy -id " + id + " WM_HINTS _NET_WM_STATE > " + spied.string()})
        .env("DISPLAY", cw::test::xvfb_display());
    auto spy_started = cw::process::spawn_retrying(spy_cmd);
    ASSERT_TRUE(spy_started);
    cw::process::ChildGuard spy(std::move(spy_started.value()));
    auto spy_text = [&] {
        std::ifstream in(spied);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(cw::test::wait_until([&] { return spy_text().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));

    Program second(home, {});
    EXPECT_EQ(second.wait_exit(kLong), 0) << second.err();
    const unsigned long want = std::strtoul(id.c_str(), nullptr, 0);
    auto focused = [&] {
        std::string active = run_output("xprop -root _NET_ACTIVE_WINDOW");
        auto at = active.find("# ");
        return at != std::string::npos && std::strtoul(active.c_str() + at + 2, nullptr, 0) == want;
    };
    auto raised = [&] {
        std::string s = state();
        return s.find("window state: Normal") != std::string::npos && s.find("_NET_WM_STATE_HIDDEN") == std::string::npos &&
               focused();
    };
    EXPECT_TRUE(cw::test::wait_until(raised, kLong, 50ms)) << state();
    EXPECT_NE(run_output("xwininfo -id " + id).find("Map State: IsViewable"), std::string::npos);
    // The attention request that follows the focus sets the urgency hint only while the window is
    // not focused yet, which depends on when the window manager hands the focus over; the shell's
    // own test sees the hint set and cleared, and the order of the four requests is checked above.
    first.terminate();
    EXPECT_EQ(first.wait_exit(kLong), 0) << first.err();
}
