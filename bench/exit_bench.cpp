// The exit's wait for the cards: three cards whose ffmpeg ignores "q" and SIGTERM, so that each
// run ends only when its loop kills it two seconds after the cancel, all told to stop and waited
// for under the exit's one deadline, against a bare sleep of that deadline in the same run.
// "ratio" is the wait's time over the bare sleep's: near 1 while every card is told to stop
// before the first is waited for, near 3 were each told only once the one before had ended.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/ui/chat_view/chat_view.h"
#include "tests/app/ui/action_card/fixture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
namespace ph = app::ui::action_card::phase;
using app::ui::ActionCard;

namespace {

constexpr int kCards = 3;

void BM_ExitWaitForThreeCardsOverTheDeadline(benchmark::State& state) {
    test::TempDir work("cw-exit-bench");
    const fs::path video = work / "clip.mp4";
    test::write_bytes(video, "");
    const fs::path started = work / "started";
    const fs::path ffmpeg = work / "ffmpeg-stand-in";
    test::write_script(ffmpeg, ": > '" + started.string() + "/'$$\ntrap '' INT TERM\nexec sleep 30\n");
    app::ui::chat_view::ChatView chat(std::nullopt, std::nullopt);
    std::chrono::duration<double> exit{}, bare{};
    for (auto _ : state) {
        fs::remove_all(started);
        fs::create_directory(started);
        for (int i = 0; i < kCards; ++i) {
            auto card = std::make_unique<ActionCard>(
                test::cards::ready_card(video, work / ("out" + std::to_string(i) + ".mp4"), ffmpeg));
            card->start_at_once = true;
            card->run(video);
            if (!std::get_if<ph::Running>(&card->phase)) return state.SkipWithError("a card did not start");
            chat.cards.push_back({std::move(card), 0});
        }
        if (!test::wait_until([&] { return test::entry_names(started).size() == kCards; }))
            return state.SkipWithError("the stand-ins did not start");
        const auto t0 = std::chrono::steady_clock::now();
        chat.stop_cards(t0 + app::ui::action_card::kExitWait);
        const auto t1 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(app::ui::action_card::kExitWait);
        const auto t2 = std::chrono::steady_clock::now();
        exit += t1 - t0;
        bare += t2 - t1;
        chat.cards.clear();
    }
    state.counters["exit_ms"] = exit.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare.count() * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = exit.count() / bare.count();
}
BENCHMARK(BM_ExitWaitForThreeCardsOverTheDeadline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
