// The player pane under Xvfb on a 1080p25 file: open to first picture shown against a bare
// ffprobe plus a one-picture ffmpeg decode of the same file; the surface's upload of one
// picture against three bare glTexSubImage2D; ten seconds of playback (every picture shown,
// none twice); and how soon a dropped feed's thread ends.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "bench/support/made_media.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/player_view/player_view.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/player/video_pipe.h"
#include "core/process.h"
#include "support/media.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using cw::app::ui::player_view::PlayerStatus;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

cw::bench::MadeMedia& clip() {
    static cw::bench::MadeMedia c("cw-view-bench", "hd25.mp4", [](const fs::path& out) {
        return cw::bench::ffmpeg_makes({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=13", "-c:v",
                                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
    });
    return c;
}

bool have_display() {
    if (cw::test::xvfb_display().empty()) return false;
    setenv("DISPLAY", cw::test::xvfb_display().c_str(), 1);
    return true;
}

bool run(const std::vector<std::string>& program_and_args) {
    auto cmd = cw::process::command(program_and_args.front());
    cmd.arg_list(std::vector<std::string>(program_and_args.begin() + 1, program_and_args.end()));
    cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
    auto child = cw::process::spawn_retrying(cmd);
    if (!child) return false;
    auto st = child->wait();
    return st && *st == 0;
}

// What a mature player does before its first picture: learn the file, decode one picture.
double bare_open() {
    const auto start = Clock::now();
    run({cw::test::ffprobe_path().string(), "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
         clip().file.string()});
    run({cw::test::ffmpeg_path().string(), "-nostdin", "-v", "error", "-i", clip().file.string(), "-frames:v", "1", "-f",
         "rawvideo", "-pix_fmt", "yuv420p", "-y", "/dev/null"});
    return ms(Clock::now() - start);
}

void pane(PlayerView& view) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view.show();
    ImGui::End();
}

// Opens the file `opens` times in one pane: each time from `open` to the end of the frame whose
// drawing holds its first picture. The first open also finds ffmpeg; the others know it.
std::vector<double> pane_opens(int opens) {
    std::vector<double> took;
    PlayerView view;
    video_surface::Cell cell;
    view.surface_cell = &cell;
    Clock::time_point asked;
    cw::test::WindowRun w;
    w.options.inner = {1280, 720};
    w.create = [&](shell::CreationContext& cc) {
        fonts::install(ImGui::GetIO());
        video_surface::install(cell);
        view.waker = cc.waker;
        asked = Clock::now();
        view.open(clip().file, std::nullopt);
    };
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        pane(view);
        kit::end_frame();
        if (view.status().kind == PlayerStatus::Kind::Failed) return f.waker.close();
        if (view.status().kind == PlayerStatus::Kind::Shown && view.picture) {
            took.push_back(ms(Clock::now() - asked));
            if (static_cast<int>(took.size()) >= opens) return f.waker.close();
            asked = Clock::now();
            view.open(clip().file, std::nullopt);
        }
    };
    if (!w.run()) return {};
    return took;
}

void BM_OpenToFirstPicture(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    if (!clip().ok) return state.SkipWithError("no clip");
    double cold = 0, warm = 0, bare = 0;
    int warm_n = 0;
    for (auto _ : state) {
        const auto opens = pane_opens(6);
        if (opens.size() != 6) return state.SkipWithError("the pane showed no picture");
        cold += opens[0];
        for (std::size_t i = 1; i < opens.size(); ++i, ++warm_n) warm += opens[i];
        double b = 0;
        for (int i = 0; i < 5; ++i) b += bare_open();
        bare += b / 5;
        state.SetIterationTime(opens[1] / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pane_first_open_ms"] = cold / n;
    state.counters["pane_open_ms"] = warm / warm_n;
    state.counters["bare_ms"] = bare / n;
    state.counters["ratio"] = (warm / warm_n) / (bare / n);
    state.counters["first_open_ratio"] = (cold / n) / (bare / n);
}

std::shared_ptr<cw::player::frame::Frame> hd_frame(std::uint8_t shade) {
    auto f = std::make_shared<cw::player::frame::Frame>();
    f->width = 1920;
    f->height = 1080;
    f->yuv420p = cw::player::frame::Buffer(1920 * 1080 * 3 / 2);
    std::memset(f->yuv420p.data(), shade, f->yuv420p.size());
    return f;
}

// Inside a GL context: `count` pictures through the surface's upload, and the same bytes
// through three bare texture writes into textures of the same sizes.
std::pair<double, double> uploads(int count) {
    auto made = video_surface::VideoSurface::create(false);
    if (!made) return {-1, -1};
    auto& r = *made->resources();
    const std::array frames{hd_frame(60), hd_frame(200)};
    r.prepare(*video_surface::Picture::of(frames[1]));  // the textures exist before timing
    glFinish();
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) r.prepare(*video_surface::Picture::of(frames[i % 2]));
    glFinish();
    const double surface = ms(Clock::now() - start) / count;

    GLuint t[3];
    glGenTextures(3, t);
    const std::array<std::pair<int, int>, 3> sizes{{{1920, 1080}, {960, 540}, {960, 540}}};
    for (int k = 0; k < 3; ++k) {
        glBindTexture(GL_TEXTURE_2D, t[k]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, sizes[k].first, sizes[k].second, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glFinish();
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* bytes = frames[i % 2]->yuv420p.data();
        const std::size_t offsets[3] = {0, 1920 * 1080, 1920 * 1080 + 960 * 540};
        for (int k = 0; k < 3; ++k) {
            glBindTexture(GL_TEXTURE_2D, t[k]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[k].first, sizes[k].second, GL_RED, GL_UNSIGNED_BYTE,
                            bytes + offsets[k]);
        }
    }
    glFinish();
    const double bare = ms(Clock::now() - start) / count;
    glDeleteTextures(3, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return {surface, bare};
}

void BM_Upload1080p(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    double surface = 0, bare = 0;
    for (auto _ : state) {
        std::pair<double, double> got{-1, -1};
        cw::test::WindowRun w;
        w.create = [&](shell::CreationContext&) { got = uploads(200); };
        w.frame = [](shell::Frame& f) { f.waker.close(); };
        if (!w.run() || got.first < 0) return state.SkipWithError("no GL window");
        surface += got.first;
        bare += got.second;
        state.SetIterationTime(got.first / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["surface_ms"] = surface / n;
    state.counters["bare_ms"] = bare / n;
    state.counters["ratio"] = surface / bare;
}

// Ten seconds of a 1080p25 file playing in the pane (muted, on the monotonic clock): the
// pictures shown from 1 s to 11 s, any picture shown twice, and the pictures skipped.
void BM_TenSecondsAt1080p25(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    if (!clip().ok) return state.SkipWithError("no clip");
    double shown = 0, twice = 0, frames = 0;
    for (auto _ : state) {
        PlayerView view;
        video_surface::Cell cell;
        view.surface_cell = &cell;
        std::vector<std::uint64_t> pts;  // of every new picture, in ms
        std::uint32_t last_count = 0;
        bool playing = false;
        int drawn = 0;
        cw::test::WindowRun w;
        w.options.inner = {1280, 720};
        w.create = [&](shell::CreationContext& cc) {
            fonts::install(ImGui::GetIO());
            video_surface::install(cell);
            view.waker = cc.waker;
            view.open(clip().file, std::nullopt);
        };
        w.frame = [&](shell::Frame& f) {
            kit::begin_frame(&f.keys);
            pane(view);
            kit::end_frame();
            if (view.status().kind == PlayerStatus::Kind::Failed) return f.waker.close();
            if (!playing && view.status().kind == PlayerStatus::Kind::Shown) {
                view.input_command({player_view::Transport::Kind::Play});
                playing = true;
                f.waker.repaint();
                return;
            }
            if (!playing || !view.media) return;
            ++drawn;
            const auto& c = view.media->controller;
            if (view.pictures_shown->load() != last_count && c.player.current) {
                last_count = view.pictures_shown->load();
                pts.push_back(static_cast<std::uint64_t>(cw::player::media_time::nanos_of(c.player.current->pts) / 1'000'000u));
            }
            if (cw::player::media_time::nanos_of(c.player.position()) > 11'100'000'000u) f.waker.close();
        };
        if (!w.run()) return state.SkipWithError("the window did not open");
        std::set<std::uint64_t> seen;
        int in_window = 0, repeated = 0;
        for (auto t : pts) {
            if (!seen.insert(t).second) ++repeated;
            if (t >= 1000 && t < 11000) ++in_window;
        }
        shown += in_window;
        twice += repeated;
        frames += drawn;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pictures_shown"] = shown / n;
    state.counters["pictures_expected"] = 250;
    state.counters["shown_twice"] = twice / n;
    state.counters["frames_drawn"] = frames / n;
}

// Dropping a feed while its thread waits to hand over a picture: the time until the thread
// has let go of everything (its stop flag is looked at every 50 ms at most), against the bare
// picture pipe's own stop (ffmpeg stopped and reaped).
void BM_DroppedFeedEnds(benchmark::State& state) {
    if (!clip().ok) return state.SkipWithError("no clip");
    double total = 0, bare = 0;
    for (auto _ : state) {
        std::optional<player_view::Feed> slot;
        player_view::PanelPipes p;
        p.media = clip().file;
        p.ffmpeg = cw::test::ffmpeg_path();
        p.feed = &slot;
        p.picture_size = std::pair{1920u, 1080u};
        p.surface = nullptr;
        p.restart_video({}, 1);
        if (!slot || !slot->frames.recv_timeout(std::chrono::seconds(30)).ok())
            return state.SkipWithError("no picture");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the next one waits in the place
        std::weak_ptr<player_view::FeedShared> shared = slot->shared;
        const auto start = Clock::now();
        slot.reset();
        while (!shared.expired()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double took = ms(Clock::now() - start);
        total += took;
        state.SetIterationTime(took / 1000);

        // The same pipe dropped bare: the part of it that is ffmpeg's stop and reaping.
        auto pipe = cw::player::video_pipe::VideoPipe::start_in(
            {cw::test::ffmpeg_path(), clip().file, std::nullopt, {}, {25, 1}, 1, 1920, 1080}, false);
        if (!pipe || !pipe->recv_timeout(std::chrono::seconds(30)).ok()) return state.SkipWithError("no bare picture");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto bare_start = Clock::now();
        pipe->shutdown();
        bare += ms(Clock::now() - bare_start);
    }
    state.counters["ended_after_ms"] = total / static_cast<double>(state.iterations());
    state.counters["bare_pipe_drop_ms"] = bare / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_OpenToFirstPicture)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenSecondsAt1080p25)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DroppedFeedEnds)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
