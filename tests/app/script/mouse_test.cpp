// The scripted run's pointer: what it keeps from the backend, one queued event a frame, and in
// a real window under Xvfb a real pointer (moved and clicked with xdotool) that changes nothing
// while the scripted click does.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstdlib>

#include "app/script/mouse.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/widgets.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::script;
namespace ui = cw::app::ui;
using K = PointerEvent::Kind;

TEST(ScriptMouse, KeepsEveryPointerEventFromTheBackend) {
    Mouse m;
    EXPECT_EQ(m.name(), "script-mouse");
    auto of_type = [](Uint32 type) {
        SDL_Event e{};
        e.type = type;
        return e;
    };
    auto window = [](Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        return e;
    };
    for (Uint32 t : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERDOWN,
                     SDL_FINGERUP, SDL_FINGERMOTION, SDL_MULTIGESTURE})
        EXPECT_FALSE(m.passes(of_type(t))) << t;
    EXPECT_FALSE(m.passes(window(SDL_WINDOWEVENT_ENTER)));
    EXPECT_FALSE(m.passes(window(SDL_WINDOWEVENT_LEAVE)));
    for (Uint32 t : {SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT, SDL_DROPFILE, SDL_QUIT}) EXPECT_TRUE(m.passes(of_type(t))) << t;
    EXPECT_TRUE(m.passes(window(SDL_WINDOWEVENT_CLOSE)));
    EXPECT_TRUE(m.passes(window(SDL_WINDOWEVENT_FOCUS_GAINED)));
}

TEST(ScriptMouse, OneQueuedEventAFrameOverwritesThePointer) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
    ImGuiIO& io = ImGui::GetIO();
    Mouse m;
    m.push({K::Moved, {10, 20}});
    m.push({K::Pressed, {10, 20}});
    m.push({K::Released, {11, 21}});
    m.push({K::Gone, {}});
    struct Seen {
        float x, y;
        bool down;
    };
    std::vector<Seen> seen;
    for (int frame = 0; frame < 6; ++frame) {
        // What the backend wrote from the real pointer.
        io.MousePos = ImVec2(500, 400);
        io.MouseDown[0] = io.MouseDown[1] = true;
        io.MouseWheel = 3;
        io.MouseWheelH = -1;
        m.input(io);
        seen.push_back({io.MousePos.x, io.MousePos.y, io.MouseDown[0]});
        EXPECT_FALSE(io.MouseDown[1]);
        EXPECT_EQ(io.MouseWheel, 0);
        EXPECT_EQ(io.MouseWheelH, 0);
        if (frame < 4) {
            EXPECT_EQ(m.queued().size(), 3u - frame);
        }
    }
    EXPECT_EQ(seen[0].x, 10);
    EXPECT_FALSE(seen[0].down);
    EXPECT_TRUE(seen[1].down);
    EXPECT_EQ(seen[2].x, 11);
    EXPECT_FALSE(seen[2].down);
    for (int frame : {3, 4, 5}) {
        EXPECT_EQ(seen[frame].x, -FLT_MAX);
        EXPECT_FALSE(seen[frame].down);
    }
    ImGui::DestroyContext(ctx);
}

TEST(ScriptMouse, MadeOncePerWindow) {
    ui::shell::InputPlugins plugins;
    Mouse& a = Mouse::of(plugins);
    a.push({K::Gone, {}});
    Mouse& b = Mouse::of(plugins);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(plugins.list.size(), 1u);
    EXPECT_EQ(plugins.find("script-mouse"), &a);
}

namespace {

struct PointerRun {
    bool hovered_by_real = false;
    bool clicked_by_real = false;
    bool clicked_by_script = false;
    bool real_pointer_seen = false;  // the toolkit had a pointer position from the real mouse
};

constexpr int kRealFrom = 3, kScriptFrom = 40, kLast = 60;

// A button at a fixed place; the real pointer is moved onto it and clicked with xdotool, then
// (with the plug-in) the script clicks it.
PointerRun pointer_run(bool scripted) {
    cw::test::WindowRun w;
    w.options.position = ui::shell::Point{0, 0};
    w.options.inner = {400, 240};
    w.create = [](ui::shell::CreationContext&) { ui::fonts::install(ImGui::GetIO()); };
    PointerRun out;
    ImVec2 centre(0, 0);
    int frame = 0;
    w.frame = [&](ui::shell::Frame& f) {
        ++frame;
        ui::kit::begin_frame(&f.keys);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 240));
        ImGui::Begin("pointer", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(100, 80));
        auto r = ui::widgets::button("Press", ui::widgets::Kind::Plain, 120);
        ImGui::End();
        ui::kit::end_frame();
        centre = ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        if (scripted && frame == 1) Mouse::of(*f.plugins).push({K::Gone, {}});
        if (frame >= kRealFrom && frame < kScriptFrom) {
            out.hovered_by_real = out.hovered_by_real || r.hovered;
            out.clicked_by_real = out.clicked_by_real || r.clicked;
            out.real_pointer_seen = out.real_pointer_seen || ImGui::GetIO().MousePos.x > -FLT_MAX;
        }
        if (frame >= kScriptFrom) out.clicked_by_script = out.clicked_by_script || r.clicked;
        const std::string at = std::to_string(int(centre.x)) + " " + std::to_string(int(centre.y));
        if (frame == kRealFrom) (void)std::system(("xdotool mousemove " + at).c_str());
        if (frame == kRealFrom + 5) (void)std::system(("xdotool mousemove " + at + " click 1").c_str());
        if (frame == kRealFrom + 15) (void)std::system(("xdotool mousemove " + at + " click 1").c_str());
        if (scripted && frame == kScriptFrom) {
            Mouse& m = Mouse::of(*f.plugins);
            m.push({K::Moved, centre});
            m.push({K::Pressed, centre});
            m.push({K::Released, centre});
            m.push({K::Gone, {}});
        }
        if (frame >= kLast) f.waker.close();
        f.waker.repaint_after(std::chrono::milliseconds(20));
    };
    auto r = w.run();
    EXPECT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out);
    return out;
}

}  // namespace

TEST(ScriptMouse, TheRealPointerChangesNothingTheScriptedOneClicks) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    if (std::system("command -v xdotool >/dev/null") != 0) CW_SKIP() << "no xdotool";
    // Without the plug-in the real pointer reaches the button: the moves and clicks arrive.
    PointerRun plain = pointer_run(false);
    ASSERT_TRUE(plain.hovered_by_real);
    ASSERT_TRUE(plain.clicked_by_real);
    EXPECT_FALSE(plain.clicked_by_script);
    // With it, nothing of the real pointer gets through; the script's click does.
    PointerRun scripted = pointer_run(true);
    EXPECT_FALSE(scripted.real_pointer_seen);
    EXPECT_FALSE(scripted.hovered_by_real);
    EXPECT_FALSE(scripted.clicked_by_real);
    EXPECT_TRUE(scripted.clicked_by_script);
}
