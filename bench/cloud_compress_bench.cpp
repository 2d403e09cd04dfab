// Ten minutes of 16 kHz mono speech-like audio shrunk to Opus for a cloud upload, against the
// same final ffmpeg words run bare; "ratio" is the compression's wall time over bare ffmpeg's.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/made_media.h"
#include "bench/support/encode_clip.h"
#include "core/ffmpeg/run.h"
#include "core/process.h"
#include "core/whisper/cloud_compress.h"

namespace fs = std::filesystem;
using namespace cw;

namespace {

// The file is made on the first call and shared by later ones; callers check `ok` before using it.
bench::MadeMedia& audio() {
    static bench::MadeMedia m("cw-compress-bench", "audio.wav", [](const fs::path& out) {
        // A 190 Hz tone whose amplitude swells between 0 and 0.6 three times a second. At 16,000
        // samples of 2 bytes for 600 s it comes to about 19.2 MB, which is what wav_kB shows.
        return bench::ffmpeg_makes({"-f", "lavfi", "-i", "aevalsrc=0.6*sin(2*PI*190*t)*(0.5+0.5*sin(2*PI*3*t)):s=16000:d=600",
                                    "-ac", "1", "-c:a", "pcm_s16le", out.string()});
    });
    return m;
}


void BM_CompressOverBare(benchmark::State& state) {
    if (!audio().ok) return state.SkipWithError("could not make the audio file");
    const fs::path bare_out = audio().dir / "bare.ogg";
    // The bare run takes its words from the first entry of CODECS. They are built once, outside
    // the timed part.
    const ffmpeg::run::Command bare{ffmpeg::run::Built{audio().file, whisper::cloud::codec_words(whisper::cloud::CODECS[0])}};
    const auto argv = ffmpeg::run::arguments(bare, bare_out);
    std::chrono::duration<double> compress{}, plain{};
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        ffmpeg::run::CancelToken cancel;
        auto t0 = std::chrono::steady_clock::now();
        auto r = whisper::cloud::compress_audio("ffmpeg", audio().file, std::chrono::minutes(10), {}, cancel);
        auto t1 = std::chrono::steady_clock::now();
        // Both the call's failure and an empty result stop the benchmark, since either leaves no
        // file to measure.
        if (!r || !*r) return state.SkipWithError("the audio was not compressed");
        if (auto failed = bench::run_bare(argv)) return state.SkipWithError(failed->c_str());
        // t1 ends one span and starts the other. The removals come after t2, so they count in
        // neither sum.
        auto t2 = std::chrono::steady_clock::now();
        compress += t1 - t0;
        plain += t2 - t1;
        // The size has to be read before the file is removed.
        bytes = fs::file_size((*r)->path);
        fs::remove((*r)->path);
        fs::remove(bare_out);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["compress_ms"] = compress.count() * 1000 / n;
    state.counters["bare_ms"] = plain.count() * 1000 / n;
    // A ratio of sums, so the iteration count cancels out: 10.5 s against 10 s gives 1.05.
    state.counters["ratio"] = compress.count() / plain.count();
    state.counters["opus_kB"] = static_cast<double>(bytes) / 1000;
    state.counters["wav_kB"] = static_cast<double>(fs::file_size(audio().file)) / 1000;
}

}  // namespace

// The benchmark's own time covers both runs together, so the comparison is in the counters.
BENCHMARK(BM_CompressOverBare)->Unit(benchmark::kMillisecond)->Iterations(5);
