// A 10 s gate-checked encode through the run loop against the same final argument list run by bare
// ffmpeg (output discarded to /dev/null the same way), the cost of one progress line, and the
// cancel of a run that ignores it against the grace before the kill.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/support/encode_clip.h"
#include "core/ffmpeg/progress.h"
#include "core/ffmpeg/run.h"
#include "core/ffmpeg/segments.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw::ffmpeg;

using cw::bench::encode_to;
using cw::bench::media;

namespace {

// The encode as the gate accepts it from a model: its final words carry the whitelists.
run::Job job_to(const fs::path& out) {
    return run::Job::from_validated("ffmpeg", encode_to(out), std::chrono::seconds(10), false);
}

void BM_RunLoopEncode(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    const fs::path out = media().dir / "loop.mkv";
    const run::Job job = job_to(out);
    std::size_t reports = 0;
    for (auto _ : state) {
        auto r = run::run_with_launch_within(job, run::CancelToken{},
                                             [&](const progress::Tracked&) { ++reports; },
                                             [](const std::vector<std::string>&) {});
        if (!r) return state.SkipWithError(r.error().message().c_str());
        fs::remove(out);
    }
    state.counters["reports"] = static_cast<double>(reports) / static_cast<double>(state.iterations());
}

void BM_BareFfmpegEncode(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    const fs::path out = media().dir / "bare.part.mkv";
    const auto argv = run::arguments(job_to(media().dir / "bare.mkv").command, out);
    for (auto _ : state) {
        if (auto failed = cw::bench::run_bare(argv)) return state.SkipWithError(failed->c_str());
        fs::remove(out);
    }
}

// Both, one after the other in each iteration, so the machine's load drifts over both alike;
// "ratio" is the loop's wall time over bare ffmpeg's.
void BM_LoopOverBare(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    const fs::path out = media().dir / "loop.mkv", bare_out = media().dir / "bare.part.mkv";
    const run::Job job = job_to(out);
    const auto argv = run::arguments(job.command, bare_out);
    std::chrono::duration<double> loop{}, bare{};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = run::run_with_launch_within(job, run::CancelToken{}, [](const progress::Tracked&) {},
                                             [](const std::vector<std::string>&) {});
        auto t1 = std::chrono::steady_clock::now();
        if (!r) return state.SkipWithError(r.error().message().c_str());
        if (auto failed = cw::bench::run_bare(argv)) return state.SkipWithError(failed->c_str());
        auto t2 = std::chrono::steady_clock::now();
        loop += t1 - t0;
        bare += t2 - t1;
        fs::remove(out);
        fs::remove(bare_out);
    }
    state.counters["loop_ms"] = loop.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = loop.count() / bare.count();
}

// One progress block as ffmpeg writes it, fed line by line.
void BM_ProgressLine(benchmark::State& state) {
    const std::vector<std::string> block = {
        "frame=250",          "fps=83.21",          "stream_0_0_q=28.0", "bitrate= 512.3kbits/s",
        "total_size=654321",  "out_time_us=4000000", "out_time_ms=4000000", "out_time=00:00:04.000000",
        "dup_frames=0",       "drop_frames=0",      "speed=3.33x",        "progress=continue"};
    progress::Tracker tracker(std::chrono::seconds(10));
    std::int64_t elapsed = 0, lines = 0;
    for (auto _ : state) {
        for (const auto& line : block) {
            auto r = tracker.observe(line, std::chrono::milliseconds(elapsed += 40));
            benchmark::DoNotOptimize(r);
        }
        lines += static_cast<std::int64_t>(block.size());
    }
    state.SetItemsProcessed(lines);
}

}  // namespace

// The cancel of a run whose ffmpeg ignores "q" and SIGTERM: asked to quit, then killed once the
// grace has passed, against a bare sleep of the grace in the same run. "ratio" is the run's
// time over the bare sleep's: near 1 when the kill comes at the grace.
void BM_CancelToKillOverTheGrace(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("cw-run-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ffmpeg = dir / "ffmpeg-stand-in";
    {
        std::ofstream(ffmpeg) << "#!/bin/sh\ntrap '' INT TERM\nexec sleep 30\n";
        fs::permissions(ffmpeg, fs::perms::owner_all);
    }
    run::Job job{run::Command{run::Built{dir / "clip.mp4", {}}}, ffmpeg, dir / "out.mp4", std::nullopt, false, false};
    std::chrono::duration<double> cancelled{}, bare{};
    for (auto _ : state) {
        const run::CancelToken cancel;
        cancel.cancel();
        auto t0 = std::chrono::steady_clock::now();
        auto r = run::run_with_launch_within(job, cancel, [](const progress::Tracked&) {},
                                             [](const std::vector<std::string>&) {});
        auto t1 = std::chrono::steady_clock::now();
        if (r || r.error().kind != run::RunError::Kind::Cancelled) return state.SkipWithError("the run was not cancelled");
        std::this_thread::sleep_for(run::kStopGrace);
        auto t2 = std::chrono::steady_clock::now();
        cancelled += t1 - t0;
        bare += t2 - t1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.counters["cancel_ms"] = cancelled.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = cancelled.count() / bare.count();
}

BENCHMARK(BM_RunLoopEncode)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_BareFfmpegEncode)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_LoopOverBare)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_ProgressLine);
BENCHMARK(BM_CancelToKillOverTheGrace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
