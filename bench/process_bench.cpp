// The cost of a watched run against a bare fork, exec and wait of the same program; and a
// child's start from a program holding much memory, as the window does once its GL driver is
// loaded, against a bare posix_spawn of the same program.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "core/process.h"

namespace {

void BM_RunCommandWatchingTrue(benchmark::State& state) {
    for (auto _ : state) {
        auto r = cw::process::run_command_watching(cw::process::command("/bin/true"), std::chrono::seconds(5));
        if (!r || !r->success) state.SkipWithError("run failed");
    }
}
BENCHMARK(BM_RunCommandWatchingTrue)->UseRealTime();

// /bin/true by a bare fork, exec and wait: whether it succeeded.
bool fork_exec_wait() {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv("/bin/true", argv);
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st == 0;
}

void BM_BareForkExecWait(benchmark::State& state) {
    for (auto _ : state)
        if (!fork_exec_wait()) state.SkipWithError("child failed");
}
BENCHMARK(BM_BareForkExecWait)->UseRealTime();

extern "C" char** environ;

// A gibibyte written to, so that each of its pages is the program's own.
struct Held {
    static constexpr std::size_t kBytes = std::size_t(1) << 30;
    std::unique_ptr<char[]> bytes{new char[kBytes]};
    Held() { std::memset(bytes.get(), 1, kBytes); }
};

void BM_SpawnFromALargeProgram(benchmark::State& state) {
    Held held;
    for (auto _ : state) {
        auto child = cw::process::spawn(cw::process::command("/bin/true"));
        if (!child) return state.SkipWithError("no start");
        auto status = child->wait();
        if (!status || !cw::process::succeeded(*status)) state.SkipWithError("child failed");
    }
    benchmark::DoNotOptimize(held.bytes[0]);
}
BENCHMARK(BM_SpawnFromALargeProgram)->UseRealTime();

void BM_BarePosixSpawnFromALargeProgram(benchmark::State& state) {
    Held held;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("no start");
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (st != 0) state.SkipWithError("child failed");
    }
    benchmark::DoNotOptimize(held.bytes[0]);
}
BENCHMARK(BM_BarePosixSpawnFromALargeProgram)->UseRealTime();

// The same program's start by a fork, for what the start saves.
void BM_BareForkFromALargeProgram(benchmark::State& state) {
    Held held;
    for (auto _ : state)
        if (!fork_exec_wait()) state.SkipWithError("child failed");
    benchmark::DoNotOptimize(held.bytes[0]);
}
BENCHMARK(BM_BareForkFromALargeProgram)->UseRealTime();

}  // namespace
