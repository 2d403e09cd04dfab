// The processor time of playing 10 s of a 1080p25 clip with sound through the engine alone
// (picture and sound pipes, the controller ticked at 60 Hz, a card thread taking 10 ms of
// sound every 10 ms; no window), against ffmpeg decoding the same clip to /dev/null. Both
// count this process and its reaped children.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/support/made_media.h"
#include "bench/support/encode_clip.h"
#include "core/player/audio_pipe_clock.h"
#include "support/media.h"
#include "support/playback.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cw::player;

namespace {

cw::bench::MadeMedia& clip() {
    static cw::bench::MadeMedia c("cw-play-bench", "hd.mp4", [](const fs::path& out) {
        cw::test::Clip hd;
        hd.seconds = 10;
        hd.width = 1920;
        hd.height = 1080;
        hd.audio_codec = "aac";
        cw::test::make_clip(out.parent_path(), out.filename().string(), hd);
        return true;
    });
    return c;
}


double cpu_seconds(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}
double cpu_seconds() { return cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN); }

// Plays the clip to its end; false when it did not end within 20 s.
bool play_once() {
    auto [sink, clock] = audio_pipe::audio_output();
    std::atomic<bool> stop{false};
    std::thread card([&, sink = sink.get()] {
        std::vector<float> buffer(960);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            sink->fill(buffer, 0);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    bool ended = false;
    {
        controller::PlayerController c(clock);
        cw::test::FilePipes pipes;
        pipes.media = clip().file;
        pipes.width = 1920;
        pipes.height = 1080;
        c.picture_duration = media_time::Duration{10, 0};
        c.load_above(media_time::Duration{10, 0}, 0);
        c.start(pipes);
        const auto origin = std::chrono::steady_clock::now();
        cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); });
        (void)c.play(pipes);
        ended = cw::test::frames_until(c, pipes, origin, [&] { return player::is<player::Ended>(c.player.state); },
                                       20s);
        pipes.stop_video();
        if (c.sound) c.sound->shutdown();
    }
    stop = true;
    card.join();
    std::this_thread::sleep_for(300ms);  // a detached sound pipe reaps its child on its own
    return ended;
}

void BM_Play10sOf1080p25AgainstFfmpegToNull(benchmark::State& state) {
    if (!clip().ok) return state.SkipWithError("no clip");
    double engine = 0, bare = 0, self = 0;
    for (auto _ : state) {
        double before = cpu_seconds();
        if (auto failed = cw::bench::run_bare({"-nostdin", "-v", "error", "-i", clip().file.string(), "-f", "null",
                                               "/dev/null"}))
            return state.SkipWithError(failed->c_str());
        bare += cpu_seconds() - before;
        before = cpu_seconds();
        const double self_before = cpu_seconds(RUSAGE_SELF);
        if (!play_once()) return state.SkipWithError("the playback did not end");
        engine += cpu_seconds() - before;
        self += cpu_seconds(RUSAGE_SELF) - self_before;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_cpu_s"] = engine / n;
    state.counters["engine_own_threads_cpu_s"] = self / n;  // the rest is its ffmpeg children
    state.counters["ffmpeg_null_cpu_s"] = bare / n;
    state.counters["ratio"] = bare > 0 ? engine / bare : 0;
}
BENCHMARK(BM_Play10sOf1080p25AgainstFfmpegToNull)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
