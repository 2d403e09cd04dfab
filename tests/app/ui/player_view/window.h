// The player card in a real window under Xvfb: `show_with_transport` over the whole window every
// frame, a test step after each frame, screenshots on request, and pixel reads of them.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/script/mouse.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/player_view/player_view.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/xvfb.h"

namespace cw::test {

using namespace cw::app::ui;


struct PaneWindow {
    PlayerView view;
    video_surface::Cell cell;
    bool with_surface = true;
    // Whether every frame asks for the next one; without, frames come only when the view or an
    // event asks for them, as in the application's window.
    bool repaint_each_frame = true;
    int width = 800, height = 600;
    // After each frame: false closes the window. `shot` holds the picture asked for by `snap`.
    std::function<bool(shell::Frame&, int frame)> step;
    std::function<void(PlayerView&)> create;
    std::optional<shell::Screenshot> shot;
    bool timed_out = false;

    void snap(shell::Frame& f) { f.push({shell::CommandKind::Screenshot, {}, {}}); }

    // The scripted pointer: moves, presses and releases at `at`.
    static void click(shell::Frame& f, ImVec2 at) {
        if (!f.plugins) return;
        auto& mouse = app::script::Mouse::of(*f.plugins);
        using K = app::script::PointerEvent::Kind;
        for (K k : {K::Moved, K::Pressed, K::Released}) mouse.push({k, at});
    }

    void run() {
        WindowRun run;
        run.options.inner = {width, height};
        run.create = [&](shell::CreationContext& cc) {
            fonts::install(ImGui::GetIO());
            if (with_surface) video_surface::install(cell);
            else cell.set(nullptr);
            view.surface_cell = &cell;
            view.waker = cc.waker;
            if (create) create(view);
        };
        int n = 0;
        run.frame = [&](shell::Frame& f) {
            kit::begin_frame(&f.keys);
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            ImGui::SetNextWindowPos(vp->Pos);
            ImGui::SetNextWindowSize(vp->Size);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            player_view::show_with_transport(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), view);
            ImGui::End();
            ImGui::PopStyleVar();
            kit::end_frame();
            if (f.screenshot) shot = std::move(f.screenshot);
            if (!step(f, n++)) return f.waker.close();
            if (repaint_each_frame) f.waker.repaint_after(std::chrono::milliseconds(10));
        };
        auto r = run.run(std::chrono::seconds(90));
        EXPECT_TRUE(r) << r.error();
        timed_out = run.timed_out;
        EXPECT_FALSE(run.timed_out);
    }
};

inline const std::uint8_t* px(const shell::Screenshot& s, int x, int y) {
    return &s.rgba[(static_cast<std::size_t>(y) * s.size.w + x) * 4];
}

// The number of pixels in the rectangle for which `pred(r, g, b)` holds.
template <class P>
int count_pixels(const shell::Screenshot& s, int x0, int y0, int x1, int y1, P pred) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(y1, s.size.h); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, s.size.w); ++x) {
            const std::uint8_t* p = px(s, x, y);
            if (pred(p[0], p[1], p[2])) ++n;
        }
    return n;
}

// Written under the build's tests/screenshots for a look.
inline void save_png(const shell::Screenshot& s, const std::string& name) {
    std::vector<std::uint8_t> rgba(s.rgba.begin(), s.rgba.end());
    const std::string bytes = png_bytes(s.size.w, s.size.h, 4, rgba);
    std::ofstream(screenshot_dir() / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A region of it enlarged `k` times, for a closer look.
inline void save_crop(const shell::Screenshot& s, const std::string& name, int x0, int y0, int x1, int y1, int k) {
    shell::Screenshot out;
    out.size.w = (x1 - x0) * k;
    out.size.h = (y1 - y0) * k;
    out.rgba.resize(std::size_t(out.size.w) * out.size.h * 4);
    for (int y = 0; y < out.size.h; ++y)
        for (int x = 0; x < out.size.w; ++x)
            std::copy_n(px(s, x0 + x / k, y0 + y / k), 4, &out.rgba[(std::size_t(y) * out.size.w + x) * 4]);
    save_png(out, name);
}

}  // namespace cw::test
