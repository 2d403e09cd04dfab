// Undo journal costs: recording a finished job (read, rewrite and flush of the whole
// file, the set-aside check included) into an empty and a full journal, and planning an
// undo over a full journal (reading it, finding the newest entry, examining its files).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/jobs/journal.h"
#include "core/jobs/journal_plan.h"
#include "core/jobs/record.h"

namespace fs = std::filesystem;
using namespace cw::jobs;

namespace {

fs::path scratch() {
    std::string tmpl = (fs::temp_directory_path() / "cw-jobs-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// A full journal of entries as a batch of ten files writes them, with realistic paths.
void fill(const journal::Journal& j, const fs::path& dir, std::size_t entries) {
    std::vector<journal::Entry> all;
    for (std::size_t e = 1; e <= entries; ++e) {
        journal::Entry entry{e, 1767225600, "/home/user/Videos/holiday/beach.mp4", "Shrink every clip", {}, {}};
        for (int f = 0; f < 10; ++f) {
            fs::path p = dir / ("clip-" + std::to_string(e) + "-" + std::to_string(f) + ".mp4");
            std::ofstream(p) << "made";
            entry.inputs.push_back("/home/user/Videos/holiday/clip-" + std::to_string(f) + ".mp4");
            entry.created.push_back(journal::CreatedFile::of(p).value());
        }
        all.push_back(std::move(entry));
    }
    if (!j.save(all)) std::abort();
}

void BM_RecordDone(benchmark::State& state) {
    const fs::path dir = scratch();
    journal::Journal j(dir / "undo.json");
    fill(j, dir, static_cast<std::size_t>(state.range(0)));
    const fs::path out = dir / "out.mp4";
    std::ofstream(out) << "output";
    const queue::Finished finished{queue::Done{out}, "/home/user/Videos/holiday/beach.mp4", "Cut 00:01-00:02", 1};
    const std::vector<fs::path> inputs{"/home/user/Videos/holiday/beach.mp4"};
    for (auto _ : state) {
        auto r = record_done(j, finished, inputs, 1767225600, false, 0);
        if (r.kind != RecordOutcome::Kind::Recorded) state.SkipWithError("not recorded");
        if (state.range(0) == 0) {
            state.PauseTiming();
            fs::remove(j.path());
            state.ResumeTiming();
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RecordDone)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlanUndoOverFullJournal(benchmark::State& state) {
    const fs::path dir = scratch();
    journal::Journal j(dir / "undo.json");
    fill(j, dir, journal::kMaxEntries);
    const std::vector<fs::path> open{"/home/user/Videos/holiday/beach.mp4"};
    for (auto _ : state) {
        auto last = j.last();
        if (!last) state.SkipWithError("no entry");
        auto plan = journal::plan(*last, open);
        if (plan.trash.size() != 10) state.SkipWithError("wrong plan");
        benchmark::DoNotOptimize(plan);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_PlanUndoOverFullJournal)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
