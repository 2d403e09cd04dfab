// A Dear ImGui context with a built atlas and no renderer, driven frame by frame on a fake clock,
// for tests of the kit's widgets.
#pragma once

#include <functional>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/shell/key_log.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"

namespace cw::test {

using namespace cw::app::ui;

// A Dear ImGui context with a built atlas and no renderer, driven frame by frame on a fake clock.
struct KitFrames : ::testing::Test {
    ImGuiContext* ctx = ImGui::CreateContext();
    double clock = 1.0;
    std::vector<double> repaints;
    KeyLog keys;

    KitFrames() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        kit::set_hooks({[this] { return clock; }, [this](double s) { repaints.push_back(s); }});
        theme::apply(ctx, ThemeKind::Pearl);
    }
    ~KitFrames() override {
        kit::set_hooks({});
        kit::clear_focus();
        text_input::forget_all();
        ImGui::DestroyContext(ctx);
    }

    // One frame at `at` seconds, the pointer at `mouse` with the button `down`.
    void frame(double at, ImVec2 mouse, bool down, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        clock = at;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        kit::begin_frame(&keys);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        body();
        ImGui::End();
        kit::end_frame();
        ImGui::EndFrame();
        keys.clear();
    }

    void key(std::int32_t keycode, std::uint16_t sdl_mods = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = keycode;
        e.key.keysym.mod = sdl_mods;
        keys.record(e);
    }
};

}  // namespace cw::test
