// The file browser in a real window under Xvfb: keys arrive as SDL events through the shell's
// real key log, the pointer is a stand-in plug-in (both buttons, the wheel and the Ctrl key, one
// state a frame, as the scripted runs' pointer is), places are found in what the kit painted,
// and a run is a list of steps, each acting and then waiting a bounded number of frames for its
// outcome.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/fonts.h"
#include "app/ui/kit.h"
#include "app/ui/records.h"
#include "app/ui/shell.h"
#include "app/ui/theme.h"
#include "app/ui/window_run.h"
#include "support/xvfb.h"

namespace cw::test {

using namespace cw::app::ui;

// The window's pointer and the Ctrl key, as queued states taken one a frame; the desktop's own
// pointer never reaches the toolkit.
struct Pointer final : shell::InputPlugin {
    struct State {
        ImVec2 at{-FLT_MAX, -FLT_MAX};
        bool left = false, right = false, ctrl = false;
        float wheel = 0;
    };
    std::deque<State> queue;
    State now;

    std::string_view name() const override { return "test-pointer"; }
    bool passes(const SDL_Event& e) const override {
        switch (e.type) {
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: return false;
        default: return true;
        }
    }
    void input(ImGuiIO& io) override {
        if (!queue.empty()) {
            now = queue.front();
            queue.pop_front();
        }
        io.MousePos = now.at;
        io.MouseDown[0] = now.left;
        io.MouseDown[1] = now.right;
        io.KeyCtrl = now.ctrl;
        io.MouseWheel += now.wheel;
        now.wheel = 0;
    }

    void move(ImVec2 at, bool ctrl = false) { queue.push_back({at, false, false, ctrl, 0}); }
    void click(ImVec2 at, bool ctrl = false) {
        move(at, ctrl);
        queue.push_back({at, true, false, ctrl, 0});
        queue.push_back({at, false, false, ctrl, 0});
    }
    void double_click(ImVec2 at, bool ctrl = false) {
        click(at, ctrl);
        queue.push_back({at, true, false, ctrl, 0});
        queue.push_back({at, false, false, ctrl, 0});
    }
    void right_click(ImVec2 at) {
        move(at);
        queue.push_back({at, false, true, false, 0});
        queue.push_back({at, false, false, false, 0});
    }
    void wheel(ImVec2 at, float notches) { queue.push_back({at, false, false, false, notches}); }
    bool idle() const { return queue.empty(); }
};

inline void push_key(SDL_Keycode k, Uint16 mod = KMOD_NONE, bool up = true) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    if (!up) return;
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
}

inline void push_text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    SDL_PushEvent(&e);
}

inline void push_editing(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::snprintf(e.edit.text, sizeof e.edit.text, "%s", s);
    SDL_PushEvent(&e);
}

// The centre of the latest painted text equal to `text`, in any layer.
inline std::optional<ImVec2> painted(std::string_view text) {
    const auto& texts = records::texts();
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->text == text) return it->centre;
    return std::nullopt;
}
inline std::size_t painted_count(std::string_view text) {
    std::size_t n = 0;
    for (const auto& t : records::texts()) n += t.text == text;
    return n;
}

// A run of steps in a real window; `draw` paints the page every frame between the kit's frame
// calls. A step acts once, then, from the frame after the pointer has played its queue, waits
// for its outcome; the run stops at the first step that waits past its frames.
struct PanelRun {
    struct Step {
        std::string name;
        std::function<void(shell::Frame&)> act;
        std::function<bool(shell::Frame&)> until;  // none: the pointer's queue played
    };
    WindowRun w;
    std::function<void(shell::Frame&)> draw;
    std::vector<Step> steps;
    Pointer* pointer = nullptr;
    std::size_t at = 0;
    int frames_in_step = 0;
    int step_frames = 900;
    std::string failed;
    std::vector<shell::Screenshot> shots;
    bool shot_asked = false;

    PanelRun() {
        w.options.inner = {1093, 614};
        w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    }

    // Asks for a screenshot once the glyphs on screen are in the atlas; true once it arrived.
    bool screenshot(shell::Frame& f) {
        if (f.screenshot) {
            shots.push_back(std::move(*f.screenshot));
            shot_asked = false;
            return true;
        }
        if (!shot_asked && frames_in_step > 2 && !fonts::pending()) {
            f.push({shell::CommandKind::Screenshot, {}, {}});
            shot_asked = true;
        }
        return false;
    }

    void run() {
        w.frame = [this](shell::Frame& f) {
            if (!pointer) {
                auto p = std::make_unique<Pointer>();
                pointer = p.get();
                f.plugins->list.push_back(std::move(p));
            }
            kit::begin_frame(&f.keys);
            draw(f);
            kit::end_frame();
            f.waker.repaint();
            if (at >= steps.size()) {
                f.waker.close();
                return;
            }
            Step& step = steps[at];
            if (frames_in_step++ == 0) {
                if (step.act) step.act(f);
                return;
            }
            if (!pointer->idle()) return;
            if (step.until ? step.until(f) : frames_in_step > 2) {
                ++at;
                frames_in_step = 0;
            } else if (frames_in_step > step_frames) {
                failed = step.name;
                f.waker.close();
            }
        };
        auto r = w.run(std::chrono::seconds(240));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(failed, "") << "the step that never came to pass";
        EXPECT_EQ(at, steps.size());
    }
};

}  // namespace cw::test
