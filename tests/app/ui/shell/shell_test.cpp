#include "app/ui/shell/shell.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "tests/app/ui/shell/window_run.h"
#include "support/env_var.h"
#include "support/other_window.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/x_ping.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::test::WindowEnv;
using cw::test::WindowRun;
namespace fs = std::filesystem;

namespace {

#define NEED_DISPLAY(env) \
    if (!(env).ok()) CW_SKIP() << "Xvfb could not start"

TEST(Shell, OpensWithGlInfoAndEndsOnClose) {
    WindowEnv env;
    NEED_DISPLAY(env);
    cw::test::TempDir cwd;
    cw::test::CurrentDir in(cwd.path());
    WindowRun w;
    shell::CreationContext seen;
    ImGuiIO* io = nullptr;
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

// Without a display SDL would fall back to its offscreen driver: a window nobody sees, running
// until killed. That is a window that could not open, unless SDL_VIDEODRIVER asks for it.
TEST(Shell, NoDisplayIsAnErrorUnlessTheDriverIsNamed) {
    WindowEnv env;
    cw::test::EnvVar no_display("DISPLAY", "");
    {
        WindowRun w;
        w.frame = [&](shell::Frame& f) { f.waker.close(); };
        auto r = w.run();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("no display"), std::string::npos) << r.error();
        EXPECT_EQ(w.frames, 0);
    }
    cw::test::EnvVar offscreen("SDL_VIDEODRIVER", "offscreen");
    WindowRun w;
    w.frame = [&](shell::Frame& f) { f.waker.close(); };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.frames, 1);
}

TEST(Shell, KeyboardNavigationIsOff) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    bool nav = true;
    w.frame = [&](shell::Frame& f) {
        nav = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(nav);
}

// Whether the loop comes to rest, and stays there: the window system's messages up to now taken
// in (a window manager's ping, which the loop answers while it waits, comes after them), their
// frames drawn and the loop waiting with no time to wake at.
bool rests(const std::string& window) {
    return cw::test::pinged(window, cw::test::kPatience) && cw::test::wait_until([] { return shell::idle(); });
}

std::string id_text(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

TEST(Shell, IdleDrawsNothingUntilWoken) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::thread other;
    std::atomic<int> frames{0};
    std::atomic<bool> woken{false};
    int settled = -1, quiet = -1;
    bool rested = false, rested_again = false, drawn_after_wake = false;
    w.frame = [&](shell::Frame& f) {
        ++frames;
        if (frames == 1) {
            // Once the window's own start events are drawn and the loop rests, more of the
            // window system's messages, which draw nothing, then a wake from another thread.
            other = std::thread([&, waker = f.waker, window = id_text(cw::test::x11_window())] {
                rested = rests(window);
                settled = frames;
                rested_again = rests(window);
                quiet = frames;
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
    EXPECT_TRUE(rested) << "the loop never waited for an event alone";
    EXPECT_TRUE(rested_again);
    EXPECT_EQ(quiet, settled);  // nothing drawn while nothing happened
    EXPECT_TRUE(drawn_after_wake);
}

// After the timed repaint's frame nothing is due: the loop waits for an event alone, so the
// repaint asked after it added nothing of its own and the unreachable one is no deadline.
TEST(Shell, TimedRepaintComesOnceAndAnUnreachableOneNever) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::thread other;
    std::atomic<int> frames{0};
    std::atomic<bool> timed_drawn{false};
    std::optional<std::chrono::steady_clock::time_point> due;
    int at_close = -1;
    bool rested = false;
    w.frame = [&](shell::Frame& f) {
        ++frames;
        if (frames == 1) {
            due = f.now + std::chrono::milliseconds(300);
            f.waker.repaint_after(std::chrono::nanoseconds::max());
            f.waker.repaint_after(std::chrono::milliseconds(300));
            f.waker.repaint_after(std::chrono::milliseconds(350));  // after the one asked: nothing of its own
        } else if (due && f.now >= *due && !other.joinable()) {
            timed_drawn = true;
            other = std::thread([&, waker = f.waker, window = id_text(cw::test::x11_window())] {
                rested = rests(window);
                at_close = frames;
                waker.close();
            });
        }
    };
    // The window's start events draw frames of their own; only what follows the timed one counts.
    w.options.inner = {320, 200};
    ASSERT_TRUE(w.run());
    if (other.joinable()) other.join();
    EXPECT_FALSE(w.timed_out);
    EXPECT_TRUE(timed_drawn);
    EXPECT_TRUE(rested) << "something was still due";
    EXPECT_EQ(at_close, frames.load());
}

TEST(Shell, KeyPressAndReleaseInOneFrameAreBothLogged) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    std::size_t presses = 0, copies = 0, deletes = 0, cuts = 0;
    std::vector<KeyEntry> logged;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) {
            // A whole press and release before the next frame, as a fast typist makes them.
            auto key = [](Uint32 type, SDL_Keycode k, Uint16 mod) {
                SDL_Event e{};
                e.type = type;
                e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.sym = k;
                e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
                e.key.keysym.mod = mod;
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
        if (f.keys.entries.empty()) return;
        logged = f.keys.entries;
        presses = f.keys.take(SDLK_RETURN);
        copies = f.keys.take(EditShortcut::Copy);
        cuts = f.keys.count(EditShortcut::Cut);
        deletes = f.keys.count(SDLK_DELETE, kModShift);
        f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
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

// Real clicks that a busy window gathers into one frame: the frame that asks for them is held
// until xdotool has sent them all, as a frame drawn slowly on a busy machine would be. Each click
// reaches the toolkit at its own place and the second of two in one place is a double click.
TEST(Shell, ClicksGatheredInOneFrameReachTheToolkitOneByOne) {
    WindowEnv env;
    NEED_DISPLAY(env);
    struct Case {
        const char* name;
        const char* clicks;  // xdotool's moves and clicks, on the screen (the window is at 100, 100)
        std::vector<char> clicked;
        int doubles;
    } cases[] = {
        {"two places", "xdotool mousemove 160 160 click 1 mousemove 360 160 click 1", {'A', 'B'}, 0},
        {"one place twice", "xdotool mousemove 160 160 click --repeat 2 --delay 40 1", {'A', 'A'}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRun w;
        w.options.position = shell::Point{100, 100};
        std::vector<char> clicked;
        int doubles = 0;
        bool sent = false;
        w.frame = [&](shell::Frame& f) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(640, 400));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorScreenPos(ImVec2(20, 40));
            if (ImGui::Button("A", ImVec2(80, 40))) clicked.push_back('A');
            if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) ++doubles;
            ImGui::SetCursorScreenPos(ImVec2(220, 40));
            if (ImGui::Button("B", ImVec2(80, 40))) clicked.push_back('B');
            ImGui::End();
            if (w.frames == 2) {
                ASSERT_EQ(std::system(c.clicks), 0) << c.clicks;
                sent = true;
            }
            f.waker.repaint();
            if (sent && clicked.size() >= c.clicked.size() && doubles >= c.doubles) f.waker.close();
        };
        ASSERT_TRUE(w.run());
        EXPECT_FALSE(w.timed_out) << "clicks seen: " << std::string(clicked.begin(), clicked.end());
        EXPECT_EQ(clicked, c.clicked);
        EXPECT_EQ(doubles, c.doubles);
    }
}

// A pointer that leaves the window ends every hover, also when the window takes the keyboard
// after it left (the toolkit's backend then reads a position of its own, which the window
// system may report from before the leave): the hover of a button the window opened under
// goes away.
TEST(Shell, APointerThatLeavesTheWindowEndsTheHover) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    w.options.position = shell::Point{100, 100};
    enum class Stage { Hover, Left, Done } stage = Stage::Hover;
    bool hovered_then = false, hovered_after = true;
    // The window opens under the pointer, which has not moved inside it.
    ASSERT_EQ(std::system("xdotool mousemove --sync 160 160"), 0);
    w.frame = [&](shell::Frame& f) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 400));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(20, 40));
        ImGui::Button("A", ImVec2(80, 40));
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) ImGui::SetTooltip("note");
        ImGui::End();
        if (stage == Stage::Hover && hovered) {
            hovered_then = true;
            stage = Stage::Left;
            // The pointer leaves, the window takes the keyboard, then a key: its frame comes
            // after the window has heard of the leave, and the frames are the window's own.
            ASSERT_EQ(std::system(("xdotool mousemove --sync 1500 900 windowfocus --sync " +
                                   std::to_string(cw::test::x11_window()) + " key z").c_str()),
                      0);
            return;
        }
        if (stage == Stage::Left) {
            for (const auto& e : f.keys.entries) {
                if (e.kind != KeyEntry::Kind::Key || e.key.keycode != SDLK_z) continue;
                hovered_after = hovered;
                stage = Stage::Done;
                f.waker.close();
            }
            return;
        }
        f.waker.repaint_after(std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(w.run(std::chrono::seconds(30)));
    EXPECT_TRUE(hovered_then) << "the pointer never rested on the button";
    EXPECT_FALSE(hovered_after) << "the hover stayed after the pointer left the window";
}

// A keyboard layout on the test display for the life of the object, then the US one again.
struct KeyboardLayout {
    bool ok;
    explicit KeyboardLayout(const std::string& layout) : ok(std::system(("setxkbmap " + layout).c_str()) == 0) {}
    ~KeyboardLayout() { std::system("setxkbmap us"); }
};

// Real X input through the XTEST extension: the keyboard goes to the window under the pointer.
// On a French layout é has a key of its own (xdotool would otherwise rebind a spare key for a
// moment, which SDL can read after it was undone), and Ctrl+A is the A keycode on the key
// where a US keyboard has Q.
TEST(Shell, TypedTextAndShortcutsReachTheKeyLog) {
    WindowEnv env;
    NEED_DISPLAY(env);
    KeyboardLayout french("fr");
    ASSERT_TRUE(french.ok) << "setxkbmap could not set the French layout";
    WindowRun w;
    w.options.position = shell::Point{100, 100};
    std::thread pointer, typist;
    std::atomic<bool> pointed{false};
    bool read_after_pointer = false;
    std::string typed;
    std::size_t select_all = 0, returns = 0;
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) {
            pointer = std::thread([&] {
                std::system("xdotool mousemove 0 0 mousemove --sync 200 200");
                pointed = true;
            });
        }
        // Typing starts once the window has taken in the focus the pointer gave it: on focus
        // SDL asks the server which keys are held down at that moment, so a Ctrl the typist
        // pressed before a busy window got there would count for the keys queued before it.
        // A frame that began after the pointer moved has read the server's focus events.
        if (!typist.joinable()) {
            if (read_after_pointer && f.window.focused) {
                // xdotool reads the text in the locale's encoding: a login without LANG (the C
                // locale) refuses é as an invalid multi-byte sequence.
                typist = std::thread([] {
                    std::system("LC_ALL=C.UTF-8 xdotool type --delay 20 'a?é' && xdotool key --delay 20 ctrl+a Return");
                });
            } else {
                read_after_pointer = pointed.load();
                f.waker.repaint_after(std::chrono::milliseconds(10));
            }
        }
        typed += f.keys.take_text();
        select_all += f.keys.take(EditShortcut::SelectAll);
        returns += f.keys.take(SDLK_RETURN);
        if (returns > 0) f.waker.close();
    };
    ASSERT_TRUE(w.run(std::chrono::seconds(30)));
    pointer.join();
    if (typist.joinable()) typist.join();
    EXPECT_FALSE(w.timed_out);
    EXPECT_EQ(typed, "a?é");
    EXPECT_EQ(select_all, 1u);
    EXPECT_EQ(returns, 1u);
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
    ASSERT_EQ(shot->rgba.size(), static_cast<std::size_t>(shot->size.w) * shot->size.h * 4);
    auto px = [&](int x, int y) { return &shot->rgba[(static_cast<std::size_t>(y) * shot->size.w + x) * 4]; };
    // Top row first: the red square is at the top left, the rest is the toolkit's dark ground.
    EXPECT_EQ(px(5, 5)[0], 255);
    EXPECT_EQ(px(5, 5)[1], 0);
    EXPECT_EQ(px(shot->size.w - 5, shot->size.h - 5)[0], 8);
    EXPECT_EQ(px(shot->size.w - 5, shot->size.h - 5)[2], 8);
    EXPECT_GT(w.frames, pushed_at);
}

std::string run_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Under a window manager: the outer position counts the frame's borders (and the command moves
// the frame there), minimising and the Restore command, the Attention command while another
// window has the focus, the Focus command, which ends the attention request, the Show command
// after the window was hidden, and the Close command.
TEST(Shell, CommandsUnderAWindowManager) {
    WindowEnv env;
    NEED_DISPLAY(env);
    cw::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox did not start";
    WindowRun w;
    w.options.position = shell::Point{200, 150};
    enum Step { Framed, Moved, Minimised, Restored, Unfocused, Attention, Focused, Hidden, Shown, Done } step = Framed;
    int top_border = 0;
    shell::Point moved{};
    bool saw_minimised = false, saw_restored = false, lost_focus = false, refocused = false, saw_hidden = false;
    std::string hints_attention, hints_focused;
    unsigned long xid = 0;
    std::thread helper;
    std::unique_ptr<cw::test::OtherWindow> other;
    auto state_of = [&] { return run_output("xprop -id " + std::to_string(xid) + " _NET_WM_STATE"); };
    auto in_background = [&](std::string cmd) {
        if (helper.joinable()) helper.join();
        helper = std::thread([cmd] { std::system(cmd.c_str()); });
    };
    w.frame = [&](shell::Frame& f) {
        SDL_Window* sdl = SDL_GL_GetCurrentWindow();
        switch (step) {
            case Framed: {
                int left = 0;
                // Openbox has reparented the window into a frame with a title bar.
                if (f.window.shown && SDL_GetWindowBordersSize(sdl, &top_border, &left, nullptr, nullptr) == 0 &&
                    top_border > 0) {
                    xid = cw::test::x11_window();
                    f.push({shell::CommandKind::OuterPosition, {}, {300, 250}});
                    step = Moved;
                }
                break;
            }
            case Moved:
                if (f.window.outer_position.x == 300 && f.window.outer_position.y == 250) {
                    SDL_GetWindowPosition(sdl, &moved.x, &moved.y);
                    in_background("xdotool windowminimize " + std::to_string(xid));
                    step = Minimised;
                }
                break;
            case Minimised:
                if (f.window.minimised) {
                    saw_minimised = true;
                    f.push({shell::CommandKind::Restore, {}, {}});
                    step = Restored;
                }
                break;
            case Restored:
                if (!f.window.minimised && f.window.shown) {
                    saw_restored = true;
                    other = std::make_unique<cw::test::OtherWindow>();
                    in_background("xdotool search --sync --classname cw-other windowactivate --sync");
                    step = Unfocused;
                }
                break;
            case Unfocused:
                if (!f.window.focused) {
                    lost_focus = true;
                    f.push({shell::CommandKind::Attention, {}, {}});
                    step = Attention;
                }
                break;
            case Attention:
                // The window manager marks the urgent window.
                hints_attention = state_of();
                if (hints_attention.find("DEMANDS_ATTENTION") != std::string::npos) {
                    f.push({shell::CommandKind::Focus, {}, {}});
                    step = Focused;
                }
                break;
            case Focused:
                if (f.window.focused) {
                    refocused = true;
                    hints_focused = state_of();
                    if (hints_focused.find("DEMANDS_ATTENTION") == std::string::npos) {
                        in_background("xdotool windowunmap " + std::to_string(xid));
                        step = Hidden;
                    }
                }
                break;
            case Hidden:
                if (!f.window.shown) {
                    saw_hidden = true;
                    f.push({shell::CommandKind::Show, {}, {}});
                    step = Shown;
                }
                break;
            case Shown:
                if (f.window.shown) {
                    f.push({shell::CommandKind::Close, {}, {}});
                    step = Done;
                }
                break;
            case Done: break;
        }
        if (step != Done) f.waker.repaint_after(std::chrono::milliseconds(20));
    };
    auto r = w.run(std::chrono::seconds(60));
    if (helper.joinable()) helper.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out) << "stopped at step " << step;
    EXPECT_NE(xid, 0u);
    // The frame's title bar is above the inner area, and the outer position is the frame's.
    EXPECT_GT(top_border, 0);
    EXPECT_EQ(moved.y, 250 + top_border);
    EXPECT_TRUE(saw_minimised);
    EXPECT_TRUE(saw_restored);
    EXPECT_TRUE(lost_focus);
    EXPECT_NE(hints_attention.find("DEMANDS_ATTENTION"), std::string::npos) << hints_attention;
    EXPECT_TRUE(refocused);
    EXPECT_EQ(hints_focused.find("DEMANDS_ATTENTION"), std::string::npos) << hints_focused;
    EXPECT_TRUE(saw_hidden);
    EXPECT_EQ(step, Done);
}

TEST(Shell, ClosingByTheWindowSystemEndsTheLoop) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    w.frame = [&](shell::Frame&) {
        if (w.frames == 1) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
}

// The pointer held over one place, and of the window's events only mouse buttons reach the
// toolkit: every other frame then comes from the shell's own rules, nothing from the desktop.
struct ButtonsOnly final : shell::InputPlugin {
    ImVec2 at;
    explicit ButtonsOnly(ImVec2 a) : at(a) {}
    std::string_view name() const override { return "buttons-only"; }
    bool passes(const SDL_Event& e) const override {
        return e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
    }
    void input(ImGuiIO& io) override { io.MousePos = at; }
};

// What the toolkit shows a frame late is drawn with no input to ask for it: a menu opened by a
// press and release that came in one batch, a list kept to its bottom as a row comes in, a hover
// note; and once all of it settled, the window draws nothing until it is woken.
TEST(Shell, WhatShowsAFrameLateIsDrawnThenTheWindowIdles) {
    WindowEnv env;
    NEED_DISPLAY(env);
    WindowRun w;
    enum class Phase { Click, Menu, Row, Note, Idle } phase = Phase::Click;
    bool menu_shown = false, row_in_view = false, note_shown = false;
    int rows = 40, idle_frames = 0;
    std::chrono::steady_clock::time_point due{};
    w.create = [&](shell::CreationContext&) {};
    w.frame = [&](shell::Frame& f) {
        if (w.frames == 1) f.plugins->list.push_back(std::make_unique<ButtonsOnly>(ImVec2(100, 30)));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 400));
        ImGui::Begin("settle", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        ImGui::Button("row", ImVec2(200, 24));
        // As the file list's rows: the menu opens on the release.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
            if (!ImGui::GetCurrentWindow()->Hidden && phase == Phase::Menu) {
                menu_shown = true;
                ImGui::CloseCurrentPopup();
                ++rows;  // an answer arrives, with no input
                phase = Phase::Row;
            }
            ImGui::TextUnformatted("Rename");
            ImGui::EndPopup();
        }
        ImGui::SetCursorScreenPos(ImVec2(300, 20));
        ImGui::BeginChild("chat", ImVec2(300, 200));
        for (int i = 0; i < rows; ++i) ImGui::Button(("message " + std::to_string(i)).c_str(), ImVec2(280, 30));
        const bool last_in_view = ImGui::GetItemRectMax().y <= ImGui::GetCurrentWindow()->InnerClipRect.Max.y + 1;
        ImGui::SetScrollHereY(1.0f);  // kept to its bottom
        ImGui::EndChild();
        if (phase == Phase::Row && last_in_view && w.frames > 1) {
            row_in_view = true;
            phase = Phase::Note;
        }
        if (phase == Phase::Note || phase == Phase::Idle) {  // the pointer stays over the chip
            ImGui::BeginTooltip();
            const bool shown = !ImGui::GetCurrentWindow()->Hidden;
            ImGui::TextUnformatted("3 files");
            ImGui::EndTooltip();
            if (shown && phase == Phase::Note) {
                note_shown = true;
                phase = Phase::Idle;
                due = f.now + std::chrono::milliseconds(300);
                f.waker.repaint_after(std::chrono::milliseconds(300));
            } else if (phase == Phase::Idle && f.now < due) {
                ++idle_frames;  // drawn while nothing asked
            } else if (phase == Phase::Idle) {
                f.waker.close();
            }
        }
        ImGui::End();
        if (w.frames == 1) {
            // A fast click: press and release before the next frame.
            SDL_Event e{};
            e.type = SDL_MOUSEBUTTONDOWN;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = SDL_PRESSED;
            SDL_PushEvent(&e);
            e.type = SDL_MOUSEBUTTONUP;
            e.button.state = SDL_RELEASED;
            SDL_PushEvent(&e);
            phase = Phase::Menu;
        }
    };
    ASSERT_TRUE(w.run(std::chrono::seconds(30)));
    EXPECT_FALSE(w.timed_out) << "a frame that was owed never came";
    EXPECT_TRUE(menu_shown);
    EXPECT_TRUE(row_in_view);
    EXPECT_TRUE(note_shown);
    EXPECT_EQ(idle_frames, 0) << "settled, the window waits";
}

}  // namespace
