// The position bar's sheet of a long file: the program's sheet (made from a hundred key-picture
// seeks, four children at a time) against the whole-file decode it replaces for such files
// (one ffmpeg through the rate filter, as the sheet of a shorter file is still made), in the
// same run on the same generated file: a 30 s 1080p clip joined 122 times by stream copy (61
// minutes, key pictures every 2 s). "ratio" is the seeks' time over the whole-file decode's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/support/made_media.h"
#include "core/media/thumbs_cache.h"
#include "core/player/scrub_preview.h"
#include "core/process.h"

namespace fs = std::filesystem;
namespace sp = cw::player::scrub_preview;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kJoins = 122;
const sp::Duration kDuration{30 * kJoins, 0};
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

cw::bench::MadeMedia& media() {
    static cw::bench::MadeMedia m("cw-sheet-bench", "long.mp4", [](const fs::path& out) {
        const fs::path clip = out.parent_path() / "clip.mp4";
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=30", "-c:v",
                                        "libx264", "-preset", "ultrafast", "-crf", "26", "-g", "50", "-pix_fmt",
                                        "yuv420p", clip.string()}) &&
               cw::bench::joined_by_copy(clip, kJoins, out);
    });
    return m;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The sheet as the program makes it, in a fresh temporary of a cache folder beside the media.
double program_sheet(const fs::path& video) {
    const fs::path cache = video.parent_path() / "thumbs";
    fs::create_directories(cache);
    auto folder = cw::media::thumbs::open_folder(cache);
    if (!folder) return -1;
    auto temporary = cw::media::thumbs::create_temporary(folder->get(), "bench");
    if (!temporary) return -1;
    const auto t0 = Clock::now();
    auto made = sp::render(kFfmpeg, video, kDuration, folder->get(), *temporary, std::chrono::seconds(600),
                           std::make_shared<std::atomic<bool>>(false));
    const double took = seconds_since(t0);
    cw::media::thumbs::remove_temporary(folder->get(), *temporary);
    return made ? took : -1;
}

// The whole-file decode bare: the same ffmpeg words, at the same lowered priority.
double whole_file(const fs::path& video) {
    auto cmd = cw::process::background_command(kFfmpeg);
    cmd.arg("-hide_banner", "-nostdin", "-y", "-skip_frame", "nokey", "-i", video.string(), "-vf", sp::filter(kDuration),
            "-frames:v", "1", "-c:v", "png", "-f", "image2", "-update", "1", "pipe:1");
    const auto t0 = Clock::now();
    auto run = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(600));
    const double took = seconds_since(t0);
    return run && run->success ? took : -1;
}

void BM_SheetOfAnHourLongFile(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    if (!sp::by_seeks(kDuration, fs::file_size(m.file))) return state.SkipWithError("the file is not seeked");
    double seeks = 0, whole = 0;
    for (auto _ : state) {
        seeks = program_sheet(m.file);
        whole = whole_file(m.file);
        if (seeks < 0 || whole < 0) return state.SkipWithError("a sheet could not be made");
    }
    state.counters["seeks_s"] = seeks;
    state.counters["whole_file_s"] = whole;
    state.counters["ratio"] = seeks / whole;
    state.counters["file_MiB"] = double(fs::file_size(m.file)) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_SheetOfAnHourLongFile)->Iterations(1)->Unit(benchmark::kSecond);
