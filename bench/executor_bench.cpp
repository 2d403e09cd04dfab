// The cost of polling a running ffmpeg action's handle (what the card does every frame), and a
// whole action run (thread, events, outcome) against the same final argument list run bare.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/encode_clip.h"
#include "core/chat/executor.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/run.h"
#include "core/ffmpeg/segments.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw::ffmpeg;
namespace executor = cw::chat::executor;

using cw::bench::encode_to;
using cw::bench::media;

namespace {

void BM_PollRunning(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    const fs::path out = media().dir / "polled.mkv";
    std::optional<executor::FfmpegRun> run;
    std::size_t runs = 0;
    for (auto _ : state) {
        if (!run) {
            state.PauseTiming();
            fs::remove(out);
            run.emplace(executor::start("ffmpeg", encode_to(out), std::chrono::seconds(10), false));
            ++runs;
            state.ResumeTiming();
        }
        if (const auto* f = run->poll()) {
            state.PauseTiming();
            if (!f->result.is_done()) return state.SkipWithError(f->result.text.c_str());
            run.reset();
            state.ResumeTiming();
        }
    }
    state.counters["runs"] = static_cast<double>(runs);
    run.reset();
    fs::remove(out);
}

// Both one after the other in each iteration, so the machine's load drifts over both alike;
// "ratio" is the action run's wall time over bare ffmpeg's.
void BM_ActionOverBare(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    const fs::path out = media().dir / "action.mkv", bare_out = media().dir / "bare.part.mkv";
    const auto argv = run::arguments(run::Command{encode_to(out)}, bare_out);
    std::chrono::duration<double> action{}, bare{};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        executor::FfmpegRun run = executor::start("ffmpeg", encode_to(out), std::chrono::seconds(10), false);
        const executor::Finished* f = run.wait(std::chrono::seconds(120));
        auto t1 = std::chrono::steady_clock::now();
        if (!f || !f->result.is_done()) return state.SkipWithError("the action run failed");
        if (auto failed = cw::bench::run_bare(argv)) return state.SkipWithError(failed->c_str());
        auto t2 = std::chrono::steady_clock::now();
        action += t1 - t0;
        bare += t2 - t1;
        fs::remove(out);
        fs::remove(bare_out);
    }
    state.counters["action_ms"] = action.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = action.count() / bare.count();
}

}  // namespace

BENCHMARK(BM_PollRunning)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActionOverBare)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
