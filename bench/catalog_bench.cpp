// Catalogue of the installed ffmpeg: a full build against the same eleven listings run by a
// shell loop, and a cache hit against a build.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "core/ffmpeg/catalog.h"
#include "core/process.h"

namespace {

namespace fs = std::filesystem;
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// Without a cache folder (`std::nullopt`), each iteration does the whole build. BM_CatalogCacheHit
// passes a folder instead, and that is the only difference between the two calls.
void BM_CatalogBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto c = cw::ffmpeg::catalog::load(kFfmpeg, std::nullopt);
        benchmark::DoNotOptimize(c);
    }
}
// The work is done in child processes, whose CPU time is not counted for this one, so only the
// wall clock gives a true figure.
BENCHMARK(BM_CatalogBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same eleven ffmpeg runs from one shell, output thrown away: the floor a build stands on.
void BM_ShellLoopOfTheListings(benchmark::State& state) {
    // One `-h full` run plus the ten listings of the loop makes the eleven.
    const std::string script =
        "ffmpeg -hide_banner -h full >/dev/null 2>&1; for o in -encoders -decoders -filters -muxers -demuxers -bsfs "
        "-hwaccels -pix_fmts -protocols -buildconf; do ffmpeg -hide_banner $o >/dev/null 2>&1; done";
    for (auto _ : state) {
        // The command is moved into the run below, so each iteration has to make its own.
        auto cmd = cw::process::command("/bin/sh");
        cmd.arg("-c", script);
        auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(60));
        if (!r) state.SkipWithError("shell loop failed");
    }
}
BENCHMARK(BM_ShellLoopOfTheListings)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CatalogCacheHit(benchmark::State& state) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/catalog-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = tmpl;
    // This untimed load fills the empty folder, so that the timed ones find a cache. Its result
    // also supplies the entry count below.
    const auto built = cw::ffmpeg::catalog::load(kFfmpeg, dir);
    for (auto _ : state) {
        auto c = cw::ffmpeg::catalog::load(kFfmpeg, dir);
        benchmark::DoNotOptimize(c);
    }
    state.counters["entries"] = static_cast<double>(built.encoders.size() + built.decoders.size() +
                                                    built.filters.size() + built.options.size());
    std::error_code ec;
    // With the error code given, a failed removal does not throw.
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_CatalogCacheHit)->Unit(benchmark::kMillisecond);

// Parsing alone, from text captured once.
void BM_ParseOptionHelp(benchmark::State& state) {
    auto cmd = cw::process::command(kFfmpeg);
    cmd.arg("-hide_banner", "-h", "full");
    auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(15));
    if (!r) {
        state.SkipWithError("ffmpeg -h full failed");
        return;
    }
    for (auto _ : state) {
        auto o = cw::ffmpeg::catalog::parse_options(r->text);
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r->text.size()));
}
BENCHMARK(BM_ParseOptionHelp)->Unit(benchmark::kMillisecond);

}  // namespace
