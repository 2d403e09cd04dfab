// The command gate's reading work: checking a typical filter graph and splitting a long
// command line.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "support/gate_catalog.h"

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

// Two inputs, a filter graph and eight output options, with the paths resolved on disk.
void BM_AnalyzeTypicalCommand(benchmark::State& state) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/gate-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path video = dir / "clip.mp4";
    for (const char* name : {"clip.mp4", "logo.png"}) std::fclose(std::fopen((dir / name).c_str(), "w"));
    const auto catalog = cw::test::allowed_catalog();
    const std::vector<std::string> words = {
        "-ss", "12.5", "-i", "clip.mp4", "-i", "logo.png", "-filter_complex",
        "[0:v]scale=1280:-2[v];[v][1:v]overlay=x=W-w-20:y=20[out]", "-map", "[out]", "-map", "0:a", "-c:v", "libx264",
        "-crf", "23", "-preset", "medium", "-c:a", "aac", "-b:a", "160k", "-t", "30", "-movflags", "+faststart"};
    for (auto _ : state) {
        auto r = cw::ffmpeg::gate::analyze_with(words, video, "out.mp4", {}, catalog);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_AnalyzeTypicalCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
