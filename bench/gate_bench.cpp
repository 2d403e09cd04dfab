// The command gate's reading work: checking a typical filter graph and splitting a long
// command line.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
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

// A folder with the video, a picture and an audio file, for the one- and two-file commands.
struct BenchFolder {
    std::filesystem::path dir, video;
    BenchFolder() {
        char tmpl[] = "/tmp/gate-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        video = dir / "clip.mp4";
        for (const char* name : {"clip.mp4", "logo.png", "music.mp3"}) std::fclose(std::fopen((dir / name).c_str(), "w"));
    }
    ~BenchFolder() { std::filesystem::remove_all(dir); }
};

void analyze(benchmark::State& state, const std::vector<std::string>& words) {
    const BenchFolder folder;
    const auto catalog = cw::test::allowed_catalog();
    for (auto _ : state) {
        auto r = cw::ffmpeg::gate::analyze_with(words, folder.video, (folder.dir / "out.mp4").string(), {}, catalog);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
}

// The loaded video alone, then with a second file: the second file should cost little more
// than its own look-up, the folder being resolved once.
void BM_AnalyzeOneFile(benchmark::State& state) {
    analyze(state, {"-ss", "12.5", "-i", "clip.mp4", "-c:v", "libx264", "-crf", "23", "-c:a", "aac", "-t", "30"});
}
BENCHMARK(BM_AnalyzeOneFile)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeTwoFiles(benchmark::State& state) {
    analyze(state, {"-ss", "12.5", "-i", "clip.mp4", "-i", "music.mp3", "-map", "0:v", "-map", "1:a", "-c:v",
                    "libx264", "-crf", "23", "-c:a", "aac", "-t", "30"});
}
BENCHMARK(BM_AnalyzeTwoFiles)->Unit(benchmark::kMicrosecond);

// The bare reference for the two above: the one canonical look-up of the folder that any
// analysis needs.
void BM_FolderRealpathReference(benchmark::State& state) {
    const BenchFolder folder;
    for (auto _ : state) {
        char* real = ::realpath(folder.dir.c_str(), nullptr);
        benchmark::DoNotOptimize(real);
        std::free(real);
    }
}
BENCHMARK(BM_FolderRealpathReference)->Unit(benchmark::kMicrosecond);

// 80,000 placeholders in one word, against a bare copy of the word: removal is linear.
void BM_Clean80000Placeholders(benchmark::State& state) {
    std::string word;
    for (int i = 0; i < 80000; ++i) word += "{input_file}";
    word += "x";
    for (auto _ : state) {
        auto r = cw::ffmpeg::args::clean_placeholders({"-metadata", "title=" + word});
        if (r.words.size() != 2 || r.words[1] != "title=x") state.SkipWithError("clean");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Clean80000Placeholders)->Unit(benchmark::kMicrosecond);

void BM_CopyWordReference(benchmark::State& state) {
    std::string word;
    for (int i = 0; i < 80000; ++i) word += "{input_file}";
    for (auto _ : state) {
        std::vector<std::string> words = {"-metadata", "title=" + word};
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_CopyWordReference)->Unit(benchmark::kMicrosecond);

}  // namespace
