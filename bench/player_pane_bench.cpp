// The player card under Xvfb on a 1080p25 file: a seek from the bar to its picture shown
// against a bare one-picture ffmpeg decode at that time; the window thread's time per frame
// with a three-line cue against none; a comparison from its request to both pictures against two
// bare 640×360 one-picture decodes; and the window thread's time of one comparison seek against
// one panel seek.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/records.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/process.h"
#include "support/media.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using K = player_view::Transport::Kind;
using Duration = cw::player::media_time::Duration;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Owns a temporary directory holding the test media. If the directory or a clip can't be made, ok
// stays false and the benchmarks skip themselves; the destructor removes the directory with what
// was made in it.
struct Files {
    fs::path dir, hd, result;
    bool ok = false;
    Files() {
        std::string tmpl = (fs::temp_directory_path() / "cw-pane-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so tmpl holds the real
        // path afterwards.
        if (!::mkdtemp(tmpl.data())) return;
        dir = tmpl;
        hd = dir / "hd25.mp4";
        result = dir / "cut.mp4";
        try {
            cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=14", "-c:v", "libx264",
                                  "-preset", "veryfast", "-pix_fmt", "yuv420p", hd.string()});
            // The cut starts at second 2 of the source and lasts 8 s, so its time 0 shows the
            // source's second 2. The comparison benchmark passes the same "-ss 2 -t 8" and relies
            // on this match.
            cw::test::run_ffmpeg({"-ss", "2", "-i", hd.string(), "-t", "8", "-c:v", "libx264", "-preset", "veryfast",
                                  "-pix_fmt", "yuv420p", result.string()});
            // A single cue spans all 14 s of the clip, so its three lines are due on every frame,
            // wherever playback stands. The file shares the clip's stem and directory.
            std::ofstream(dir / "hd25.srt") << "1\n00:00:00,000 --> 00:00:14,000\nThe first line of the cue\n"
                                               "a second, rather longer line of it\nand a third\n\n";
            ok = true;
        } catch (const std::exception&) {
        }
    }
    ~Files() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(dir, ec);
    }
};
Files& files() {
    // Made on the first call and kept until the program exits. Each benchmark makes that call
    // before its loop, so the encoding is not timed.
    static Files f;
    return f;
}

bool have_display() {
    if (cw::test::xvfb_display().empty()) return false;
    // Set in this process's own environment, so it has to happen before a window is opened; that
    // is why each benchmark calls this first.
    setenv("DISPLAY", cw::test::xvfb_display().c_str(), 1);
    return true;
}

void run(const std::vector<std::string>& args) {
    auto cmd = cw::process::command(args.front());
    // The first element is the program and the rest are its arguments, so args must not be empty.
    cmd.arg_list(std::vector<std::string>(args.begin() + 1, args.end()));
    cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
    if (auto child = cw::process::spawn_retrying(cmd)) (void)child->wait();
}

double bare_decode(const fs::path& file, double at, const std::string& size) {
    const auto start = Clock::now();
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding from the start. The time
    // returned covers the whole child process, from its start to its exit.
    run({cw::test::ffmpeg_path().string(), "-nostdin", "-v", "error", "-ss", std::to_string(at), "-i", file.string(),
         "-frames:v", "1", "-s", size, "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null"});
    return ms(Clock::now() - start);
}

// The card over a 1280×720 window; `step` after each frame with the time show_with_transport
// took, false to close.
void card(const std::function<void(PlayerView&)>& create,
          const std::function<bool(PlayerView&, shell::Frame&, double took)>& step) {
    // The view and the cell are declared here because the callbacks below hold them by reference
    // for the whole run.
    PlayerView view;
    video_surface::Cell cell;
    cw::test::WindowRun w;
    w.options.inner = {1280, 720};
    w.create = [&](shell::CreationContext& cc) {
        fonts::install(ImGui::GetIO());
        video_surface::install(cell);
        // The surface cell and the waker are put in place before create runs, since create opens a
        // file in the view straight away.
        view.surface_cell = &cell;
        view.waker = cc.waker;
        create(view);
    };
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // Only the card's own call is timed; the window set-up around it and the end of the frame
        // are left out.
        const auto start = Clock::now();
        player_view::show_with_transport(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), view);
        const double took = ms(Clock::now() - start);
        ImGui::End();
        kit::end_frame();
        // A refusal by the view also closes the window, so a file that can't be played ends the
        // run early. The step has already seen that frame by then.
        if (!step(view, f, took) || view.refusal) return f.waker.close();
        // Asks for another frame 2 ms later even without input, because the steps work by polling
        // the view once a frame.
        f.waker.repaint_after(std::chrono::milliseconds(2));
    };
    (void)w.run(std::chrono::seconds(120));
}

// True when media is open, no seek is in progress and a picture with a known time is shown. The
// steps use it to tell that the previous command has settled.
bool stands(const PlayerView& v) {
    return v.media && !cw::player::player::is<cw::player::player::Seeking>(v.media->controller.player.state) &&
           v.shown_picture_time().has_value();
}

void BM_SeekToPicture(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    if (!files().ok) return state.SkipWithError("no clip");
    // The targets jump both forwards and backwards, and no two neighbours are equal. Whole seconds
    // fall exactly on a picture at 25 a second (second 7 is picture 175), so the shown time can be
    // compared for equality.
    const double targets[] = {2, 7, 4, 11, 9, 5};
    double pane = 0, bare = 0;
    int n = 0;
    // Used for the bare decode only if no feed reports its size: 1920×1080 scaled to a height of
    // 700 is about 1244 wide.
    std::string size = "1244x700";
    for (auto _ : state) {
        std::size_t next = 0;
        Clock::time_point asked;
        bool waiting = false;
        card([](PlayerView& v) { v.open(files().hd, std::nullopt); },
             [&](PlayerView& v, shell::Frame&, double) {
                 if (!stands(v)) return true;
                 // Checked once per frame after the card was drawn, so a seek is counted as
                 // finished on the first frame where the wanted picture stands.
                 if (waiting && v.shown_picture_time() == Duration{std::uint64_t(targets[next]), 0}) {
                     pane += ms(Clock::now() - asked);
                     ++n;
                     ++next;
                     waiting = false;
                     // Takes over the size the card really decodes at, so that the bare ffmpeg
                     // runs below produce pictures of the same size.
                     if (v.media->feed) size = std::to_string(v.media->feed->width) + "x" + std::to_string(v.media->feed->height);
                 }
                 // Reached after the last target's picture was counted; returning false closes the
                 // window.
                 if (next >= std::size(targets)) return false;
                 if (!waiting) {
                     // Paused first so that playback can't carry the picture past the target
                     // before it is compared.
                     v.input_command({K::Pause});
                     v.input_command({K::Seek, {std::uint64_t(targets[next]), 0}});
                     asked = Clock::now();
                     waiting = true;
                 }
                 return true;
             });
        for (double t : targets) bare += bare_decode(files().hd, t, size);
    }
    state.counters["pane_seek_ms"] = pane / std::max(n, 1);
    // The bare total holds one decode per target and iteration: 2 iterations with 6 targets make
    // 12.
    state.counters["bare_ms"] = bare / (state.iterations() * std::size(targets));
    state.counters["ratio"] = state.counters["pane_seek_ms"] / state.counters["bare_ms"];
}

void BM_FrameTimeWithCue(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    if (!files().ok) return state.SkipWithError("no clip");
    // Opens a fresh window for each case and returns the mean time of 150 frames, so the two cases
    // differ only in the subtitle choice.
    auto measure = [](bool cue) {
        double total = 0;
        int frames = 0;
        bool chosen = false;
        card([](PlayerView& v) { v.open(files().hd, std::nullopt); },
             [&](PlayerView& v, shell::Frame&, double took) {
                 if (!v.media || v.status().kind != player_view::PlayerStatus::Kind::Shown) return true;
                 // The choice and the start of playback are sent once, and the frame that sends
                 // them is not counted.
                 if (!chosen) {
                     v.input_command({K::Subtitle, {}, 0, cue ? std::optional<std::size_t>(0) : std::nullopt});
                     v.input_command({K::Play});
                     chosen = true;
                     return true;
                 }
                 const auto& t = v.media->tracks;
                 // Frames drawn before the subtitle is selected and its text has loaded are
                 // skipped, as they would pull the cue's mean towards the plain one.
                 if (cue && !(t.selected_subtitle && t.texts[0])) return true;
                 total += took;
                 // The 150th counted frame makes this false and closes the window.
                 return ++frames < 150;
             });
        return total / std::max(frames, 1);
    };
    double with = 0, without = 0;
    for (auto _ : state) {
        without += measure(false);
        with += measure(true);
    }
    const double n = double(state.iterations());
    state.counters["frame_ms_no_cue"] = without / n;
    state.counters["frame_ms_cue"] = with / n;
    state.counters["ratio"] = with / without;
}

void BM_CompareOpen(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    if (!files().ok) return state.SkipWithError("no clip");
    double open = 0, bare = 0, seek_cmp = 0, seek_panel = 0;
    int opens = 0, cmp_seeks = 0, panel_seeks = 0;
    std::optional<std::string> refused;  // the comparison's refusal, which ends the run
    for (auto _ : state) {
        // The step is a small state machine: phases 0 and 1 alternate through five panel seeks,
        // phase 2 waits for the comparison's pictures and phase 3 sends five comparison seeks. The
        // value of sought counts the seeks of the current kind.
        int phase = 0, sought = 0;
        Clock::time_point asked;
        card([](PlayerView& v) { v.open(files().hd, std::nullopt); },
             [&](PlayerView& v, shell::Frame&, double took) {
                 switch (phase) {
                     case 0:  // panel seeks: the frame that applies the queued seek
                         if (!stands(v)) return true;
                         // On the first visit nothing has been sought yet, so there is nothing to
                         // add. Later visits book the seek sent before: sought runs from 0 to 5,
                         // and the visit with 5 adds the fifth time and goes on to the comparison.
                         if (sought > 0) {
                             seek_panel += took;
                             ++panel_seeks;
                         }
                         if (sought < 5) {
                             v.input_command({K::Pause});
                             // Goes to seconds 2, 3, 4, 5 and 6 in turn, so each seek has a new
                             // target.
                             v.input_command({K::Seek, {std::uint64_t(2 + sought), 0}});
                             ++sought;
                             phase = 1;
                             return true;
                         }
                         // Taken before the call, so the time spent inside compare belongs to the
                         // opening time.
                         asked = Clock::now();
                         refused = v.compare(files().result, "-ss 2 -t 8");
                         // Only the window can be closed from here; the benchmark itself is
                         // skipped after card returns.
                         if (refused) return false;
                         phase = 2;
                         return true;
                     // Lets one frame pass after the seek was sent, so that phase 0 doesn't test
                     // the view again on the very next frame.
                     case 1: phase = 0; return true;
                     case 2: {
                         int both = 0;
                         for (const auto& t : records::textures()) both += t.name == "compare-0" || t.name == "compare-1";
                         // Both recorded names and both textures must be there, so one finished
                         // side alone doesn't end the timing.
                         if (!v.comparison || both < 2 || !v.comparison->textures[0] || !v.comparison->textures[1]) return true;
                         open += ms(Clock::now() - asked);
                         ++opens;
                         phase = 3;
                         // Phase 3 uses the same counter, which still holds 5 from the panel seeks
                         // and would end that phase at once.
                         sought = 0;
                         return true;
                     }
                     case 3: {  // comparison seeks: the call itself, on the window's thread
                         if (sought >= 5) return false;
                         // One seek is sent per frame, to seconds 1 to 5, all within the 8 s cut.
                         // The loop doesn't wait for the pictures.
                         const auto start = Clock::now();
                         v.input_command({K::Seek, {std::uint64_t(1 + sought), 0}});
                         seek_cmp += ms(Clock::now() - start);
                         ++cmp_seeks;
                         ++sought;
                         return true;
                     }
                 }
                 return false;
             });
        if (refused) return state.SkipWithError(("the comparison was refused: " + *refused).c_str());
        const auto start = Clock::now();
        // The two decodes run one after the other, and their times are added. Second 2 of the
        // source and time 0 of the cut show the same moment.
        bare_decode(files().hd, 2, "640x360");
        bare_decode(files().result, 0, "640x360");
        bare += ms(Clock::now() - start);
    }
    state.counters["compare_open_ms"] = open / std::max(opens, 1);
    state.counters["bare_two_ms"] = bare / double(state.iterations());
    state.counters["open_ratio"] = state.counters["compare_open_ms"] / state.counters["bare_two_ms"];
    state.counters["compare_seek_ms"] = seek_cmp / std::max(cmp_seeks, 1);
    state.counters["panel_seek_frame_ms"] = seek_panel / std::max(panel_seeks, 1);
    // Sets the time of one comparison seek command against the time of one whole card frame from
    // the panel seeks.
    state.counters["seek_ratio"] = state.counters["compare_seek_ms"] / state.counters["panel_seek_frame_ms"];
}

}  // namespace

// Two iterations open two windows with six seeks each, so the mean rests on 12 seeks.
BENCHMARK(BM_SeekToPicture)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTimeWithCue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareOpen)->Iterations(2)->Unit(benchmark::kMillisecond);
