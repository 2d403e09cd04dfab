// The FFmpeg setup panel's cost per frame without a renderer: the panel while a download runs
// (its percentage text formatted and wrapped, the progress bar painted, the cell read every
// frame) against the idle panel. Read as a ratio; the two should cost about alike.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <bit>

#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"

using namespace cw::app::ui;

namespace {

struct Context {
    ImGuiContext* ctx = ImGui::CreateContext();
    double clock = 1;
    Context() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1093, 614);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme::apply(ctx, ThemeKind::Pearl);
        kit::set_hooks({[this] { return clock; }, {}});
        cw::i18n::set_language("en");
    }
    ~Context() {
        kit::set_hooks({});
        kit::clear_focus();
        ImGui::DestroyContext(ctx);
    }
};

void frame(Context& c, FfmpegSetup& setup, KeyLog& keys) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60;
    c.clock += 1.0 / 60;
    ImGui::NewFrame();
    kit::begin_frame(&keys);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration);
    ffmpeg_setup::show(setup, ImVec2(0, 0), io.DisplaySize, {});
    ImGui::End();
    kit::end_frame();
    ImGui::EndFrame();
}

void run(benchmark::State& state, bool downloading) {
    Context c;
    KeyLog keys;
    FfmpegSetup setup;
    setup.tools = ffmpeg_setup::Missing{};
    setup.no_auto_download = true;
    if (downloading)
        setup.download.emplace(cw::make_channel<ffmpeg_setup::DownloadAnswer>().receiver, std::stop_source{});
    double f = 0;
    for (auto _ : state) {
        if (downloading) {
            f = f >= 1 ? 0 : f + 0.001;
            setup.download->progress->store(std::bit_cast<std::uint64_t>(f));
        }
        frame(c, setup, keys);
    }
}

void BM_PanelIdle(benchmark::State& state) { run(state, false); }
void BM_PanelDownloading(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_PanelIdle);
BENCHMARK(BM_PanelDownloading);
