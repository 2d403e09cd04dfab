// The shell's pieces, shared by its files only.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/ui/shell/shell.h"

namespace cw::app::ui::shell {

using Clock = std::chrono::steady_clock;

// What a Waker reaches: the SDL user event type, and the earliest timed repaint asked for.
// `alive` is cleared, under the lock, before SDL shuts down, so no event is pushed after that.
struct WakerState {
    std::mutex mutex;
    bool alive = true;
    std::uint32_t event_type = 0;
    std::optional<Clock::time_point> due;
    bool repaint_queued = false;  // one repaint event in the queue at most
};

enum WakeCode : std::int32_t { kWakeRepaint = 1, kWakeTimer = 2, kWakeClose = 3 };

// Registers the user event type; nullptr when SDL has none left.
std::shared_ptr<WakerState> make_waker_state();
// Every later Waker call does nothing.
void end_waker(WakerState& state);
// The loop has taken the repaint event out of the queue.
void repaint_received(WakerState& state);
// Takes the timed repaint when it is due; otherwise tells how long to wait for it (none: forever).
bool take_due(WakerState& state, Clock::time_point now, std::optional<Clock::duration>& wait);

// The GL 3.3 core context of the window.
struct Gl {
    SDL_GLContext context = nullptr;
    std::string renderer;
    std::optional<bool> accelerated;
};
// Sets the context attributes; call before the window is created.
void set_gl_attributes();
Result<Gl, std::string> create_gl(SDL_Window* window);
// What `framebuffer` holds (0: the back buffer, after Render and before the swap): top row
// first, RGBA.
Screenshot read_back_buffer(Size drawable, unsigned framebuffer = 0);

// The offscreen framebuffer the window's frames are drawn into and kept in between, so that a
// frame can redraw only what changed; each drawn frame is then copied to the window whole.
struct Canvas {
    unsigned framebuffer = 0, colour = 0;  // GL names; 0 while there is none
    Size size;
    bool broken = false;  // the driver refused it: frames are drawn straight into the window
};
// Makes the canvas for the drawable's size unless it has it; true when it was (re)made, and so
// holds nothing yet.
bool ensure_canvas(Canvas& canvas, Size drawable);
void release_canvas(Canvas& canvas);
// Copies the canvas into the window's back buffer.
void present_canvas(const Canvas& canvas);

WindowInfo read_window_info(SDL_Window* window);
void set_icon(SDL_Window* window, const Icon& icon);
// Runs one command; Close and Screenshot are the loop's and ignored here.
void run_command(SDL_Window* window, const WindowCommand& command);
// Maps a window made hidden without waiting for the window manager to grant it.
void show_without_waiting(SDL_Window* window);
// The window is on the screen (SDL's shown event).
void window_mapped(SDL_Window* window);

}  // namespace cw::app::ui::shell
