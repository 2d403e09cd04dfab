// The subtitle text at a playback position, asked once per frame: 10,000 cues, the
// position at the start, the middle and the end of the file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/player/tracks.h"

namespace {

using cw::player::tracks::SubtitleText;

SubtitleText ten_thousand_cues() {
    std::vector<cw::subtitles::Cue> cues;
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        cw::subtitles::Cue c;
        c.start_ms = i * 1000;
        c.end_ms = i * 1000 + 900;
        c.text = "line " + std::to_string(i);
        cues.push_back(std::move(c));
    }
    return SubtitleText::from_cues(cues);
}

void BM_CueAt(benchmark::State& state) {
    static const SubtitleText text = ten_thousand_cues();
    const std::uint64_t at_ms = static_cast<std::uint64_t>(state.range(0));
    const cw::player::media_time::Duration at{at_ms / 1000, static_cast<std::uint32_t>(at_ms % 1000 * 1'000'000)};
    for (auto _ : state) benchmark::DoNotOptimize(text.cue_at(at));
}
// A shown cue (allocates its text) and a gap between cues (allocates nothing).
BENCHMARK(BM_CueAt)->Arg(500)->Arg(5'000'500)->Arg(9'999'500)->Arg(9'999'950);

}  // namespace
