// Ten seconds of a 1080p25 clip playing in the program's window under Xvfb (llvmpipe), against a
// bare SDL2 + GL loop showing the same pictures: the same picture pipe at the size the window
// decodes at, 25 a second, drawn by the same video surface as one textured quad in a window of
// the same size. Both are child processes run one after the other in the same run; each counts
// the processor time of its whole process tree (the program or the loop, and its ffmpeg) over
// the same ten seconds, after two seconds of playing. The goal: the window at most 1.3 times
// the loop. The window's frames are counted as it drew them: whole, in part, or not at all.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/player_view/video_surface.h"
#include "bench/support/child_lines.h"
#include "bench/support/made_media.h"
#include "bench/support/program_home.h"
#include "core/player/video_pipe.h"
#include "core/settings.h"
#include "support/media.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

cw::bench::MadeMedia& clip() {
    static cw::bench::MadeMedia c("cw-window-play-bench", "hd25-16s.mp4", [](const fs::path& out) {
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=16", "-c:v",
                                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
    });
    return c;
}

fs::path program() { return fs::path(CLIPWRIGHT_BINARY_DIR) / "app" / "Clipwright"; }

// Processor seconds of a process and every process below it, as /proc has them now: their own
// time and that of the children they reaped.
double tree_seconds(pid_t root) {
    std::map<pid_t, std::pair<pid_t, double>> procs;  // pid: parent, seconds
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 15) continue;
        // After the name: state, ppid, ... utime (11), stime, cutime, cstime.
        const double s = (std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14])) / tick;
        procs[static_cast<pid_t>(std::stol(name))] = {static_cast<pid_t>(std::stol(f[1])), s};
    }
    double total = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        if (auto it = procs.find(p); it != procs.end()) total += it->second.second;
        for (const auto& [pid, v] : procs)
            if (v.first == p && pid != p) todo.push_back(pid);
    }
    return total;
}

using Child = cw::bench::ChildLines;

struct Measured {
    double cpu = 0;  // processor seconds per second of wall time
    std::string end;
    std::string picture;
    std::string frames;  // how the window drew them
};

// Reads "playing-start" and the line ending the count, taking the tree's time at each.
std::optional<Measured> measure(Child& c, bool window) {
    Measured m;
    const auto deadline = Clock::now() + 120s;
    if (window)
        if (auto p = c.line("playing-picture ", deadline)) m.picture = p->substr(16);
    if (!c.line("playing-start", deadline)) return std::nullopt;
    const double cpu0 = tree_seconds(c.pid);
    const auto t0 = Clock::now();
    auto end = c.line("playing-passes", deadline);
    if (!end) return std::nullopt;
    const double cpu1 = tree_seconds(c.pid);
    m.cpu = (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    m.end = *end;
    // The counts follow the passes.
    if (auto more = c.line("pictures-shown", Clock::now() + 5s)) m.end += " " + *more;
    return m;
}

std::optional<Measured> window_run(int w, int h, bool partial) {
    // No sound device in this home: the program plays muted, and what is counted is the pictures.
    auto home = cw::bench::program_home("cw-window-play", static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!home) return std::nullopt;
    auto env = home->env;
    env.emplace_back("CLIPWRIGHT_PERF", "playing:10");
    env.emplace_back("CLIPWRIGHT_WHOLE_FRAMES", partial ? "0" : "1");
    std::optional<Measured> m;
    {
        Child c({program().string(), "--open", clip().file.string()}, env);
        m = measure(c, true);
        // The window closes itself after the count, saying how it drew its frames.
        if (m)
            for (const char* what : {"frames-whole", "frames-partial", "frames-kept"})
                if (auto l = c.line(what, Clock::now() + 10s)) m->frames += " " + *l;
    }
    return m;
}

std::optional<Measured> bare_run(int w, int h, const std::string& picture) {
    Child c({"/proc/self/exe", "--bare-loop", std::to_string(w), std::to_string(h), picture, clip().file.string(),
             cw::test::ffmpeg_path().string()},
            {{"DISPLAY", cw::test::xvfb_display()}});
    // The loop was started from this very program.
    return measure(c, false);
}

void compare(benchmark::State& state, int w, int h) {
    if (cw::test::xvfb_display().empty()) return state.SkipWithError("Xvfb could not start");
    if (!clip().ok) return state.SkipWithError("no clip");
    for (auto _ : state) {
        auto window = window_run(w, h, true);
        if (!window || window->picture.empty()) return state.SkipWithError("the program's window did not play");
        auto whole = window_run(w, h, false);
        auto bare = bare_run(w, h, window->picture);
        if (!bare || !whole) return state.SkipWithError("a run did not play");
        state.counters["window_cpu_pct"] = 100 * window->cpu;
        state.counters["whole_frames_cpu_pct"] = 100 * whole->cpu;
        state.counters["bare_loop_cpu_pct"] = 100 * bare->cpu;
        state.counters["ratio"] = window->cpu / bare->cpu;
        state.counters["ratio_whole_frames"] = whole->cpu / bare->cpu;
        state.SetLabel("picture " + window->picture + "; window: " + window->end + ";" + window->frames +
                       "; whole frames:" + whole->frames + "; bare: " + bare->end);
    }
}

void BM_PlayingAt1093x614(benchmark::State& state) { compare(state, 1093, 614); }
void BM_PlayingAt1600x1000(benchmark::State& state) { compare(state, 1600, 1000); }
void BM_PlayingFullScreen1920x1080(benchmark::State& state) { compare(state, 1920, 1080); }
BENCHMARK(BM_PlayingAt1093x614)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayingAt1600x1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlayingFullScreen1920x1080)->Iterations(1)->Unit(benchmark::kSecond);

// The reference: a window of w x h, the picture pipe at the window's picture size, each picture
// uploaded and drawn centred at that size, 25 a second; the same lines as the program's
// measurement, 2 s after the first picture and 10 s later.
int bare_loop(int w, int h, const std::string& picture, const std::string& file, const std::string& ffmpeg) {
    unsigned pw = 0, ph = 0;
    if (std::sscanf(picture.c_str(), "%ux%u", &pw, &ph) != 2) return 2;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* win = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_OPENGL);
    if (!win) return 1;
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    if (!gl) return 1;
    SDL_GL_SetSwapInterval(1);
    auto surface = cw::app::ui::video_surface::VideoSurface::create(false);
    if (!surface) return 1;
    namespace vr = cw::player::video_request;
    vr::VideoRequest request{ffmpeg, file, std::nullopt, vr::Duration{0, 0}, vr::Rate{25, 1}, 1, pw, ph};
    auto pipe = cw::player::video_pipe::VideoPipe::start_in(request, true);
    if (!pipe) return 1;
    Clock::time_point next{};
    int shown = 0;
    for (;;) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) return 0;
        auto got = pipe->recv_timeout(5s);
        if (!got.ok()) return 3;
        auto p = cw::app::ui::video_surface::Picture::of(std::make_shared<const cw::player::frame::Frame>(std::move(*got.value)));
        if (shown == 0) next = Clock::now();
        std::this_thread::sleep_until(next);
        next += 40ms;
        glViewport(0, 0, w, h);
        glClearColor(0.03f, 0.03f, 0.03f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport((w - static_cast<int>(pw)) / 2, (h - static_cast<int>(ph)) / 2, static_cast<int>(pw), static_cast<int>(ph));
        surface->resources()->prepare(*p);
        surface->resources()->paint();
        SDL_GL_SwapWindow(win);
        ++shown;
        if (shown == 50) {
            std::printf("playing-start\n");
            std::fflush(stdout);
        }
        if (shown == 300) {
            std::printf("playing-passes 250\npictures-shown 250\n");
            std::fflush(stdout);
            break;
        }
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--bare-loop") == 0)
        return bare_loop(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5], argv[6]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
