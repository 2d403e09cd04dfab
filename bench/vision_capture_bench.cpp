// Six JPEG frames of a 1080p video for the model (one capture each, as look_at makes them)
// against the same six ffmpeg commands run bare with their output thrown away.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/made_media.h"
#include "core/process.h"
#include "core/vision/capture.h"

namespace fs = std::filesystem;
using namespace cw::vision::capture;
using namespace std::chrono_literals;

namespace {

// Both benchmarks run this binary. It has static lifetime, so the pointer that the bare run puts
// in its argument list stays valid.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";
// All six points lie inside the 12-second clip made below; a later one would have no frame to
// give.
const std::vector<Duration> kTimes = {1s, 3s, 5s, 7s, 9s, 11s};

cw::bench::MadeMedia& media() {
    static cw::bench::MadeMedia m("cw-capture-bench", "hd.mp4", [](const fs::path& out) {
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=12", "-c:v",
                                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
    });
    return m;
}


void BM_SixFramesCaptured(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    for (auto _ : state)
        for (auto t : kTimes) {
            // The size 768 and the flag are the same values the bare run hands to frame_arguments,
            // so both sides ask for the same picture.
            auto r = capture_with(kFfmpeg, m.file, t, 768, true, [] { return false; });
            if (!r) return state.SkipWithError(r.error().message().c_str());
            benchmark::DoNotOptimize(r->bytes.data());
        }
}

// The same argument words, ffmpeg's picture sent to the null device, waited for plainly.
void BM_SixFramesBareFfmpeg(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    for (auto _ : state)
        for (auto t : kTimes) {
            // The argument list below points into these strings, so they must stay alive and
            // unchanged until the child has been started.
            auto args = frame_arguments(m.file, t, 768, true);
            std::vector<char*> argv{const_cast<char*>(kFfmpeg.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            pid_t pid = ::fork();
            // In the child, a successful exec does not return. If it fails, _exit leaves at once
            // without running the benchmark's own exit handlers, and 127 reaches the parent as a
            // failure.
            if (pid == 0) {
                ::freopen("/dev/null", "w", stdout);
                ::freopen("/dev/null", "r", stdin);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            // Zero stands for a normal exit with code 0; another exit code or a death by signal
            // makes the status nonzero.
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (status != 0) return state.SkipWithError("bare ffmpeg failed");
        }
}

}  // namespace

// One round is six ffmpeg runs, so a longer minimum time gathers more rounds for the average.
BENCHMARK(BM_SixFramesCaptured)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SixFramesBareFfmpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);
