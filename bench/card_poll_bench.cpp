// One frame of the chat's cards: 200 cards advanced by `ActionCard::poll` (one of them running,
// with a progress record arriving every frame, and one batch with a running line), against 200
// bare try-receives on empty channels in the same run. "ratio" is the cards' time over the
// bare receives'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/ui/action_card/action_card.h"

namespace fs = std::filesystem;
using namespace cw;
namespace card = app::ui::action_card;
namespace ph = app::ui::action_card::phase;
using app::ui::ActionCard;

namespace {

constexpr std::size_t kCards = 200;

// A job together with the sending end of its channel, so the benchmark can play FFmpeg's part
// after the job has moved into a card.
struct Held {
    Sender<chat::executor::Event> events;
    std::unique_ptr<card::Job> job;
};

// The run is built straight from a channel's receiver, so its events are the ones the benchmark
// sends.
Held held_run() {
    auto ch = make_channel<chat::executor::Event>();
    Held h{std::move(ch.sender), nullptr};
    h.job = std::make_unique<card::Job>(card::Job{chat::executor::FfmpegRun(std::move(ch.receiver), {})});
    return h;
}

ActionCard idle_card(std::size_t i, const fs::path& video) {
    chat::executor::FfmpegRequest r{{"-c copy", "cut.mp4", std::nullopt, std::nullopt, std::nullopt},
                                    video.parent_path() / "cut.mp4", std::nullopt};
    ActionCard c = ActionCard::shown(r, video);
    c.work = card::work::Ffmpeg{};
    // The index picks one of four phases that hold no job: 0 gives Ready, 1 Done, 2 Confirm, 3
    // Failed, and 4 is Ready again.
    switch (i % 4) {
        case 0: c.phase = ph::Ready{}; break;
        case 1: c.phase = ph::Done{"cut.mp4"}; break;
        case 2: c.phase = ph::Confirm{}; break;
        default: c.phase = ph::Failed{"no"}; break;
    }
    return c;
}

void BM_CardPollFrameOverBareReceives(benchmark::State& state) {
    const fs::path video = "/videos/clip.mp4";
    std::vector<ActionCard> cards;
    cards.reserve(kCards);
    // Stops two short of kCards, at index 197, leaving room for the running card and the batch: 50
    // Ready, 50 Done, 49 Confirm and 49 Failed.
    for (std::size_t i = 0; i + 2 < kCards; ++i) cards.push_back(idle_card(i, video));

    Held running = held_run();
    ActionCard run = idle_card(0, video);
    run.phase = ph::Running{std::nullopt, std::nullopt, card::Stage::None, std::move(running.job)};
    cards.push_back(std::move(run));

    Held line = held_run();
    ActionCard batch = idle_card(0, video);
    batch.phase = ph::Batch{};
    batch.rows = {{card::RowState::Kind::Running, {}}, {card::RowState::Kind::Waiting, {}}};
    // Must point at the row marked Running, here the first of the two.
    batch.running_line = 0;
    batch.batch_running = true;
    batch.batch_job = std::move(line.job);
    cards.push_back(std::move(batch));

    // Whole channels are kept, senders included, so each receive below finds an open channel with
    // nothing in it.
    std::vector<Channel<int>> empty;
    for (std::size_t i = 0; i < kCards; ++i) empty.push_back(make_channel<int>());

    std::chrono::duration<double> polled{}, bare{};
    double progress = 0;
    std::size_t created = 0;
    for (auto _ : state) {
        ffmpeg::progress::Tracked t;
        // Climbs by 0.001 a frame and goes back to 0 after reaching 1, so every frame brings a
        // changed fraction, about 1,000 frames to a sweep.
        progress = progress >= 1 ? 0 : progress + 0.001;
        t.progress.fraction = progress;
        // Both records are sent before the first clock reading, so the cards' time covers taking
        // them but not sending them.
        running.events.send(t);
        line.events.send(t);

        const auto t0 = std::chrono::steady_clock::now();
        for (auto& c : cards)
            if (c.poll(video)) ++created;
        const auto t1 = std::chrono::steady_clock::now();
        std::size_t values = 0;
        for (auto& ch : empty)
            if (ch.receiver.try_recv().ok()) ++values;
        const auto t2 = std::chrono::steady_clock::now();
        // Keeps the compiler from dropping the receives, whose count is otherwise unused.
        benchmark::DoNotOptimize(values);
        polled += t1 - t0;
        bare += t2 - t1;
    }
    // No run here ever finishes, so a card reporting a new file means the loop measured something
    // else and the figures are void.
    if (created != 0) return state.SkipWithError("a card created a file");
    const double n = static_cast<double>(state.iterations());
    state.counters["poll_us"] = polled.count() * 1e6 / n;
    state.counters["bare_us"] = bare.count() * 1e6 / n;
    // Both sums cover the same iterations, so the ratio needs no division by `n`.
    state.counters["ratio"] = polled.count() / bare.count();
}

}  // namespace

// The benchmark's own time also includes the sends; the counters hold the separate figures.
BENCHMARK(BM_CardPollFrameOverBareReceives)->UseRealTime()->Iterations(20000);
