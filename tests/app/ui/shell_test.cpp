/*
 * Runs the window shell for real and checks what a caller can see of it: frames, wake-ups, key
 * log, commands and the end of the loop. A test makes a WindowEnv, skips itself if that has no
 * display, fills the hooks of a WindowRun and calls run(), which blocks until something closes the
 * window. The hooks run inside that call and only record into locals captured by reference; the
 * checks follow once run() has returned. Where a second thread is involved, it holds its own copy
 * of the Waker and is joined before its results are read.
 */
#include "app/ui/shell.h"

#include <SDL.h>
#include <imgui.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/ui/window_run.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::test::WindowEnv;
using cw::test::WindowRun;
namespace fs = std::filesystem;

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test go on.
#define NEED_DISPLAY(env) \
    if (!(env).ok()) GTEST_SKIP() << "Xvfb could not start"

TEST(Shell, OpensWithGlInfoAndEndsOnClose) {
    WindowEnv env;
    NEED_DISPLAY(env);
    cw::test::TempDir cwd;
    // The run starts in an empty folder, so the is_empty check afterwards covers anything written
    // through a relative path.
    cw::test::CurrentDir in(cwd.path());
    WindowRun w;
    shell::CreationContext seen;
    ImGuiIO* io = nullptr;
    // The context is copied because the reference belongs to this call. Of io only the address is
    // kept, and after the run it is compared with null, not read through.
    w.create = [&](shell::CreationContext& cc) {
        seen = cc;
        io = &ImGui::GetIO();
    };
    shell::Waker waker;
    w.frame = [&](shell::Frame& f) {
        waker = f.waker;
        ImGui::Begin("hello");
        ImGui::TextUnformatted("hello");
        ImGui::End();
        f.waker.close();
    };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out);
    EXPECT_GE(w.frames, 1);
    ASSERT_NE(seen.imgui, nullptr);
    // Xvfb draws with Mesa's software rasteriser, and Mesa says so through GLX.
    EXPECT_NE(seen.gl_renderer.find("llvmpipe"), std::string::npos) << seen.gl_renderer;
    // An empty optional is a different answer from false, and dereferencing it would be undefined,
    // so this check must stop the test first.
    ASSERT_TRUE(seen.accelerated.has_value());
    EXPECT_FALSE(*seen.accelerated);
    ASSERT_NE(io, nullptr);
    // Nothing written to the current folder: no imgui.ini, no imgui.log.
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    // A Waker outliving the shell does nothing.
    waker.repaint();
    waker.repaint_after(std::chrono::milliseconds(1));
    waker.close();
}

TEST(Shell, KeyboardNavigationIsOff) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    // Starts as true so that a run in which the hook is never called fails the check below.
    bool nav = true;
    w.frame = [&](shell::Frame& f) {
        nav = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(nav);
}

TEST(Shell, IdleDrawsNothingUntilWoken) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::thread other;
    std::atomic<int> frames{0};
    std::atomic<bool> woken{false};
    // The other thread writes these plain ints; reading them is sound only after join(). The frame
    // counter is atomic because both threads use it while the window runs.
    int settled = -1, quiet = -1;
    bool drawn_after_wake = false;
    w.frame = [&](shell::Frame& f) {
        ++frames;
        if (frames == 1) {
            // After the window's own start events have settled, a quiet spell, then a wake from
            // another thread.
            other = std::thread([&, waker = f.waker] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                settled = frames;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                quiet = frames;
                // Must be set before repaint(). The other way round, the woken frame could still
                // see false, not close, and leave the idle window to the watchdog.
                woken = true;
                waker.repaint();
            });
            return;
        }
        if (woken) {
            drawn_after_wake = true;
            f.waker.close();
        }
    };
    ASSERT_TRUE(w.run());
    other.join();
    EXPECT_FALSE(w.timed_out);
    EXPECT_EQ(quiet, settled);  // nothing drawn while nothing happened
    EXPECT_TRUE(drawn_after_wake);
}

TEST(Shell, TimedRepaintComesOnceAndAnUnreachableOneNever) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::thread other;
    std::atomic<int> frames{0};
    int at_close = -1;
    w.frame = [&](shell::Frame& f) {
        ++frames;
        if (frames == 1) {
            // This is about 292 years; added to a present-day nanosecond clock reading it can pass
            // the signed 64-bit range.
            f.waker.repaint_after(std::chrono::nanoseconds::max());
            f.waker.repaint_after(std::chrono::milliseconds(300));
            f.waker.repaint_after(std::chrono::milliseconds(350));  // after the one asked: nothing of its own
        } else if (frames == 2 && !other.joinable()) {
            other = std::thread([&, waker = f.waker] {
                // Frame 2 comes after the requests of frame 1, so 500 ms from here lies beyond
                // both the 300 ms and the 350 ms mark.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                at_close = frames;
                waker.close();
            });
        }
    };
    // The window's start events draw frames of their own; only what follows the timed one counts.
    w.options.inner = {320, 200};
    ASSERT_TRUE(w.run());
    other.join();
    EXPECT_FALSE(w.timed_out);
    // The count was sampled just before close(), so closing must not draw one more frame either.
    EXPECT_EQ(at_close, frames.load());
}

TEST(Shell, KeyPressAndReleaseInOneFrameAreBothLogged) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::size_t presses = 0, copies = 0, deletes = 0, cuts = 0;
    std::vector<KeyEntry> logged;
    w.frame = [&](shell::Frame& f) {
        // WindowRun raises its counter before calling this hook, so the first call sees 1.
        if (w.frames == 1) {
            // A whole press and release before the next frame, as a fast typist makes them.
            auto key = [](Uint32 type, SDL_Keycode k, Uint16 mod) {
                SDL_Event e{};
                e.type = type;
                e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.sym = k;
                e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
                e.key.keysym.mod = mod;
                // SDL copies the event into its queue, so the local may go out of scope.
                SDL_PushEvent(&e);
            };
            key(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE);
            key(SDL_KEYUP, SDLK_RETURN, KMOD_NONE);
            key(SDL_KEYDOWN, SDLK_c, KMOD_LCTRL);
            key(SDL_KEYUP, SDLK_c, KMOD_LCTRL);
            key(SDL_KEYDOWN, SDLK_DELETE, KMOD_LSHIFT);
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::snprintf(t.text.text, sizeof t.text.text, "%s", "é?");
            SDL_PushEvent(&t);
            return;
        }
        // A frame may come before the pushed events are delivered; keep waiting, with the watchdog
        // as the limit.
        if (f.keys.entries.empty()) return;
        // Copied before the take() calls, so nothing they do to the log can reach the checks on
        // it.
        logged = f.keys.entries;
        presses = f.keys.take(SDLK_RETURN);
        copies = f.keys.take(EditShortcut::Copy);
        cuts = f.keys.count(EditShortcut::Cut);
        deletes = f.keys.count(SDLK_DELETE, kModShift);
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    // Return down and up, C down and up, Delete down (its release is never pushed), then the text:
    // six entries in the order pushed.
    ASSERT_EQ(logged.size(), 6u);
    EXPECT_EQ(logged[0].key.keycode, SDLK_RETURN);
    EXPECT_TRUE(logged[0].key.down);
    EXPECT_FALSE(logged[1].key.down);
    EXPECT_EQ(logged[5].kind, KeyEntry::Kind::Text);
    EXPECT_EQ(logged[5].text, "é?");
    EXPECT_EQ(presses, 1u);
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(cuts, 0u);  // Shift+Delete is Delete
    EXPECT_EQ(deletes, 1u);
}

TEST(Shell, CommandsResizeAndScreenshotTheWindow) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    shell::WindowInfo first, later;
    std::optional<shell::Screenshot> shot;
    int pushed_at = 0;
    w.frame = [&](shell::Frame& f) {
        // A red square in the top left corner of every frame.
        ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {20, 20}, IM_COL32(255, 0, 0, 255));
        if (w.frames == 1) {
            first = f.window;
            f.push({shell::CommandKind::InnerSize, {700, 500}, {}});
            f.push({shell::CommandKind::Screenshot, {}, {}});
            pushed_at = w.frames;
            return;
        }
        // The picture arrives with a later frame. Taking the window info from that same frame
        // shows the size after the resize.
        if (f.screenshot) {
            shot = std::move(f.screenshot);
            later = f.window;
            f.waker.close();
        }
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    EXPECT_EQ(first.inner.w, 640);
    EXPECT_EQ(first.inner.h, 400);
    EXPECT_TRUE(first.shown);
    ASSERT_FALSE(first.monitors.empty());
    EXPECT_EQ(first.monitors[0].size.w, 1920);
    EXPECT_EQ(first.monitors[0].size.h, 1080);
    EXPECT_EQ(later.inner.w, 700);
    EXPECT_EQ(later.inner.h, 500);
    ASSERT_TRUE(shot);
    ASSERT_GT(shot->size.w, 20);
    // Four bytes per pixel and no padding between rows: 700 by 500 would be 1,400,000 bytes. It is
    // an ASSERT because px() indexes without a bounds check.
    ASSERT_EQ(shot->rgba.size(), static_cast<std::size_t>(shot->size.w) * shot->size.h * 4);
    // At a width of 700, px(5, 5) starts at byte (5 * 700 + 5) * 4 = 14020.
    auto px = [&](int x, int y) { return &shot->rgba[(static_cast<std::size_t>(y) * shot->size.w + x) * 4]; };
    // Top row first: the red square is at the top left, the rest is the black ground.
    EXPECT_EQ(px(5, 5)[0], 255);
    EXPECT_EQ(px(5, 5)[1], 0);
    EXPECT_EQ(px(shot->size.w - 5, shot->size.h - 5)[0], 0);
    EXPECT_GT(w.frames, pushed_at);
}

TEST(Shell, ClosingByTheWindowSystemEndsTheLoop) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    w.frame = [&](shell::Frame&) {
        // The hook never calls close(), so if the quit event were ignored only the watchdog would
        // end the run, and timed_out would show it.
        if (w.frames == 1) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
}

}  // namespace
