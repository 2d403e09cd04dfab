// A thumbnail of one 1080p file (made, and found in the cache) against the same ffmpeg
// seek-and-one-frame run bare, and a gallery of 50 files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/made_media.h"
#include "core/media/thumbs.h"
#include "core/media/thumbs_gallery.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw::media;

namespace {

// The bare run and the thumbnail code both take their ffmpeg path from here, so the two sides are
// compared on the same binary.
const thumbs::Tools kTools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "5.1"};

// A 10-second 1080p H.264 clip and 50 copies of a 2-second one, in a temporary folder.
bool make(const fs::path& out, const std::string& size, int secs) {
    return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(secs),
                                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
}

// Index 0 is the clip that gets encoded and 1 to 49 are its copies. The maker and the gallery both
// build their paths here, so the names cannot drift apart.
fs::path small_clip(const fs::path& dir, int i) { return dir / ("small-" + std::to_string(i) + ".mp4"); }

// A 10 s 1080p clip, and fifty copies of a 2 s 720p one beside it.
cw::bench::MadeMedia& media() {
    // The static is built on the first call and shared by the benchmarks in this program, so the
    // encoding is paid for once and outside their timed loops.
    static cw::bench::MadeMedia m("cw-thumbs-bench", "hd.mp4", [](const fs::path& hd) {
        const fs::path dir = hd.parent_path();
        if (!make(hd, "1920x1080", 10) || !make(small_clip(dir, 0), "1280x720", 2)) return false;
        // Copying one encoded clip is far cheaper than encoding fifty, and still gives the gallery
        // fifty different paths. The loop starts at 1 because clip 0 is the source.
        for (int i = 1; i < 50; ++i) fs::copy_file(small_clip(dir, 0), small_clip(dir, i));
        return true;
    });
    return m;
}

std::vector<fs::path> fifty(const fs::path& dir) {
    std::vector<fs::path> out;
    for (int i = 0; i < 50; ++i) out.push_back(small_clip(dir, i));
    return out;
}


// Callers pass a cache folder of their own, so a picture made by one benchmark is not found by
// another.
std::unique_ptr<thumbs::Shared> shared_for(const fs::path& cache) {
    auto s = std::make_unique<thumbs::Shared>();
    s->cache = cache;
    s->tools = kTools;
    return s;
}

void BM_BareFfmpegOneFrame(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    auto out = m.dir / "bare.png";
    for (auto _ : state) {
        auto cmd = cw::process::command(kTools.ffmpeg);
        cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
        // The seek stands before -i, so ffmpeg jumps in the input instead of decoding up to that
        // second. The backslash keeps the comma inside min() from ending the filter; a 1920x1080
        // frame comes out as 128x72, and a frame narrower than 128 is not enlarged. -y lets every
        // round overwrite the same file.
        cmd.arg("-hide_banner", "-nostdin", "-y", "-ss", "1.000", "-i", m.file.string(), "-frames:v", "1", "-vf",
                "scale=min(128\\,iw):-1", "-update", "1", "-c:v", "png", "-f", "image2", out.string());
        auto child = cw::process::spawn_retrying(cmd);
        if (!child || !child->wait()) return state.SkipWithError("ffmpeg did not run");
    }
}
// The work happens in a child process, whose processor time is not counted for this one, so wall
// time is measured.
BENCHMARK(BM_BareFfmpegOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractOneFrame(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    auto cache = m.dir / "cache-extract";
    auto shared = shared_for(cache);
    for (auto _ : state) {
        auto r = thumbs::extract(*shared, kTools.ffmpeg, m.file, {10, 0}, cache, "bench", 0);
        // The call can succeed and still hold no picture, so both cases are tested.
        if (!r || !r.value()) return state.SkipWithError("no picture");
    }
}
BENCHMARK(BM_ExtractOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Probe and picture: what a miss costs.
void BM_TakeOneMiss(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    auto cache = m.dir / "cache-miss";
    auto shared = shared_for(cache);
    // The key gives the picture's file name in the cache, which lets the loop delete exactly that
    // file.
    auto key = thumbs::Key::of(m.file)->text;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the rounds after the first would find the picture already made. On the
        // first round there is nothing to remove, which is not an error.
        fs::remove(cache / thumbs::picture_name(key));
        state.ResumeTiming();
        auto a = thumbs::take_one(*shared, {m.file, 0});
        if (!a || !a->picture) return state.SkipWithError("no picture");
    }
}
BENCHMARK(BM_TakeOneMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeOneHit(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    auto cache = m.dir / "cache-hit";
    auto shared = shared_for(cache);
    // This untimed call fills the cache, so the loop below measures lookups.
    if (!thumbs::take_one(*shared, {m.file, 0})->picture) return state.SkipWithError("no picture");
    for (auto _ : state) benchmark::DoNotOptimize(thumbs::take_one(*shared, {m.file, 0}));
}
BENCHMARK(BM_TakeOneHit)->Unit(benchmark::kMicrosecond);

void BM_GalleryOfFifty(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    int round = 0;
    for (auto _ : state) {
        // A new folder per round keeps the pictures of the previous round from being found.
        auto cache = m.dir / ("cache-gallery-" + std::to_string(round++));
        auto g = thumbs::Gallery::start(kTools, cache, thumbs::kBudget, false, {});
        for (const auto& p : fifty(m.dir)) g.request(p);
        std::size_t got = 0;
        // Results arrive in batches of whatever has finished, so they are counted until all fifty
        // requests are answered. The 2 ms sleep bounds the polling error, which is small against a
        // result shown in seconds.
        while (got < 50u) {
            got += g.drain().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}
BENCHMARK(BM_GalleryOfFifty)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
