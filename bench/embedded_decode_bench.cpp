// The embedded engine's decoding of a 10 s clip into 16 kHz mono floats through its pipe and
// reader threads, against bare ffmpeg writing the same samples to the null device, and the
// turning of one 64 KiB piece into samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/support/encode_clip.h"
#include "core/whisper/embedded.h"

using namespace cw::whisper::embedded;
using cw::bench::media;

namespace {

void BM_EmbeddedDecode(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    std::size_t samples = 0;
    for (auto _ : state) {
        auto r = extract_audio("ffmpeg", media().file, std::chrono::seconds(10), {}, cw::ffmpeg::run::CancelToken{});
        if (!r) return state.SkipWithError(r.error().message().c_str());
        samples = r->size();
    }
    state.counters["samples"] = static_cast<double>(samples);
}

void BM_BareFfmpegDecode(benchmark::State& state) {
    if (!media().ok) return state.SkipWithError("could not make the media file");
    // The same words; run_bare puts the standard output on the null device.
    const std::vector<std::string> argv = decode_arguments(media().file);
    for (auto _ : state)
        if (auto failed = cw::bench::run_bare(argv)) return state.SkipWithError(failed->c_str());
}

void BM_AssemblePiece(benchmark::State& state) {
    std::vector<unsigned char> piece(kPieceBytes + 3, 0x3f);
    std::vector<float> out;
    out.reserve(piece.size());
    for (auto _ : state) {
        out.clear();
        SampleAssembler a;
        a.feed({piece.data() + 1, kPieceBytes}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPieceBytes));
}

BENCHMARK(BM_EmbeddedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFfmpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssemblePiece);

}  // namespace
