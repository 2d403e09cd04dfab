// A frame of the settings window on its About tab announcing a newer version with 64 KiB of
// release notes, against one without notes, without a renderer: the notes are measured and
// wrapped once and only the rows in view are drawn, so the two should cost about the same.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "app/ui/kit/kit.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"

using namespace cw::app::ui;

namespace {

void BM_AboutFrameWithNotes(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    theme::apply(ctx, ThemeKind::Pearl);
    {
        SettingsView view;
        view.tab = settings_view::Tab::About;
        view.reload({}, cw::settings::Settings::defaults());
        cw::update::Announcement a{"2.1.0", std::nullopt, "https://lumadrift.com/blog/2-1"};
        if (state.range(0) > 0) {
            std::string notes;
            for (int line = 0; notes.size() < std::size_t(state.range(0)); ++line)
                notes += "- Change number " + std::to_string(line) + ": the player, the chat and the cards.\n";
            notes.resize(std::size_t(state.range(0)));
            a.notes = std::move(notes);
        }
        view.about.set_check(settings_view::about_view::Available{std::move(a)});
        const auto frame = [&] {
            io.DeltaTime = 1.0f / 60;
            io.MousePos = ImVec2(5, 790);
            ImGui::NewFrame();
            kit::begin_frame(nullptr);
            benchmark::DoNotOptimize(view.show({}, "en", 1));
            kit::end_frame();
            ImGui::Render();
            benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
        };
        frame();
        for (auto _ : state) frame();
        state.counters["notes_bytes"] = double(state.range(0));
    }
    text_input::forget_all();
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_AboutFrameWithNotes)->Arg(0)->Arg(65'536)->Unit(benchmark::kMicrosecond);

}  // namespace
