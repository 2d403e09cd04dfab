// One transcription of a 60 s clip through the embedded engine against the whisper.cpp
// library's own command-line tool, built from the same source and objects, on the same
// model (the tiny layout with random weights) and the same 4 threads, in the same run. Each
// runs as a process of its own, from its start to its end: model load, decoding of the
// sound, recognition, SubRip file. The counters are the totals of the iterations, taken in
// turns: engine_ratio (engine time / tool time) and extra_MB (engine peak - tool peak).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/made_media.h"
#include "support/whisper_model.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cw::bench::MadeMedia;

struct Run {
    double seconds = 0;
    double peak_mb = 0;  // the process's largest resident size (its children's included)
};

// Runs argv with its output streams on the null device: its time and peak, or none when it
// did not succeed.
std::optional<Run> measure(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return std::nullopt;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Run{std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

MadeMedia& clip() {
    static MadeMedia m("cw-bench-whisper", "talk.wav", [](const fs::path& file) {
        // The sound the transcription run hands the engine: 16 kHz mono WAV.
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=60",
                                        "-af", "volume=0.3", "-ac", "1", "-ar", "16000", file.string()});
    });
    return m;
}

void BM_WhisperCliAgainstEngine(benchmark::State& state) {
#if !defined(CLIPWRIGHT_WHISPER_CLI)
    return state.SkipWithError("this build has no whisper.cpp");
#else
    if (!clip().ok) return state.SkipWithError("could not make the clip");
    const fs::path model = clip().dir / "ggml-tiny.bin";
    if (!fs::exists(model)) cw::test::write_random_whisper_model(model);
    const fs::path media = clip().file;
    const fs::path srt = clip().dir / "talk.en.srt";
    const std::vector<std::string> tool{CLIPWRIGHT_WHISPER_CLI, "-m", model.string(), "-f", media.string(),
                                        "-t", "4", "-l", "en", "-bs", "1", "-bo", "1", "-nfa", "-np",
                                        "-osrt", "-of", (clip().dir / "tool").string()};
    const std::vector<std::string> engine{CLIPWRIGHT_WHISPER_ONCE, "ffmpeg", model.string(), media.string(), "en"};
    Run tool_total, engine_total;
    std::size_t turn = 0;
    for (auto _ : state) {
        std::optional<Run> t, e;
        // Taken in turns, so that neither always runs on a warmer file cache.
        if (turn++ % 2 == 0) {
            t = measure(tool);
            e = measure(engine);
        } else {
            e = measure(engine);
            t = measure(tool);
        }
        fs::remove(srt);
        if (!t) return state.SkipWithError("whisper-cli failed");
        if (!e) return state.SkipWithError("the embedded engine failed");
        tool_total.seconds += t->seconds;
        engine_total.seconds += e->seconds;
        tool_total.peak_mb = std::max(tool_total.peak_mb, t->peak_mb);
        engine_total.peak_mb = std::max(engine_total.peak_mb, e->peak_mb);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tool_s"] = tool_total.seconds / n;
    state.counters["engine_s"] = engine_total.seconds / n;
    state.counters["engine_ratio"] = engine_total.seconds / tool_total.seconds;
    state.counters["tool_MB"] = tool_total.peak_mb;
    state.counters["engine_MB"] = engine_total.peak_mb;
    state.counters["extra_MB"] = engine_total.peak_mb - tool_total.peak_mb;
#endif
}

BENCHMARK(BM_WhisperCliAgainstEngine)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
