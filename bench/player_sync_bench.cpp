// Playback on the real pipes and the real-time test sound card, timed against the wall: how
// far each beep the card plays lies from the span of interface frames that showed the white
// picture of the same second (30 s of media), in ms and in picture periods; and how many
// pictures of a 10 s 1080p25 clip go on show at 60 interface frames a second, against the 250
// the clip holds. The tests check the order of things; these figures depend on the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/platform/audio.h"
#include "support/alsa_home.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using namespace cw::player;
using cw::player::media_time::Duration;

namespace {

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A black clip whose first picture of every second is white, with a 40 ms 1 kHz beep at
// every whole second (lossless sound, so the silence between beeps stays exact zeros).
std::filesystem::path flash_and_beep(const std::filesystem::path& dir, int seconds) {
    const auto out = dir / "flash.mkv";
    const std::string d = std::to_string(seconds);
    cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                          "color=c=black:s=160x120:r=25:d=" + d + ",drawbox=c=white:t=fill:enable='eq(mod(n,25),0)'",
                          "-f", "lavfi", "-i",
                          "aevalsrc='if(lt(mod(t,1),0.04),0.5*sin(2*PI*1000*t),0)':s=48000:c=stereo:d=" + d, "-map",
                          "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                          "pcm_s16le", out.string()});
    return out;
}

struct Shown {
    std::int64_t at_ns;
    Duration pts;
};

void BM_FlashToBeepOverThirtySeconds(benchmark::State& state) {
    constexpr int kSeconds = 30;
    constexpr double kPeriodMs = 40.0;
    double worst_ms = 0, sum_ms = 0;
    std::int64_t missed = 0, beeps = 0;
    for (auto _ : state) {
        cw::test::TempDir dir;
        cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
        auto output = cw::app::platform::audio::open_default();
        if (!output) return state.SkipWithError(output.error().c_str());
        controller::PlayerController c(output->clock);
        cw::test::FilePipes pipes;
        pipes.media = flash_and_beep(dir.path(), kSeconds);
        pipes.width = 160;
        pipes.height = 120;
        c.load_above(Duration{kSeconds, 0}, 0);
        c.start(pipes);
        const auto origin = std::chrono::steady_clock::now();
        if (!cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); }))
            return state.SkipWithError("no first picture");
        (void)c.play(pipes);
        std::vector<Shown> shown;
        const bool ended = cw::test::frames_until(
            c, pipes, origin,
            [&] {
                if (c.player.current) shown.push_back({monotonic_ns(), c.player.current->pts});
                return is<player::Ended>(c.player.state);
            },
            std::chrono::seconds(kSeconds * 3));
        if (!ended) return state.SkipWithError("the playback did not end");
        const auto onsets = cw::test::paced_onsets();
        for (std::size_t k = 0; k < onsets.size() && k < static_cast<std::size_t>(kSeconds); ++k) {
            const Duration flash{k, 0};
            auto first = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.pts == flash; });
            ++beeps;
            if (first == shown.end()) {
                ++missed;
                continue;
            }
            auto last = std::find_if(first, shown.end(), [&](const Shown& s) { return !(s.pts == flash); });
            const std::int64_t beep = onsets[k];
            const std::int64_t off =
                beep < first->at_ns ? first->at_ns - beep : std::max<std::int64_t>(0, beep - (last - 1)->at_ns);
            worst_ms = std::max(worst_ms, off / 1e6);
            sum_ms += off / 1e6;
        }
    }
    const double seen = static_cast<double>(beeps - missed);
    state.counters["worst_ms"] = worst_ms;
    state.counters["mean_ms"] = seen > 0 ? sum_ms / seen : 0;
    state.counters["worst_in_periods"] = worst_ms / kPeriodMs;
    state.counters["flashes_never_shown"] = static_cast<double>(missed);
}
BENCHMARK(BM_FlashToBeepOverThirtySeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PicturesShownOfTenSecondsAtTenEighty(benchmark::State& state) {
    std::uint64_t shown = 0, skipped = 0;
    for (auto _ : state) {
        cw::test::TempDir dir;
        cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
        auto output = cw::app::platform::audio::open_default();
        if (!output) return state.SkipWithError(output.error().c_str());
        cw::test::Clip hd;
        hd.seconds = 10;
        hd.width = 1920;
        hd.height = 1080;
        controller::PlayerController c(output->clock);
        cw::test::FilePipes pipes;
        pipes.media = cw::test::make_clip(dir.path(), "hd.mp4", hd);
        pipes.width = 1920;
        pipes.height = 1080;
        c.load_above(Duration{10, 0}, 0);
        c.start(pipes);
        const auto origin = std::chrono::steady_clock::now();
        if (!cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); }))
            return state.SkipWithError("no first picture");
        (void)c.play(pipes);
        shown += 1;  // the first picture went on show before play
        const auto until = std::chrono::steady_clock::now() + 60s;
        auto next = std::chrono::steady_clock::now();
        while (!is<player::Ended>(c.player.state) && std::chrono::steady_clock::now() < until) {
            const auto t = cw::test::frame(c, pipes, cw::test::since(origin));
            shown += t.new_picture ? 1 : 0;
            skipped += t.skipped;
            next += 16'667us;
            std::this_thread::sleep_until(next);
        }
        if (!is<player::Ended>(c.player.state)) return state.SkipWithError("the playback did not end");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["shown"] = shown / n;
    state.counters["skipped"] = skipped / n;
    state.counters["shown_of_250"] = shown / n / 250.0;
}
BENCHMARK(BM_PicturesShownOfTenSecondsAtTenEighty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
