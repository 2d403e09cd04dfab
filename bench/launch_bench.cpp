// Launch to the first picture: the program started with a generated 1080p file to open, under
// the benchmarks' Xvfb, until it says it has drawn the video's first picture ("first-picture",
// then it closes), against ffprobe on the file followed by a bare first-picture decode, one after
// the other, in the same run. Both are timed from the start of their first process. The goal: the
// program at most 1.3 times the reference on a two-hour film. Two files: a two-hour one (a 30 s
// clip of moving pictures, then still ones, joined to 240 parts by stream copy: a film's index, so
// that the probe and the first decode read as much as they would in one) and a ten-minute one (the
// moving clip joined 20 times), where the window's own start weighs more. Each is measured three
// ways: a first launch ever (a fresh home each run), a launch again (one home for every run, after
// one launch that is not counted, so that the graphics driver's shader cache in it is warm, as it
// is on the user's machine from the second launch on), and a first launch with only that shader
// cache of an earlier launch (a fresh home each run, the cache copied in), which splits what a
// first launch costs into the driver's first compile of the window's shaders and the program's own
// first-launch work.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/child_lines.h"
#include "bench/support/made_media.h"
#include "bench/support/program_home.h"
#include "core/settings.h"
#include "support/media.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// 30 s parts: the moving one first, then still ones, to two hours; or the moving one ten minutes.
constexpr int kFilmParts = 240, kShortParts = 20;

// A 30 s part of the pictures of `source` (a source and its first options, up to the size's) and a
// tone, every part encoded alike, so that they join by stream copy.
bool part(const std::string& source, const fs::path& out) {
    return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", source + "size=1920x1080:rate=25:duration=30", "-f", "lavfi",
                                    "-i", "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "ultrafast",
                                    "-crf", "30", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
}

bool moving_part(const fs::path& out) { return part("testsrc2=", out); }
bool still_part(const fs::path& out) { return part("color=c=gray:", out); }

cw::bench::MadeMedia& film() {
    static cw::bench::MadeMedia m("cw-launch-bench", "film.mp4", [](const fs::path& out) {
        const fs::path moving = out.parent_path() / "moving.mp4", still = out.parent_path() / "still.mp4";
        if (!moving_part(moving) || !still_part(still)) return false;
        std::vector<fs::path> parts(kFilmParts, still);
        parts.front() = moving;
        return cw::bench::joined_by_copy(parts, out);
    });
    return m;
}

cw::bench::MadeMedia& short_clip() {
    static cw::bench::MadeMedia m("cw-launch-bench", "joined.mp4", [](const fs::path& out) {
        const fs::path moving = out.parent_path() / "moving.mp4";
        return moving_part(moving) && cw::bench::joined_by_copy(moving, kShortParts, out);
    });
    return m;
}

fs::path program() { return fs::path(CLIPWRIGHT_BINARY_DIR) / "app" / "Clipwright"; }

// Runs a program with its standard output read: the seconds from its start to the first line
// starting with `prefix` (that line into `seen`, when asked), or, with no prefix, to its
// successful end (none: neither came within two minutes).
std::optional<double> until_line(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::string>>& env, const std::string& prefix,
                                 std::string* seen = nullptr) {
    const auto t0 = Clock::now();
    cw::bench::ChildLines child(argv, env);
    if (child.pid < 0) return std::nullopt;
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    if (!prefix.empty()) {
        auto line = child.line(prefix, t0 + 120s);
        if (!line) return std::nullopt;
        const double at = seconds();
        if (seen) *seen = *line;
        child.wait();  // the program closes its window after the line
        return at;
    }
    child.line("\x01", t0 + 120s);  // reads to the end of its output
    const auto status = child.wait();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return seconds();
}

// Mesa's on-disk shader cache, in the home's XDG_CACHE_HOME.
fs::path shader_cache(const cw::bench::ProgramHome& home) { return home.dir / ".cache" / "mesa_shader_cache"; }

// The seconds this clock saw from the exec to the line; `reported`, the program's own figure.
std::optional<double> program_run(const cw::bench::ProgramHome& home, const fs::path& clip,
                                  double* reported = nullptr) {
    auto env = home.env;
    env.emplace_back("CLIPWRIGHT_PERF", "first-picture");
    std::string line;
    auto at = until_line({program().string(), "--open", clip.string()}, env, "first-picture", &line);
    if (at && reported) *reported = std::strtod(line.c_str() + std::string_view("first-picture ").size(), nullptr) / 1000;
    return at;
}

// ffprobe as the open runs it, then one picture decoded, each to its end.
std::optional<double> reference_run(const fs::path& clip) {
    const fs::path ffmpeg = cw::test::ffmpeg_path(), ffprobe = ffmpeg.parent_path() / "ffprobe";
    const auto t0 = Clock::now();
    if (!until_line({ffprobe.string(), "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                     clip.string()}, {}, ""))
        return std::nullopt;
    if (!until_line({ffmpeg.string(), "-nostdin", "-v", "error", "-ss", "0", "-i", clip.string(), "-an",
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", "/dev/null"}, {}, ""))
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_LaunchToFirstPicture(benchmark::State& state) {
    if (cw::test::xvfb_display().empty()) return state.SkipWithError("Xvfb could not start");
    const cw::bench::MadeMedia& media = state.range(0) == 0 ? film() : short_clip();
    if (!media.ok) return state.SkipWithError("no clip");
    const fs::path& clip = media.file;
    const bool again = state.range(1) == 1, warm_driver = state.range(1) == 2;
    std::optional<cw::bench::ProgramHome> kept =
        again || warm_driver ? cw::bench::program_home("cw-launch-again", 1280, 800) : std::nullopt;
    if (kept && !program_run(*kept, clip)) return state.SkipWithError("the uncounted first launch failed");
    if (warm_driver && !fs::is_directory(shader_cache(*kept))) return state.SkipWithError("no shader cache was kept");
    double program = 0, reference = 0, reported = 0;
    for (auto _ : state) {
        std::optional<cw::bench::ProgramHome> fresh =
            again ? std::nullopt : cw::bench::program_home("cw-launch", 1280, 800);
        const auto& home = again ? kept : fresh;
        if (!home) return state.SkipWithError("no home");
        if (warm_driver) {
            std::error_code ec;
            fs::create_directories(shader_cache(*home).parent_path(), ec);
            if (!ec) fs::copy(shader_cache(*kept), shader_cache(*home), fs::copy_options::recursive, ec);
            if (ec) return state.SkipWithError("the shader cache could not be copied");
        }
        double said = 0;
        auto window = program_run(*home, clip, &said);
        auto bare = reference_run(clip);
        if (!window || !bare) return state.SkipWithError("a run did not reach its picture");
        program += *window;
        reported += said;
        reference += *bare;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["program_s"] = program / runs;
    state.counters["reference_s"] = reference / runs;
    // What the program says, counted from its own start: close below program_s when it counts
    // what the outside clock sees.
    state.counters["reported_s"] = reported / runs;
    state.counters["ratio"] = program / reference;
}

}  // namespace

// clip: 0 the two-hour film, 1 the ten-minute clip; launch: 0 a first launch, 1 a launch again,
// 2 a first launch with the shader cache of an earlier one.
BENCHMARK(BM_LaunchToFirstPicture)
    ->ArgNames({"clip", "launch"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
