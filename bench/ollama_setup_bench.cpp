// The installer output's text work: the percentage looked for after every piece (a window
// of the last 512 bytes, so its cost must not grow with the output) and, once, the failure
// text of a whole kept output (1 MiB, the most the runner keeps).
#include <benchmark/benchmark.h>

#include <string>

#include "core/providers/ollama_setup_runner.h"
#include "core/providers/ollama_setup_text.h"

namespace os = cw::providers::ollama_setup;

namespace {

std::string progress_output(std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; i = (i + 1) % 1000)
        out += "\x1b[1m######################\x1b[0m " + std::to_string(i / 10) + "." + std::to_string(i % 10) + "%\r";
    return out;
}

void BM_LastPercent(benchmark::State& state) {
    std::string out = progress_output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(os::last_percent(out));
}
BENCHMARK(BM_LastPercent)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_PlainLinesOfKeptOutput(benchmark::State& state) {
    std::string out;
    while (out.size() < (1 << 20)) out += progress_output(2000) + "\n>>> Installing ollama to /usr/local\n";
    for (auto _ : state) benchmark::DoNotOptimize(os::plain_lines(out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_PlainLinesOfKeptOutput)->Unit(benchmark::kMillisecond);

}  // namespace
