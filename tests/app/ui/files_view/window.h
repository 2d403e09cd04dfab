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

#include <atomic>
#include <chrono>
#include <cfloat>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/files_view/files_view.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/shell/shell.h"
#include "app/ui/kit/theme.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/xvfb.h"
#include "tests/app/ui/files_view/fixture.h"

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

// True the first time it is called (copies share it).
struct Once {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    bool operator()() const { return !std::exchange(*done, true); }
};

// The centre of the latest painted text equal to `text`, in any layer.
inline std::optional<ImVec2> painted(std::string_view text) {
    const auto& texts = records::texts();
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->text == text) return it->centre;
    return std::nullopt;
}
// The laid-out rectangle of the latest painted text equal to `text`, in any layer.
inline std::optional<records::Rect> painted_rect(std::string_view text) {
    const auto& texts = records::texts();
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
        if (it->text == text) return it->rect;
    return std::nullopt;
}
// Where the text is painted now; a failure, and a place off the window, when it is not.
inline ImVec2 at(std::string_view text) {
    if (auto p = painted(text)) return *p;
    ADD_FAILURE() << "not painted: " << text;
    return ImVec2(-100, -100);
}
inline std::size_t painted_count(std::string_view text) {
    std::size_t n = 0;
    for (const auto& t : records::texts()) n += t.text == text;
    return n;
}

// A run of steps in a real window; `draw` paints the page every frame between the kit's frame
// calls. A step acts once, then, from the frame after the pointer has played its queue, waits
// for its outcome; the run stops at the first step that has waited both past its frames and past
// its time. Frames alone are no measure: with partial redraw an idle machine draws hundreds in a
// blink, a loaded one a few a second; what a step waits for (a child, a worker, the glyph
// builder) takes its own time either way.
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
    std::chrono::seconds step_time{60};
    std::chrono::steady_clock::time_point step_began{};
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
                step_began = std::chrono::steady_clock::now();
                if (step.act) step.act(f);
                return;
            }
            if (!pointer->idle()) return;
            if (step.until ? step.until(f) : frames_in_step > 2) {
                ++at;
                frames_in_step = 0;
            } else if (fonts::pending()) {
                // The glyph worker's build is waited for, not counted: frames that draw nothing
                // new come quickly.
                frames_in_step = std::min(frames_in_step, 3);
            } else if (frames_in_step > step_frames && std::chrono::steady_clock::now() - step_began > step_time) {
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

namespace panel {

namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;

using cw::test::screenshot_dir;

inline void touch(const fs::path& p, std::size_t bytes = 0) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A browser showing a real folder, listed before the window opens.
struct Shown {
    test::SeenContext seen;
    fv::FilesView v{fv::start_thread, std::make_shared<files::SystemTrash>()};
    explicit Shown(const fs::path& dir) {
        v.gallery_allowed = false;  // no thumbnails unless a test wants them
        v.navigate(dir, seen.context);
        EXPECT_TRUE(test::settle(v));
    }
    const fv::Row* row(std::string_view name) const {
        for (const auto& r : v.rows)
            if (r.name == name) return &r;
        return nullptr;
    }
};

// The page: the window ground, and the panel over the rectangle on a card.
struct Page {
    ThemeKind kind = ThemeKind::Pearl;
    ImVec2 min{30, 30}, max{1063, 584};
    bool compact = false;
    fv::Drag drag;
    bool folded = false;
    std::function<void()> after;  // more of the page, drawn after the panel

    void draw(shell::Frame& f, fv::FilesView& v) {
        theme::apply(ImGui::GetCurrentContext(), kind);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, vp->Pos + vp->Size, kind);
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("page", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        const theme::Palette& p = theme::current_palette();
        ImGui::GetWindowDrawList()->AddRectFilled(min - ImVec2(18, 18), max + ImVec2(18, 18), theme::to_u32(p.surface), 20);
        folded = fv::show_foldable(min, max, v, compact, f.waker, drag) || folded;
        if (after) after();
        ImGui::End();
    }
};

inline std::vector<std::string> names(const fv::FilesView& v) { return test::row_names(v); }

// The rectangle of the latest widget of that size (within a point) that holds the point.
inline std::optional<records::Rect> widget_at(ImVec2 p, float height) {
    const auto& ws = records::widgets();
    for (auto it = ws.rbegin(); it != ws.rend(); ++it)
        if (it->rect.contains(p) && std::abs(it->rect.max.y - it->rect.min.y - height) < 1) return it->rect;
    return std::nullopt;
}

// The toolbar's square buttons, left to right.
inline std::vector<records::Rect> toolbar() {
    std::vector<records::Rect> out;
    for (const auto& w : records::widgets()) {
        const ImVec2 size = w.rect.max - w.rect.min;
        if (std::abs(size.x - 34) < 0.5f && std::abs(size.y - 34) < 0.5f) out.push_back(w.rect);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.min.x < b.min.x; });
    return out;
}

inline ImVec2 centre(const records::Rect& r) { return (r.min + r.max) * 0.5f; }

// The clipboard's text as another program reads it (xclip, with what it says on failure), read
// off the window's thread so that the window can answer. With `until`, read again until the
// clipboard holds that text: a program that has just set it owns the selection only once its
// request reaches the X server, at its connection's next flush (the window's at the end of its
// frame, xclip's background copy once it has started).
struct ClipboardRead {
    std::thread thread;
    std::atomic<bool> done{false};
    std::string text;
    void start(std::string until = {}) {
        thread = std::thread([this, until = std::move(until)] {
            const auto end = std::chrono::steady_clock::now() + kPatience;
            for (;;) {
                text.clear();
                if (FILE* f = ::popen("xclip -o -selection clipboard 2>&1", "r")) {
                    char buf[4096];
                    std::size_t n;
                    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
                    ::pclose(f);
                }
                if (until.empty() || text == until || std::chrono::steady_clock::now() >= end) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            done = true;
        });
    }
    ~ClipboardRead() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace panel

}  // namespace cw::test
