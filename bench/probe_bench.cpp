// Probing a file of ten streams against running ffprobe alone on it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/made_media.h"
#include "core/ffmpeg/probe.h"
#include "core/process.h"

namespace fs = std::filesystem;

namespace {

// Four timed loops share one generated Matroska file, which media() makes on its first call and
// hands to later callers. One runs probe_json and parse together, one goes through
// probe_with_cancel, one repeats parse alone on JSON fetched once before its loop, and the last
// forks ffprobe directly. Read side by side, they separate the cost of the child process from that
// of the parsing. Each benchmark checks the file's ok flag before its loop and ends with an error
// if the file could not be made.
const fs::path kFfprobe = "/usr/bin/ffprobe";

// One video, six audio and three subtitle streams in a Matroska file in a temporary folder.
cw::bench::MadeMedia& media() {
    static cw::bench::MadeMedia m("cw-probe-bench", "ten.mkv", [](const fs::path& out) {
        const fs::path srt = out.parent_path() / "s.srt";
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=320x240:duration=2"};
        // The i-th tone is 300 + 100 * i Hz, so i = 0 gives 300 and i = 5 gives 800. These are
        // ffmpeg inputs 1 to 6, after the video as input 0.
        for (int i = 0; i < 6; ++i)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 100 * i) + ":duration=2"});
        for (int i = 0; i < 3; ++i) args.insert(args.end(), {"-i", srt.string()});
        // One -map for each of the 1 + 6 + 3 inputs; without them ffmpeg would pick a single
        // stream of each kind. The bound of 10 has to follow the two loops above.
        for (int i = 0; i < 10; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", out.string()});
        return cw::bench::ffmpeg_makes(args);
    });
    return m;
}


void BM_ProbeTenStreams(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media file");
    for (auto _ : state) {
        auto out = cw::ffmpeg::probe::probe_json(kFfprobe, m.file);
        if (!out) return state.SkipWithError("probe failed");
        auto meta = cw::ffmpeg::probe::parse(out.value(), m.file);
        // The counts repeat what media() puts in the file, so a parse that lost a stream is not
        // timed as a good one.
        if (!meta || meta->audio.size() != 6 || meta->subtitles.size() != 3) return state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(meta);
    }
}
// Wall time is used because ffprobe works in a child, whose CPU time is not this thread's.
BENCHMARK(BM_ProbeTenStreams)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProbeWithCancelTenStreams(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media file");
    for (auto _ : state) {
        // The callback answers false, so no cancel is asked for and the figure is that of a full
        // probe. The result is nested: both the outer one and the value in it must hold.
        auto meta = cw::ffmpeg::probe::probe_with_cancel(kFfprobe, m.file, [] { return false; });
        if (!meta || !meta.value()) return state.SkipWithError("probe failed");
    }
}
BENCHMARK(BM_ProbeWithCancelTenStreams)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParseOnlyTenStreams(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media file");
    auto out = cw::ffmpeg::probe::probe_json(kFfprobe, m.file);
    if (!out) return state.SkipWithError("probe failed");
    for (auto _ : state) benchmark::DoNotOptimize(cw::ffmpeg::probe::parse(out.value(), m.file));
}
BENCHMARK(BM_ParseOnlyTenStreams)->Unit(benchmark::kMicrosecond);

// ffprobe with the same arguments, its output to the null device.
void BM_FfprobeAloneTenStreams(benchmark::State& state) {
    auto& m = media();
    if (!m.ok) return state.SkipWithError("could not make the media file");
    std::string path = m.file.string();
    const char* argv[] = {"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                          path.c_str(), nullptr};
    for (auto _ : state) {
        // The child takes the null device as its input and output, then becomes ffprobe. If execv
        // returns, _exit(127) ends the child without running the exit handlers it shares with the
        // benchmark program.
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::execv(kFfprobe.c_str(), const_cast<char**>(argv));
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        // The raw wait status is 0 only for a normal exit with code 0; a failed execv gives 127 <<
        // 8 = 32512.
        if (st != 0) return state.SkipWithError("ffprobe failed");
    }
}
BENCHMARK(BM_FfprobeAloneTenStreams)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
