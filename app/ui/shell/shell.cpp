#include "app/ui/shell/shell.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <cstdlib>

#include "app/ui/shell/damage.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/shell/parts.h"
#include "app/ui/shell/pointer.h"
#include "app/ui/shell/texture.h"

namespace cw::app::ui::shell {

namespace {

DrawCounts g_counts;
std::atomic<bool> g_idle{false};

// Everything run() opened, closed in reverse order whatever way run() leaves.
struct Session {
    bool sdl = false;
    std::shared_ptr<WakerState> waker;
    SDL_Window* window = nullptr;
    Gl gl;
    ImGuiContext* imgui = nullptr;
    bool sdl_backend = false;
    bool gl_backend = false;
    float clear[4] = {};
    bool partial_frames = true;
    Canvas canvas;

    // The hooks' `closing`, called first as the window goes.
    std::function<void()> closing;

    ~Session() {
        if (closing) closing();
        fonts::uninstall();
        if (waker) end_waker(*waker);
        if (gl.context) release_canvas(canvas);
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (sdl_backend) ImGui_ImplSDL2_Shutdown();
        if (imgui) ImGui::DestroyContext(imgui);
        if (gl.context) SDL_GL_DeleteContext(gl.context);
        if (window) SDL_DestroyWindow(window);
        if (sdl) SDL_Quit();
    }
};

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Without a display SDL falls back to drivers that draw nowhere; a window nobody can see would
// run until killed. They are used only when SDL_VIDEODRIVER names them.
Result<void, std::string> check_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return err(sdl_error("no video driver"));
    std::string name = driver;
    if ((name == "offscreen" || name == "dummy") && !SDL_GetHint(SDL_HINT_VIDEODRIVER))
        return err("no display to open the window on (SDL found only its " + name + " video driver)");
    return {};
}

Result<void, std::string> open(const Options& o, Session& s) {
    name_the_program(o.app_id);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return err(sdl_error("SDL could not start"));
    s.sdl = true;
    if (auto d = check_driver(); !d) return d;
    std::copy(std::begin(o.clear), std::end(o.clear), std::begin(s.clear));
    s.partial_frames = o.partial_frames;
    s.waker = make_waker_state();
    if (!s.waker) return err(sdl_error("no SDL event type left"));
    set_gl_attributes();
    int x = o.position ? o.position->x : SDL_WINDOWPOS_UNDEFINED;
    int y = o.position ? o.position->y : SDL_WINDOWPOS_UNDEFINED;
    // Made hidden and shown once it is ready, without waiting for the window manager.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    s.window = SDL_CreateWindow(o.title.c_str(), x, y, o.inner.w, o.inner.h, flags);
    if (!s.window) return err(sdl_error("no window"));
    if (o.minimum.w > 0 && o.minimum.h > 0) SDL_SetWindowMinimumSize(s.window, o.minimum.w, o.minimum.h);
    if (o.icon) set_icon(s.window, *o.icon);
    auto gl = create_gl(s.window);
    if (!gl) return err(gl.error());
    s.gl = std::move(gl.value());

    IMGUI_CHECKVERSION();
    s.imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No imgui.ini or imgui.log: runs that must leave the user's state alone write nothing.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Keys belong to the views (through the key log), not to ImGui's keyboard navigation.
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    if (!ImGui_ImplSDL2_InitForOpenGL(s.window, s.gl.context)) return err(std::string("the ImGui SDL2 backend did not start"));
    s.sdl_backend = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return err(std::string("the ImGui OpenGL3 backend did not start"));
    s.gl_backend = true;
    show_without_waiting(s.window);
    return {};
}

// The loop's state between frames.
struct Loop {
    Loop(Session& session, Hooks& h, Waker w) : s(session), hooks(h), waker(std::move(w)) {}

    Session& s;
    Hooks& hooks;
    Waker waker;
    KeyLog keys;
    Pointer pointer;
    // The event that waits for the next frame (those after it are still in SDL's queue).
    std::optional<SDL_Event> held;
    InputPlugins plugins;
    std::vector<WindowCommand> commands;
    bool running = true;
    bool draw = true;          // the first frame is drawn at once, once the window is on screen
    bool mapped = false;       // the window manager has shown the window
    bool had_input = false;    // the frame being prepared follows input
    int settling = 0;          // frames drawn in a row only because the last had not settled
    bool want_shot = false;
    std::optional<Screenshot> shot;
    DropGatherer drops;
    damage::Record drawn;                   // the last frame's draw data
    const ImFontAtlas* drawn_atlas = nullptr;  // and the glyphs it was drawn with

    void handle(const SDL_Event& e) {
        if (e.type == s.waker->event_type) {
            if (e.user.code == kWakeRepaint) {
                repaint_received(*s.waker);
                draw = true;
            } else if (e.user.code == kWakeClose) {
                running = false;
            }
            return;
        }
        if (e.type == SDL_QUIT) running = false;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SHOWN &&
            e.window.windowID == SDL_GetWindowID(s.window) && !mapped) {
            mapped = true;
            window_mapped(s.window);
        }
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
            e.window.windowID == SDL_GetWindowID(s.window))
            running = false;
        const DragHover before = drops.hover;
        if (drops.event(e, s.window)) {
            // A drag moving over the window or leaving it, or a drop, is worth a frame.
            if (drops.hover != before || !drops.whole.empty()) draw = true;
            return;
        }
        // The window system's other messages are SDL's own business.
        if (e.type == SDL_SYSWMEVENT) return;
        if (!plugins.passes(e)) return;
        keys.record(e);
        ImGui_ImplSDL2_ProcessEvent(&e);
        take(pointer, e);
        draw = true;
        had_input = true;
    }

    // Takes the event into this frame, or holds it back for the next one; false when held.
    bool offer(const SDL_Event& e) {
        if (waits(pointer, e) && plugins.passes(e)) {
            held = e;
            draw = true;
            return false;
        }
        handle(e);
        return true;
    }

    // This frame's events: the one held back from the last frame first, then SDL's queue up to
    // the first that must wait.
    void gather() {
        SDL_Event e;
        while (running) {
            if (held) {
                e = *held;
                held.reset();
            } else if (!SDL_PollEvent(&e)) {
                break;
            }
            if (!offer(e)) break;
        }
    }

    // A dropped file's name waiting at the end is the loop's to free.
    void release_held() {
        if (held && (held->type == SDL_DROPFILE || held->type == SDL_DROPTEXT) && held->drop.file)
            SDL_free(held->drop.file);
        held.reset();
    }

    void wait() {
        std::optional<Clock::duration> until_due;
        if (take_due(*s.waker, Clock::now(), until_due)) {
            draw = true;
            return;
        }
        SDL_Event e;
        int got = 0;
        if (until_due) {
            // Rounded up, so that the timed repaint is due when the wait ends.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until_due).count();
            got = SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        } else {
            g_idle.store(true);
            got = SDL_WaitEvent(&e);
            g_idle.store(false);
        }
        if (got) offer(e);
    }

    void frame(bool after_input) {
        const bool fonts_swapped = fonts::before_frame();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        hand_over(pointer, ImGui::GetIO());
        plugins.input(ImGui::GetIO());
        ImGui::NewFrame();
        WindowInfo info = read_window_info(s.window);
        Frame f{keys, info, waker, Clock::now(), std::move(shot), commands, &plugins, drops.take(), drops.hover};
        shot.reset();
        if (hooks.frame) hooks.frame(f);
        ImGui::Render();
        settle_check();
        ImDrawData* data = ImGui::GetDrawData();
        const texture::Made made = texture::take_made();
        const damage::Damage changed = damage::between(drawn, *data, made.ids);
        damage::keep(drawn, *data);
        const bool fresh_canvas = ensure_canvas(s.canvas, info.drawable);
        const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        long long area = 0;
        for (const damage::Box& b : changed.boxes) area += b.area();
        // Input, a new size or new glyphs redraw everything, and so does a change of most of
        // the window, which one pass draws sooner than several.
        const bool whole = !s.partial_frames || !s.canvas.framebuffer || fresh_canvas || after_input || fonts_swapped ||
                           atlas != drawn_atlas || made.overflow || changed.whole ||
                           2 * area > static_cast<long long>(info.drawable.w) * info.drawable.h;
        drawn_atlas = atlas;
        glBindFramebuffer(GL_FRAMEBUFFER, s.canvas.framebuffer);
        glViewport(0, 0, info.drawable.w, info.drawable.h);
        const float* c = s.clear;
        glClearColor(c[0], c[1], c[2], c[3]);
        bool shown = true;
        if (whole) {
            glDisable(GL_SCISSOR_TEST);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(data);
            ++g_counts.whole;
        } else if (changed.boxes.empty()) {
            shown = false;
            ++g_counts.kept;
        } else {
            for (const damage::Box& b : changed.boxes) {
                glEnable(GL_SCISSOR_TEST);
                glScissor(b.x0, info.drawable.h - b.y1, b.x1 - b.x0, b.y1 - b.y0);
                glClear(GL_COLOR_BUFFER_BIT);
                const auto clips = damage::narrow(*data, b);
                ImGui_ImplOpenGL3_RenderDrawData(data);
                damage::restore(*data, clips);
                g_counts.partial_pixels += b.area();
            }
            glDisable(GL_SCISSOR_TEST);
            ++g_counts.partial;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (want_shot) {
            shot = read_back_buffer(info.drawable, s.canvas.framebuffer);
            want_shot = false;
            draw = true;  // the next frame hands it over
        }
        if (shown) {
            present_canvas(s.canvas);
            SDL_GL_SwapWindow(s.window);
        }
        keys.clear();
        run_commands();
    }

    // What the toolkit shows only a frame late (a popup or tooltip measured hidden first, a
    // scroll request) gets that frame, with no event to ask for it. A few in a row at most, so
    // that a view asking for the same thing every frame cannot keep an idle window drawing.
    static constexpr int kSettleFrames = 4;
    void settle_check() {
        // `draw` already set: the frame after input comes anyway.
        if (!hooks.unsettled || !hooks.unsettled() || draw) {
            settling = 0;
            return;
        }
        if (settling < kSettleFrames) {
            ++settling;
            draw = true;
        }
    }

    void run_commands() {
        for (const WindowCommand& c : commands) {
            if (c.kind == CommandKind::Close) {
                running = false;
            } else if (c.kind == CommandKind::Screenshot) {
                want_shot = true;
                draw = true;
            } else {
                run_command(s.window, c);
            }
        }
        commands.clear();
    }

    // Until the window is on screen no frame is drawn (none would be seen): events and wakes
    // are taken as they come, a close among them, timed repaints wait for the first frame.
    void wait_for_map() {
        SDL_Event e;
        if (SDL_WaitEvent(&e)) offer(e);
    }

    void run() {
        while (running) {
            if (!mapped) wait_for_map();
            else if (!draw) wait();
            gather();
            if (!running) break;
            if (!mapped) continue;
            std::optional<Clock::duration> unused;
            if (take_due(*s.waker, Clock::now(), unused)) draw = true;
            if (!draw) continue;
            draw = false;
            // ImGui answers some input one frame late (a click's effect, a hover after a move):
            // a frame that follows input is followed by one more.
            const bool after_input = had_input;
            if (had_input) draw = true;
            had_input = false;
            frame(after_input);
        }
        release_held();
    }
};

}  // namespace

InputPlugin* InputPlugins::find(std::string_view name) const {
    for (const auto& p : list)
        if (p->name() == name) return p.get();
    return nullptr;
}

bool InputPlugins::passes(const SDL_Event& e) const {
    for (const auto& p : list)
        if (!p->passes(e)) return false;
    return true;
}

void InputPlugins::input(ImGuiIO& io) const {
    for (const auto& p : list) p->input(io);
}

DrawCounts draw_counts() { return g_counts; }

bool idle() { return g_idle.load(); }

void name_the_program(const std::string& app_id) {
    if (app_id.empty()) return;
    SDL_SetHint(SDL_HINT_APP_NAME, app_id.c_str());
    // The window class, which the window system and desktop files know the program by. The
    // program names itself before its threads start; a later call finds the same values in
    // place and writes nothing, so that no other thread ever sees the environment change.
    for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"})
        if (const char* now = std::getenv(name); !now || app_id != now) setenv(name, app_id.c_str(), 1);
}

Result<void, std::string> run(const Options& options, Hooks hooks) {
    g_counts = {};
    Session s;
    s.closing = hooks.closing;
    if (auto opened = open(options, s); !opened) return opened;
    Waker waker{s.waker};
    watch_x11_drags();
    fonts::set_repaint([waker](std::chrono::nanoseconds d) { waker.repaint_after(d); });
    CreationContext cc{s.imgui, s.gl.renderer, s.gl.accelerated, waker};
    if (hooks.create) hooks.create(cc);
    Loop loop{s, hooks, waker};
    loop.run();
    if (hooks.exit) hooks.exit();
    return {};
}

}  // namespace cw::app::ui::shell
