// The composer's cost per frame, without a renderer: empty, holding a full paste of 100,000 code
// points (laid out once, then drawn from the rows in view), and with one character typed into
// that text every frame (laid out again each time). Read as ratios to the empty composer.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include <SDL.h>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"

using namespace cw::app::ui;

namespace {

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme::apply(ctx, ThemeKind::Pearl);
    }
    ~Context() {
        text_input::forget_all();
        kit::clear_focus();
        ImGui::DestroyContext(ctx);
    }
};

std::string full_paste() {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += i % 7 == 6 ? ' ' : char('a' + i % 26);
    return s;
}

void composer_frames(benchmark::State& state, std::string text, bool typing) {
    Context c;
    ImGuiIO& io = ImGui::GetIO();
    KeyLog keys;
    bool focused = false;
    for (auto _ : state) {
        io.DeltaTime = 1.0f / 60;
        if (typing && focused) {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            e.text.text[0] = 'x';
            keys.record(e);
        }
        ImGui::NewFrame();
        kit::begin_frame(&keys);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        const auto out = text_input::composer(ImVec2(100, 600), ImVec2(700, 728), text, "Ask AI", 70);
        kit::set_focus(out.response.id);
        focused = true;
        ImGui::End();
        kit::end_frame();
        keys.clear();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}

void BM_ComposerEmpty(benchmark::State& state) { composer_frames(state, "", false); }
BENCHMARK(BM_ComposerEmpty)->Unit(benchmark::kMicrosecond);

void BM_ComposerHolding100k(benchmark::State& state) { composer_frames(state, full_paste(), false); }
BENCHMARK(BM_ComposerHolding100k)->Unit(benchmark::kMicrosecond);

void BM_ComposerTypingInto100k(benchmark::State& state) { composer_frames(state, full_paste(), true); }
BENCHMARK(BM_ComposerTypingInto100k)->Unit(benchmark::kMicrosecond);

}  // namespace
