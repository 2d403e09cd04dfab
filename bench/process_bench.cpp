// The cost of a watched run against a bare fork, exec and wait of the same program.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/process.h"

namespace {

void BM_RunCommandWatchingTrue(benchmark::State& state) {
    for (auto _ : state) {
        auto r = cw::process::run_command_watching(cw::process::command("/bin/true"), std::chrono::seconds(5));
        if (!r || !r->success) state.SkipWithError("run failed");
    }
}
BENCHMARK(BM_RunCommandWatchingTrue)->UseRealTime();

void BM_BareForkExecWait(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execv("/bin/true", argv);
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (st != 0) state.SkipWithError("child failed");
    }
}
BENCHMARK(BM_BareForkExecWait)->UseRealTime();

}  // namespace
