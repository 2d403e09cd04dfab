// Opening a turn on a session of 200 stored messages whose total is over the context budget:
// the estimate, the trimming and the request copy.
#include <benchmark/benchmark.h>

#include "core/chat/session.h"

using namespace cw;
using chat::session::ChatMessage;
using providers::Role;

static void BM_BeginTrims200Messages(benchmark::State& state) {
    chat::ChatSession s;
    std::vector<ChatMessage> m;
    for (int i = 0; i < 200; ++i) m.push_back({i % 2 ? Role::Assistant : Role::User, std::string(1200, 'x'), {}});
    s.restore(m);
    s.set_system_prompt(std::string(16000, 'p'));
    std::size_t sent = 0;
    for (auto _ : state) {
        auto turn = s.begin("model", "cut from 00:01:00 to 00:02:00", {});
        sent = turn->request.messages.size();
        benchmark::DoNotOptimize(turn->request);
    }  // dropping the turn takes its question back out
    state.counters["sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_BeginTrims200Messages)->Unit(benchmark::kMicrosecond);
