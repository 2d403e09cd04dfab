// The window shell under Xvfb: the first frame against a bare SDL2 + ImGui + GL window with the
// same fonts (the ratio is the figure to watch), the CPU an idle window takes, and 500 new CJK
// glyphs added while the window draws (the time until their atlas is in, built off the window
// thread, and the longest frame meanwhile).
#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/window_hooks.h"
#include "app/ui/shell/shell.h"
#include "core/utf8.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction: 1,500 microseconds give 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Until the end of the first frame's drawing, as the shell's frame hook sees it.
double shell_first_frame() {
    shell::Options o;
    o.title = "bench";
    o.app_id = "ClipwrightBench";
    // The clock starts before the hooks are attached and the shell runs, so opening the window and
    // installing the fonts are part of the figure. `drawn` stays at the clock's epoch until the
    // frame hook sets it.
    Clock::time_point start = Clock::now(), drawn{};
    shell::Hooks h;
    window_hooks::attach(h);
    h.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    h.frame = [&](shell::Frame& f) {
        ImGui::Begin("first");
        ImGui::TextUnformatted("Clipwright");
        ImGui::End();
        // Taken once the widgets are submitted, before the hook returns to the shell. The bare
        // window stops its clock at the same point, and the two must stay alike for the ratio to
        // mean anything.
        drawn = Clock::now();
        // Without this the shell would go on waiting for events and run() would not return after
        // the first frame.
        f.waker.close();
    };
    if (!shell::run(o, h)) return -1;
    return ms(drawn - start);
}

// The same window the plain way: SDL, a GL 3.3 context, ImGui and the five fonts in their
// families with Latin, built in place.
double bare_first_frame() {
    Clock::time_point start = Clock::now();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return -1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window* win = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1093, 614,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    SDL_GL_MakeCurrent(win, gl);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(win, gl);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // Pairs of first and last code point, both included, ended by a zero. ImGui keeps the pointer
    // and reads it when the atlas is built, so the array must outlive the loop below; static sees
    // to that.
    static const ImWchar ranges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0xFFFD, 0xFFFD, 0};
    // Has to be set before the atlas is built, which happens when the OpenGL backend starts its
    // first frame.
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    fonts::Definitions d = fonts::definitions();
    for (const fonts::FamilyDefinition& fam : d.families) {
        // The first font of a family opens a new ImFont and the later ones are merged into it, so
        // a family naming three fonts gives one ImFont with the glyphs of all three. The order of
        // the names decides which font wins for a shared glyph.
        bool merge = false;
        for (std::string_view name : fam.fonts)
            for (const fonts::Font& font : d.fonts) {
                if (font.name != name) continue;
                ImFontConfig cfg;
                // The bytes belong to the definitions, not to the atlas, which would otherwise
                // free them when the context is destroyed.
                cfg.FontDataOwnedByAtlas = false;
                cfg.FontNo = font.collection_index;
                cfg.MergeMode = merge;
                merge = true;
                io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(font.bytes.data()),
                                               static_cast<int>(font.bytes.size()), fam.size, &cfg, ranges);
            }
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
    // Both backends go before ImGui::NewFrame, which needs the font atlas built and the display
    // size and time step filled in.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::Begin("first");
    ImGui::TextUnformatted("Clipwright");
    ImGui::End();
    // Rendering and the swap below still happen, but outside the measured time, as in the shell's
    // figure.
    Clock::time_point drawn = Clock::now();
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(win, &w, &h);
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(win);
    // The order matters: the renderer frees its GL objects while the GL context is still current,
    // and both backends shut down before the ImGui context that holds their state. SDL_Quit makes
    // the next pass pay for SDL_Init again.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return ms(drawn - start);
}

// Must come before a window is opened, as SDL reads DISPLAY when it connects to the X server.
bool have_display() {
    if (cw::test::xvfb_display().empty()) return false;
    setenv("DISPLAY", cw::test::xvfb_display().c_str(), 1);
    return true;
}

void BM_FirstFrameAgainstBareWindow(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    double shell_total = 0, bare_total = 0;
    for (auto _ : state) {
        // The two alternate within a pass, so a slow spell of the machine tends to touch both.
        // Either gives -1 when its window could not be opened.
        double s = shell_first_frame(), b = bare_first_frame();
        if (s < 0 || b < 0) return state.SkipWithError("a window did not open");
        shell_total += s;
        bare_total += b;
        // The library wants seconds. Only the shell's time becomes the benchmark's time; the bare
        // window appears in the counters alone.
        state.SetIterationTime(s / 1000);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["shell_ms"] = shell_total / n;
    state.counters["bare_ms"] = bare_total / n;
    // A ratio of totals over the same passes: 300 ms against 200 ms gives 1.5.
    state.counters["ratio"] = shell_total / bare_total;
}

// User and system time of all the process's threads together, so work done off the window thread
// counts too: 2 s and 500,000 microseconds give 2.5.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An idle window over state.range(0) seconds after 2 s of settling: its process's CPU time as a
// percentage of one core, and the frames drawn meanwhile (the goal: none, under 0.5 %).
void BM_IdleCpu(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    const auto idle = std::chrono::seconds(state.range(0));
    double percent = 0, frames = 0;
    for (auto _ : state) {
        // Raised on the window thread and read on the timer thread, hence atomic.
        std::atomic<int> count{0};
        std::thread timer;
        double cpu = 0;
        int at_start = 0;
        shell::Options o;
        o.title = "idle";
        shell::Hooks h;
        window_hooks::attach(h);
        h.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
        h.frame = [&](shell::Frame& f) {
            ImGui::Begin("idle");
            ImGui::TextUnformatted("Nothing happens here.");
            ImGui::End();
            // Only the first frame starts the timer, so settling is counted from a window that is
            // already drawing. The waker is copied into the thread because the frame is only
            // borrowed for this call.
            if (count++ == 0)
                timer = std::thread([&, waker = f.waker] {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    // Frames drawn while settling are taken off again below, so the count covers
                    // the idle stretch alone.
                    at_start = count;
                    double before = cpu_seconds();
                    std::this_thread::sleep_for(idle);
                    cpu = cpu_seconds() - before;
                    frames = count - at_start;
                    waker.close();
                });
        };
        if (!shell::run(o, h)) return state.SkipWithError("the window did not open");
        // The join comes before `cpu` is read: the timer thread writes it without a lock, and the
        // join is what makes the value visible here.
        timer.join();
        // 0.05 s of CPU time over 10 s comes to 0.5 %.
        percent = 100.0 * cpu / static_cast<double>(idle.count());
    }
    state.counters["cpu_percent"] = percent;
    state.counters["frames"] = frames;
}

// 500 CJK ideographs not seen before, asked for in one frame: the time until the atlas holding
// them is in, and the longest frame the window drew meanwhile.
void BM_FiveHundredNewGlyphs(benchmark::State& state) {
    if (!have_display()) return state.SkipWithError("Xvfb could not start");
    double longest = 0;
    for (auto _ : state) {
        std::string text;
        // Code points 0x6000 to 0x61F3, appended in rising order, so the last one asked for is
        // 0x6000 + 499.
        for (char32_t cp = 0x6000; cp < 0x6000 + 500; ++cp) cw::utf8::append(text, cp);
        Clock::time_point asked{}, frame_start{};
        double took = 0;
        int n = 0;
        shell::Hooks h;
        window_hooks::attach(h);
        h.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
        h.frame = [&](shell::Frame& f) {
            Clock::time_point now = Clock::now();
            // A frame's length is the time from its start to the next one's. The first call has no
            // earlier start, and the stretch from the first to the second is left out, so
            // measuring begins at the third call. `longest` lives outside the loop and is the
            // worst over all passes.
            if (n > 1) longest = std::max(longest, ms(now - frame_start));
            frame_start = now;
            if (n++ == 0) {
                asked = Clock::now();
                // Asked for once, after the clock has been read, so the cost of the request itself
                // is in the time.
                fonts::note_text(text);
            }
            ImGui::Begin("glyphs");
            ImGui::TextWrapped("%s", text.c_str());
            ImGui::End();
            ImFont* font = fonts::family(fonts::Family::Proportional);
            // The plain lookup would hand back the fallback glyph; this one gives null until the
            // real glyph is there. The last of the 500 stands for the whole set.
            if (font->FindGlyphNoFallback(static_cast<ImWchar>(0x6000 + 499))) {
                took = ms(Clock::now() - asked);
                f.waker.close();
            } else {
                // Keeps frames coming while the atlas is awaited; an idle window would neither
                // look for the glyph again nor have frames to measure.
                f.waker.repaint_after(std::chrono::milliseconds(1));
            }
        };
        if (!shell::run({}, h)) return state.SkipWithError("the window did not open");
        state.SetIterationTime(took / 1000);
    }
    state.counters["longest_frame_ms"] = longest;
}

// Manual time makes the library use what SetIterationTime was given instead of timing the whole
// loop body, which here includes the bare window and the teardown.
BENCHMARK(BM_FirstFrameAgainstBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
// A single pass, since it already lasts the 2 s of settling plus the 10 s given as argument.
BENCHMARK(BM_IdleCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FiveHundredNewGlyphs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
