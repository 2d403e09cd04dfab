// The file browser's listing on a folder of 5,000 entries: `poll` taking a finished listing
// (rows kept, sorted by their ready keys) against a bare stable sort of the 5,000 keys, the sort
// as it would be with both names lower-cased in every comparison, and `files::list_dir` (plus
// the worker's rows) against a bare readdir and lstat of the same folder.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/ui/files_view/files_view.h"

namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;

namespace {

constexpr int kEntries = 5000;

// 5,000 entries in mixed case and script: 200 folders, the rest media files of a few kinds.
struct Folder {
    fs::path dir;
    std::vector<fv::Row> rows;  // as the worker makes them, in listing order

    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "cw-files-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::mt19937 rng(7);
        const char* stems[] = {"Clip", "take", "Été", "interview", "B-roll", "Scène", "RUSH", "montage"};
        const char* exts[] = {".mp4", ".MKV", ".mov", ".wav", ".srt", ".png"};
        for (int i = 0; i < kEntries; ++i) {
            std::string name = std::string(stems[rng() % 8]) + " " + std::to_string(rng() % 100000) + " " +
                               std::to_string(i);
            if (i < 200) {
                fs::create_directory(dir / name);
            } else {
                std::ofstream(dir / (name + exts[rng() % 6])) << std::string(rng() % 4096, 'x');
            }
        }
        auto entries = cw::files::list_dir(dir);
        rows = fv::rows_of(std::move(entries).value());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_PollOfAListing(benchmark::State& state) {
    Folder& f = folder();
    fv::FilesView v(fv::start_thread, nullptr);
    v.folder = f.dir;
    v.sort_column = fv::SortColumn::Size;  // another order than the listing's
    for (auto _ : state) {
        state.PauseTiming();
        auto [tx, rx] = cw::make_channel<fv::Loaded>();
        tx.send(fv::loaded::Listed{f.dir, f.rows});
        v.pending = std::move(rx);
        v.retired.clear();  // in the program the next listing's worker frees these
        state.ResumeTiming();
        v.poll();
        benchmark::DoNotOptimize(v.rows.data());
    }
}
BENCHMARK(BM_PollOfAListing)->Unit(benchmark::kMillisecond);

void BM_StableSortOfReadyKeys(benchmark::State& state) {
    Folder& f = folder();
    std::vector<std::string> keys;
    for (const auto& r : f.rows) keys.push_back(r.folded);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> k = keys;
        state.ResumeTiming();
        std::stable_sort(k.begin(), k.end());
        benchmark::DoNotOptimize(k.data());
    }
}
BENCHMARK(BM_StableSortOfReadyKeys)->Unit(benchmark::kMillisecond);

// The order with both names lower-cased in each comparison, as a sort without keys would do.
void BM_SortLowerCasingEachComparison(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<fv::Row> rows = f.rows;
        state.ResumeTiming();
        std::stable_sort(rows.begin(), rows.end(), [](const fv::Row& a, const fv::Row& b) {
            return cw::files::unicode_lower(a.name) < cw::files::unicode_lower(b.name);
        });
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_SortLowerCasingEachComparison)->Unit(benchmark::kMillisecond);

void BM_ListDir(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        auto entries = cw::files::list_dir(f.dir);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ListDir)->Unit(benchmark::kMillisecond);

// What the listing's worker does: the listing and its rows with their texts and keys.
void BM_ListDirIntoRows(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        auto rows = fv::rows_of(cw::files::list_dir(f.dir).value());
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_ListDirIntoRows)->Unit(benchmark::kMillisecond);

void BM_BareReaddirAndLstat(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        std::vector<std::pair<std::string, struct stat>> out;
        DIR* d = ::opendir(f.dir.c_str());
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            struct stat st;
            if (::lstat((f.dir / e->d_name).c_str(), &st) == 0) out.emplace_back(e->d_name, st);
        }
        ::closedir(d);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareReaddirAndLstat)->Unit(benchmark::kMillisecond);

}  // namespace
