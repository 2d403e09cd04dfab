// Resolving a batch over a folder of N files (one pattern, every row through the gate and the
// cross-check of every pair of rows) at 50, 200 and 500 files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/chat/batch.h"
#include "support/gate_catalog.h"

namespace fs = std::filesystem;
using namespace cw::chat;

namespace {

// A temporary folder of empty files: for 50 it holds clip.mp4 and f0001.mp4 to f0049.mp4. If the
// folder cannot be made, `dir` stays empty, which the benchmark checks and the destructor
// respects.
struct Folder {
    fs::path dir;
    explicit Folder(int files) {
        std::string tmpl = (fs::temp_directory_path() / "cw-batch-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        std::ofstream(dir / "clip.mp4");
        for (int i = 1; i < files; ++i) std::ofstream(dir / fmt::format("f{:04}.mp4", i));
    }
    ~Folder() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

void BM_ResolveBatch(benchmark::State& state) {
    const Folder folder(static_cast<int>(state.range(0)));
    if (folder.dir.empty()) return state.SkipWithError("no temporary folder");
    const auto catalog = cw::test::allowed_catalog();
    actions::FfmpegAction action;
    action.arguments = "-c:v libx264 -crf 23 -c:a aac";
    // "{name}" stands in the output so that rows can differ in their outputs, and the .mkv ending
    // keeps those outside the "*.mp4" pattern.
    action.output = "{name}-small.mkv";
    action.batch = std::vector<std::string>{"*.mp4"};
    std::size_t rows = 0;
    for (auto _ : state) {
        auto b = batch::Batch::resolve_on(action, folder.dir / "clip.mp4", catalog);
        if (!b) return state.SkipWithError(b.error().c_str());
        rows = b->rows.size();
        benchmark::DoNotOptimize(b);
    }
    // The row count of the last resolve, to check against the folder size asked for.
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_ResolveBatch)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
