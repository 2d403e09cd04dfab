// Building the system prompt of one turn for a 75-second video with two audio tracks, a
// subtitle track, companions and pending files, on the installed ffmpeg's real catalogue.
#include <benchmark/benchmark.h>

#include "core/chat/prompt.h"
#include "core/ffmpeg/catalog.h"

using namespace cw;
using namespace std::chrono_literals;

namespace {

// Times build_prompt on ready-made contexts: one with a full video, the same one with a long list
// of pending files, and one with no video. context() fills the general part first and returns
// there when no video is wanted, leaving c.video empty. The benchmarks build their context before
// the loop, so neither that nor the loading of the catalogue is timed. The two video benchmarks
// also report the prompt's size in bytes.
chat::prompt::PromptContext context(bool with_video) {
    // Loaded on the first call and then shared by pointer, so later contexts do not load the
    // catalogue again.
    static const auto catalog =
        std::make_shared<const ffmpeg::Catalog>(ffmpeg::catalog::load("/usr/bin/ffmpeg", std::nullopt));
    chat::prompt::PromptContext c;
    c.operating_system = "Linux";
    c.catalog = catalog;
    c.whisper_model = "base";
    c.hardware = {"Mesa Intel(R) UHD Graphics 620", std::vector<std::string>{}, false};
    c.tools_offered = true;
    c.perception = {true, true, true};
    if (!with_video) return c;
    chat::prompt::VideoContext v;
    v.metadata.path = "/home/user/Videos/interview.mkv";
    v.metadata.duration = {75, 0};
    v.metadata.size = 2'400'000;
    v.metadata.video_codec = "h264";
    v.metadata.resolution = "1920x1080";
    v.metadata.fps = 25.0;
    // Each track leaves a different one of the two text fields empty, and the labels in
    // audio_tracks below use the one that is set.
    v.metadata.audio = {{1, "aac", std::nullopt, "English", 2, "48000"}, {2, "aac", "eng", std::nullopt, 2, "48000"}};
    v.metadata.subtitles = {{3, "subrip", "fra", std::nullopt, std::nullopt, std::nullopt}};
    v.audio_tracks = {"English (aac, stereo)", "eng (aac, stereo)"};
    v.subtitle_tracks = {"fra (subrip)"};
    v.included_companions = {"music.wav", "interview.fr.srt"};
    v.pending_files = {"notes.srt", "b-roll.mp4", "cover.png"};
    // The position equals the duration of 75 seconds, which puts it at the end of the video,
    // outside the marked range of 10 to 20.
    v.position = 75s;
    v.marker_start = 10s;
    v.marker_end = 20s;
    v.folder_listed = true;
    c.video = std::move(v);
    return c;
}

}  // namespace

static void BM_PromptVideo75s(benchmark::State& state) {
    const auto c = context(true);
    for (auto _ : state) benchmark::DoNotOptimize(chat::prompt::build_prompt(c));
    // Built once more after the loop, just to read its size; this call is not in the measured
    // time.
    state.counters["bytes"] = static_cast<double>(chat::prompt::build_prompt(c).size());
}
BENCHMARK(BM_PromptVideo75s)->Unit(benchmark::kMicrosecond);

static void BM_PromptVideoThousandPendingFiles(benchmark::State& state) {
    auto c = context(true);
    // These come on top of the three files context() lists, so the prompt is built for 1003
    // pending files, the last being take_999.mp4.
    for (int i = 0; i < 1000; ++i) c.video->pending_files.push_back("take_" + std::to_string(i) + ".mp4");
    for (auto _ : state) benchmark::DoNotOptimize(chat::prompt::build_prompt(c));
    state.counters["bytes"] = static_cast<double>(chat::prompt::build_prompt(c).size());
}
BENCHMARK(BM_PromptVideoThousandPendingFiles)->Unit(benchmark::kMicrosecond);

static void BM_PromptNoVideo(benchmark::State& state) {
    const auto c = context(false);
    for (auto _ : state) benchmark::DoNotOptimize(chat::prompt::build_prompt(c));
}
BENCHMARK(BM_PromptNoVideo)->Unit(benchmark::kMicrosecond);
