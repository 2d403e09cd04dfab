// A copied cut's card from made to its check's answer (the moment it turns Ready), against the
// two outside programs that check runs, run bare on the same file: ffprobe and "df -Pk".
// "ratio" is the card's wall time over the bare programs'. The catalogue is read before the
// loop, as the window has it by the time a card is made.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/support/made_media.h"
#include "app/ui/action_card/action_card.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw;

namespace {

bench::MadeMedia& media() {
    static bench::MadeMedia m("cw-card-bench", "clip.mp4", [](const fs::path& out) {
        return bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-c:a", "aac", "-shortest", out.string()});
    });
    return m;
}

bool run(process::Command cmd) {
    auto r = process::run_command_watching(std::move(cmd), std::chrono::seconds(30));
    return r && r->success;
}

void BM_CardReadyOverBareProbeAndDf(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the clip");
    const fs::path ffmpeg = "/usr/bin/ffmpeg";
    const auto slot = chat::catalogs::make();
    (void)slot->get(ffmpeg);
    const chat::executor::FfmpegRequest cut{{"-ss 2 -c copy", "cut.mp4", std::nullopt, std::nullopt, std::nullopt},
                                            m.dir / "cut.mp4", std::nullopt};
    std::chrono::duration<double> card{}, bare{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        app::ui::ActionCard c = app::ui::ActionCard::make(cut, m.file, ffmpeg, ffmpeg::probe::Duration{10, 0}, slot, {});
        auto* checking = std::get_if<app::ui::action_card::phase::Checking>(&c.phase);
        if (!checking) return state.SkipWithError("the card did not start its check");
        auto answer = checking->answer.recv_timeout(std::chrono::seconds(30));
        const auto t1 = std::chrono::steady_clock::now();
        if (!answer.ok() || answer.value->decision.kind != chat::policy::Decision::Kind::Run ||
            answer.value->picture != true || !answer.value->estimate.free_space)
            return state.SkipWithError("the check did not answer as a runnable copied cut");

        auto probe = process::command("/usr/bin/ffprobe");
        probe.arg("-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", m.file.string());
        auto df = process::command("df");
        df.arg("-Pk", "--", m.dir.string());
        if (!run(std::move(probe)) || !run(std::move(df))) return state.SkipWithError("the bare programs failed");
        const auto t2 = std::chrono::steady_clock::now();
        card += t1 - t0;
        bare += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["card_ms"] = card.count() * 1000 / n;
    state.counters["bare_ms"] = bare.count() * 1000 / n;
    state.counters["ratio"] = card.count() / bare.count();
}

}  // namespace

BENCHMARK(BM_CardReadyOverBareProbeAndDf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
