// A frame of the settings window on its AI provider tab with the model list open, holding 10
// against 10,000 fetched model ids, without a renderer: the list draws only the rows in view
// and the choices are not rebuilt each frame, so the two should cost about the same.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"

using namespace cw::app::ui;

namespace {

struct Page {
    ImGuiContext* ctx = ImGui::CreateContext();
    SettingsView view;
    Page() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme::apply(ctx, ThemeKind::Graphite);
    }
    ~Page() {
        text_input::forget_all();
        ImGui::DestroyContext(ctx);
    }
    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        kit::begin_frame(nullptr);
        benchmark::DoNotOptimize(view.show({}, "en", 2));
        kit::end_frame();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    bool list_open() const {
        for (const auto& t : records::texts())
            if (t.layer == records::Layer::Foreground) return true;
        return false;
    }
};

void BM_SettingsFrameWithModelList(benchmark::State& state) {
    Page p;
    p.view.tab = settings_view::Tab::Provider;
    p.view.reload({}, cw::settings::Settings::defaults());
    std::vector<std::string> ids;
    for (int i = 0; i < state.range(0); ++i) ids.push_back("provider/model-" + std::to_string(i) + "-instruct");
    p.view.picker.take_list(std::move(ids));
    // Open the model list with a click on its face (the third row of the provider card).
    const auto l = settings_view::layout(1280, 800, p.view.content_height());
    const ImVec2 face(l.left + settings_view::kCardInset + settings_view::kLabelWidth + 30,
                      l.body_top + settings_view::kCardInset + 2 * (34 + settings_view::kRowGap) + 17);
    p.frame(face, false);
    p.frame(face, true);
    p.frame(face, false);
    const ImVec2 away(5, 790);
    p.frame(away, false);
    if (!p.list_open()) {
        state.SkipWithError("the model list did not open");
        return;
    }
    for (auto _ : state) p.frame(away, false);
    state.counters["ids"] = double(state.range(0));
}
BENCHMARK(BM_SettingsFrameWithModelList)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
