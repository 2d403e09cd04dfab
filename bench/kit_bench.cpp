// The kit's cost per frame: the theme installed every frame, and a frame of 200 kit controls
// against the same number of Dear ImGui's own buttons, both without a renderer.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

using namespace cw::app::ui;

namespace {

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        // With no file name Dear ImGui neither reads nor writes its settings, so no run depends on
        // an earlier one.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        unsigned char* pixels;
        int w, h;
        // With no renderer to do it, this call builds the font atlas that NewFrame needs; the
        // pixels go unused.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
};

// Built on the first call and then kept, so each label holds the address that the bare buttons
// take their ID from.
const std::vector<std::string>& labels() {
    static const std::vector<std::string> l = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 200; ++i) v.push_back("Control " + std::to_string(i));
        return v;
    }();
    return l;
}

// Both button benchmarks run through this frame, so the window, the kit's begin and end and Render
// weigh on each alike and only `body` differs.
template <class F>
void frames(benchmark::State& state, F body) {
    Context c;
    ImGuiIO& io = ImGui::GetIO();
    theme::apply(c.ctx, ThemeKind::Graphite);
    for (auto _ : state) {
        // No backend sets the frame time, and Dear ImGui wants it above zero.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        kit::begin_frame(nullptr);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        kit::end_frame();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}

void BM_ThemeApplyAndPalette(benchmark::State& state) {
    Context c;
    // Applied once untimed, so the loop measures applying a theme already in place.
    theme::apply(c.ctx, ThemeKind::Pearl);
    for (auto _ : state) {
        theme::apply(c.ctx, ThemeKind::Pearl);
        benchmark::DoNotOptimize(&theme::current_palette());
    }
}
BENCHMARK(BM_ThemeApplyAndPalette);

void BM_BareButtons200(benchmark::State& state) {
    frames(state, [] {
        for (const auto& l : labels()) {
            // The push and pop count in the bare side's time.
            ImGui::PushID(&l);
            ImGui::Button(l.c_str());
            ImGui::PopID();
        }
    });
}
BENCHMARK(BM_BareButtons200)->Unit(benchmark::kMicrosecond);

void BM_KitButtons200(benchmark::State& state) {
    frames(state, [] {
        for (const auto& l : labels()) widgets::button(l, widgets::Kind::Plain, 0);
    });
}
BENCHMARK(BM_KitButtons200)->Unit(benchmark::kMicrosecond);

}  // namespace
