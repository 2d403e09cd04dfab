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

#include "core/process.h"
#include "core/vision/capture.h"

namespace fs = std::filesystem;
using namespace cw::vision::capture;
using namespace std::chrono_literals;

namespace {

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
const std::vector<Duration> kTimes = {1s, 3s, 5s, 7s, 9s, 11s};

struct Media {
    fs::path dir, hd;
    bool ok = false;
    Media() {
        std::string tmpl = (fs::temp_directory_path() / "cw-capture-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        hd = dir / "hd.mp4";
        auto cmd = cw::process::command(kFfmpeg);
        cmd.arg("-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=12");
        cmd.arg("-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", hd.string());
        auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(120));
        ok = r && r->success;
    }
    ~Media() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Media& media() {
    static Media m;
    return m;
}

void BM_SixFramesCaptured(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media");
    for (auto _ : state)
        for (auto t : kTimes) {
            auto r = capture_with(kFfmpeg, m.hd, t, 768, true, [] { return false; });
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
            auto args = frame_arguments(m.hd, t, 768, true);
            std::vector<char*> argv{const_cast<char*>(kFfmpeg.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::freopen("/dev/null", "w", stdout);
                ::freopen("/dev/null", "r", stdin);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (status != 0) return state.SkipWithError("bare ffmpeg failed");
        }
}

}  // namespace

BENCHMARK(BM_SixFramesCaptured)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SixFramesBareFfmpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0);
