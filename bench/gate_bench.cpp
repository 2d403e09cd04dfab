// The command gate's reading work: checking a typical filter graph and splitting a long
// command line.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"

namespace {

std::vector<cw::ffmpeg::catalog::Entry> installed() {
    std::vector<cw::ffmpeg::catalog::Entry> out;
    for (const auto& r : cw::ffmpeg::allow::filters::table()) out.push_back({std::string(r.name), "", {}, ""});
    return out;
}

void BM_CheckTypicalGraph(benchmark::State& state) {
    const std::string graph =
        "[0:v]scale=1280:-2,crop=w=1280:h=720:x=0:y=(ih-720)/2,"
        "drawtext=text='Scene 1\\: the start, at 10\\:00':x=(w-text_w)/2:y=h-60:fontsize=36:fontcolor=white:"
        "box=1:boxcolor=black@0.5[bg];[bg][1:v]overlay=x=W-w-20:y=20[out]";
    const auto filters = installed();
    const std::optional<std::filesystem::path> video = std::filesystem::path("/tmp/clip.mp4");
    for (auto _ : state) {
        auto r = cw::ffmpeg::gate::check_graph(graph, video, filters);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CheckTypicalGraph)->Unit(benchmark::kMicrosecond);

void BM_Split200Words(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 33; ++i)
        text += "-metadata 'title=My film " + std::to_string(i) + "' -c:v libx264 \"-crf\" 23 ";
    text += "-an -sn";
    for (auto _ : state) {
        auto r = cw::ffmpeg::args::split(text);
        if (!r || r->size() != 200) state.SkipWithError("split");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Split200Words)->Unit(benchmark::kMicrosecond);

}  // namespace
