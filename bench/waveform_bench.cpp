// The waveform of 10 minutes of stereo sound against ffmpeg's bare decode of the same to
// 8 kHz 16-bit stereo into nothing; the peak resident memory is reported as a counter.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "bench/support/made_media.h"
#include "core/media/waveform.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw::media;

namespace {

cw::bench::MadeMedia& media() {
    // The length of 600 seconds matches the span that BM_Waveform asks for.
    static cw::bench::MadeMedia m("cw-waveform-bench", "ten.mkv", [](const fs::path& out) {
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-ac",
                                        "2", "-c:a", "flac", out.string()});
    });
    return m;
}


double peak_rss_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Linux gives this in KiB, so 51200 becomes 50 MiB. It is the highest value since the process
    // started and does not fall again, so earlier work counts too; ffmpeg child processes are not
    // included.
    return u.ru_maxrss / 1024.0;
}

void BM_Waveform(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("no media");
    // The flag is shared with the decoder and stays false here, so it does not cut a round short.
    auto left = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : state) {
        auto r = waveform::decode("/usr/bin/ffmpeg", media().file, 0, {600, 0}, std::chrono::seconds(120), left);
        if (!r) return state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r->data());
    }
    // Read once after the loop, as a peak already covers every round.
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_Waveform)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareFfmpeg(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("no media");
    for (auto _ : state) {
        auto cmd = cw::process::command("/usr/bin/ffmpeg");
        // The format matches the one the waveform is compared on. Ten minutes of it are 600 * 8000
        // samples * 2 channels * 2 bytes, about 19.2 MB written to standard output.
        cmd.arg("-nostdin", "-v", "error", "-i", media().file.string(), "-ac", "2", "-ar", "8000", "-f", "s16le", "-");
        auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(120));
        if (!r || !r->success) return state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_BareFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
