// Chat history costs at the file's limits: loading a full history (200 messages close to
// 512 KiB: metadata, bounded read, strict parse, checks, cap), saving one (cap, compact
// JSON, atomic write with flush), and the cap alone on a conversation above both limits.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/chat/history_store.h"

namespace fs = std::filesystem;
using namespace cw::chat::history_store;

namespace {

fs::path scratch() {
    std::string tmpl = (fs::temp_directory_path() / "cw-history-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// `n` messages alternating user and assistant, each of `bytes` prose bytes.
std::vector<StoredMessage> conversation(std::size_t n, std::size_t bytes) {
    std::vector<StoredMessage> m;
    std::string text;
    while (text.size() < bytes) text += "Cut from 00:01:00 to \"00:02:00\", then louder.\n";
    text.resize(bytes);
    for (std::size_t i = 0; i < n; ++i)
        m.push_back({i % 2 ? StoredRole::Assistant : StoredRole::User, text, 1767225600 + static_cast<std::int64_t>(i)});
    return m;
}

struct Stand {
    fs::path dir = scratch();
    fs::path video = dir / "clip.mp4";
    HistoryStore store{dir / "history"};
    Stand() { std::ofstream(video) << "x"; }
    ~Stand() { fs::remove_all(dir); }
};

void BM_LoadFull(benchmark::State& state) {
    Stand s;
    if (!s.store.save(s.video, conversation(200, 2500))) std::abort();
    for (auto _ : state) {
        auto m = s.store.load(s.video);
        if (m.size() < 150) state.SkipWithError("history not read");
        benchmark::DoNotOptimize(m);
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(HistoryStore::file_of(s.store.folder(), video_key(s.video))));
}
BENCHMARK(BM_LoadFull)->Unit(benchmark::kMillisecond);

void BM_SaveFull(benchmark::State& state) {
    Stand s;
    const auto m = conversation(200, 2500);
    for (auto _ : state)
        if (!s.store.save(s.video, m)) state.SkipWithError("not saved");
}
BENCHMARK(BM_SaveFull)->Unit(benchmark::kMillisecond);

void BM_CapOverLimits(benchmark::State& state) {
    const auto m = conversation(250, 4000);
    for (auto _ : state) {
        auto copy = m;
        cap(copy, "/home/user/Videos/holiday/beach.mp4");
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CapOverLimits)->Unit(benchmark::kMillisecond);

}  // namespace
