// The window thread's share of a streamed answer: ChatView::poll taking 1,000 one-word
// pieces (the frames the drain budget needs, the reply and the turn's text grown), against
// the bare channel drain and string append that it cannot do without. Each iteration is one
// fresh turn; its pieces are queued while the clock is stopped.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/app/ui/chat_view/rig.h"
#include "app/ui/chat_view/chat_view.h"

namespace {

namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;

constexpr int kPieces = 1000;

void BM_PollPer1000Deltas(benchmark::State& state) {
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChatView view(std::nullopt, std::nullopt);
        auto t = rig::start_turn(view, "talk");
        for (int i = 0; i < kPieces; ++i) t.reporter->delta(" word");
        state.ResumeTiming();
        while (view.turn->text.size() < std::size_t(kPieces) * 5) {
            view.poll([] {});
            ++frames;
        }
        benchmark::DoNotOptimize(view.messages.back().text.data());
        state.PauseTiming();
        t.reporter.reset();
        view.turn.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PollPer1000Deltas)->Unit(benchmark::kMicrosecond);

// The floor: the same events received and appended, nothing else.
void BM_BareDrainPer1000Deltas(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto [tx, rx] = cw::make_channel<chat_view::Event>();
        for (int i = 0; i < kPieces; ++i) tx.send(chat_view::event::Delta{" word"});
        std::string text, shown;
        state.ResumeTiming();
        for (auto r = rx.try_recv(); r.ok(); r = rx.try_recv())
            if (auto* d = std::get_if<chat_view::event::Delta>(&*r.value)) {
                text += d->text;
                shown += d->text;
            }
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(BM_BareDrainPer1000Deltas)->Unit(benchmark::kMicrosecond);

}  // namespace
