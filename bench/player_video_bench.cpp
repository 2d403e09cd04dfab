// 1080p25 pictures through the picture pipe against ffmpeg alone writing the same raw
// pictures to /dev/null, in both pixel formats; the pipe's peak RSS while ten pictures are
// alive (four queued, one being read, five held by the consumer).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <deque>
#include <filesystem>

#include "bench/support/made_media.h"
#include "core/player/video_pipe.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace cw::player;

namespace {

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr int kPictures = 100;

// Made on the first call and shared by both benchmarks. Each calls it before its timing loop, so
// the encoding is not timed.
cw::bench::MadeMedia& clip() {
    static cw::bench::MadeMedia c("cw-video-bench", "hd.mp4", [](const fs::path& out) {
        // testsrc2 has no duration here, so the -frames:v limit is what ends the clip.
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                                        std::to_string(kPictures), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                        "yuv420p", out.string()});
    });
    return c;
}


video_request::VideoRequest request() {
    return {.ffmpeg = kFfmpeg, .path = clip().file, .subtitle_stream = std::nullopt, .start = {}, .rate = {25, 1},
            .generation = 1, .width = 1920, .height = 1080};
}

void BM_Pipe(benchmark::State& state) {
    if (!clip().ok) return state.SkipWithError("no clip");
    // Argument 1 asks for yuv420p, argument 0 for four bytes a pixel.
    const bool yuv = state.range(0) != 0;
    std::int64_t pictures = 0;
    for (auto _ : state) {
        auto pipe = video_pipe::VideoPipe::start_in(request(), yuv);
        if (!pipe) return state.SkipWithError("pipe did not start");
        std::deque<frame::Frame> held;
        for (auto got = pipe->recv_timeout(std::chrono::seconds(10)); got.ok();
             got = pipe->recv_timeout(std::chrono::seconds(10))) {
            held.push_back(std::move(*got.value));
            // Trimming after the push leaves the five newest pictures alive while the next receive
            // waits.
            if (held.size() > 5) held.pop_front();
            ++pictures;
        }
        if (pipe->error()) return state.SkipWithError(pipe->error()->c_str());
    }
    // RUSAGE_SELF leaves out the ffmpeg child. The peak covers the whole life of the process and
    // never falls, so the smaller format has to run first, or its figure would repeat the larger
    // one's.
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // kIsRate divides by the measured time, which UseRealTime makes wall time; this process's CPU
    // time would miss the decoding done in ffmpeg.
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    // 1920 x 1080 x 1.5 bytes is about 2.97 MiB, and x 4 about 7.91 MiB.
    state.counters["picture_MiB"] = (yuv ? 1920.0 * 1080 * 1.5 : 1920.0 * 1080 * 4) / (1 << 20);
}

void BM_FfmpegAlone(benchmark::State& state) {
    if (!clip().ok) return state.SkipWithError("no clip");
    const bool yuv = state.range(0) != 0;
    std::int64_t pictures = 0;
    for (auto _ : state) {
        auto cmd = cw::process::command(kFfmpeg);
        cmd.arg_list(request().arguments_for(yuv));
        cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
        auto child = cw::process::spawn_retrying(cmd);
        // The order matters: status is read only once wait has succeeded.
        if (!child || !child->wait() || child->status != 0) return state.SkipWithError("ffmpeg failed");
        // Nothing reads the output, so the count is taken from the clip's fixed length.
        pictures += kPictures;
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

}  // namespace

// The pipe runs first so that its peak RSS is its own.
BENCHMARK(BM_Pipe)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FfmpegAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
