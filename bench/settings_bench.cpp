// Settings file costs: the atomic write, serialising and reading, and how many flushes to
// disk a burst of changes through the writer thread costs. Flushes are counted by
// interposing fsync for this program, so the count is what the kernel was asked for.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/application/settings_writer.h"
#include "core/settings.h"

namespace fs = std::filesystem;
using cw::settings::Settings;

namespace {

// Atomic because flushes can be asked for on the writer's thread while the benchmark's own thread
// reads the count.
std::atomic<long> g_fsyncs{0};

// mkdtemp overwrites the six X's in place, so the template has to be a writable string, and the
// folder exists by the time its path is returned.
fs::path scratch() {
    std::string tmpl = (fs::temp_directory_path() / "cw-settings-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

Settings busy_settings() {
    Settings s;
    s.provider_models = {{"openai", "gpt-4o"}, {"anthropic", "claude-sonnet-4-5"}, {"gemini", "gemini-2.5-flash"}};
    s.last_browsed_path = "/home/user/Videos/holiday";
    s.window_size = {{1600, 900}};
    s.window_position = {{40, 40}};
    s.last_video = cw::settings::LastVideo{"/home/user/Videos/holiday/beach.mp4", 123456};
    for (int i = 0; i < 20; ++i) s.presets.push_back({"Preset " + std::to_string(i), "-c:v libx264 -crf 23"});
    return s;
}

}  // namespace

// With C linkage in the program itself, this definition is found ahead of the C library's.
// RTLD_NEXT looks up the one behind it; calling fsync by name here would recurse for ever.
extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    // Counted before the real call, so a flush that fails counts too.
    g_fsyncs.fetch_add(1);
    return real(fd);
}

static void BM_WriteAtomic(benchmark::State& state) {
    fs::path dir = scratch();
    std::string bytes = cw::settings::serialise(busy_settings());
    for (auto _ : state) {
        auto r = cw::settings::write_atomic(dir / "config.v2.json", bytes);
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    // The payload is the same in each pass, so bytes written are simply passes times its size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_WriteAtomic)->Unit(benchmark::kMicrosecond);

static void BM_Serialise(benchmark::State& state) {
    Settings s = busy_settings();
    for (auto _ : state) benchmark::DoNotOptimize(cw::settings::serialise(s));
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMicrosecond);

static void BM_ParseAndValidate(benchmark::State& state) {
    std::string bytes = cw::settings::serialise(busy_settings());
    for (auto _ : state) {
        auto r = cw::settings::parse(bytes);
        r->validate();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseAndValidate)->Unit(benchmark::kMicrosecond);

// 100 changes handed in a burst, then the writer closed: the quiet period gathers them.
static void BM_WriterBurstOf100(benchmark::State& state) {
    fs::path dir = scratch();
    long fsyncs = 0;
    for (auto _ : state) {
        // The count is never reset and other benchmarks raise it as well, so only the difference
        // across one burst means anything.
        long before = g_fsyncs.load();
        {
            cw::app::settings_bridge::SettingsWriter writer(dir / "config.v2.json");
            Settings s = busy_settings();
            for (int i = 0; i < 99; ++i) {
                s.volume = static_cast<std::uint8_t>(i);
                writer.send(s.clone());
            }
            s.volume = 99;
            // The hundredth change, after the 99 of the loop. Its reply is waited for, so the pass
            // goes on only once this last state has been answered for.
            auto rx = writer.send_reporting(s.clone(), nullptr);
            auto saved = rx.recv();
            if (!saved.ok() || !*saved.value) state.SkipWithError("not saved");
        }
        // Read after the inner block, when the writer has been destroyed, so flushes made during
        // its closing belong to the burst.
        fsyncs += g_fsyncs.load() - before;
    }
    // An average over the passes: 6 flushes in 3 bursts would show as 2.
    state.counters["fsyncs_per_burst"] =
        benchmark::Counter(static_cast<double>(fsyncs) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriterBurstOf100)->Iterations(3)->Unit(benchmark::kMillisecond);
