// One interface frame of a playing controller on the monotonic clock: a picture offered and
// one tick at 60 Hz against pictures at 25 per second.
#include <benchmark/benchmark.h>

#include "core/player/controller.h"

namespace {
using namespace cw::player;

struct NoPipes : controller::Pipes {
    void restart_video(media_time::Duration, std::uint64_t) override {}
    void stop_video() override {}
    cw::Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> start_sound(
        media_time::Duration, std::uint64_t) override {
        return cw::err(std::string("none"));
    }
};

void BM_ControllerFrame(benchmark::State& st) {
    controller::PlayerController c;
    NoPipes pipes;
    c.load_above({}, 0);
    c.start(pipes);
    (void)c.play(pipes);
    std::uint64_t tick_ns = 0, next_pts = 0;
    for (auto _ : st) {
        while (c.player.queue.size() < 4) {
            frame::Frame f;
            f.generation = c.player.seeks;
            f.pts = media_time::from_nanos(next_pts);
            next_pts += 40'000'000;
            (void)c.push_frame(std::move(f));
        }
        tick_ns += 16'666'667;
        auto t = c.tick(media_time::from_nanos(tick_ns));
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ControllerFrame);
}  // namespace

BENCHMARK_MAIN();
