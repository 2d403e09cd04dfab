// The window shell (this folder: the window, its loop and input, fonts, textures): one SDL2
// window with a GL 3.3 core context and Dear ImGui, and the loop that draws a frame only when an
// event arrives or a repaint is due (an idle window draws nothing).
// Other threads wake it through a Waker; the application changes the window through commands run
// between frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/shell/key_log.h"
#include "app/ui/shell/drops.h"
#include "core/result.h"

struct ImGuiContext;
struct ImGuiIO;
union SDL_Event;

namespace cw::app::ui::shell {

struct WakerState;

// Wakes the window from any thread. Copyable; every call is a no-op once the shell has ended.
struct Waker {
    std::shared_ptr<WakerState> state;

    void repaint() const;
    void repaint_after(std::chrono::nanoseconds delay) const;
    void close() const;
};

struct Point {
    int x = 0, y = 0;
};
struct Size {
    int w = 0, h = 0;
};

struct Monitor {
    std::string name;
    Point position;
    Size size;        // pixels
    Size usable;      // without panels and docks
    Point usable_position;
    float refresh_hz = 0;  // 0 when unknown
};

struct WindowInfo {
    Size inner;             // the drawable area, in window coordinates
    Size drawable;          // the GL drawable, in pixels
    Point outer_position;   // of the frame the window manager drew, when it reports one
    Size outer;             // the inner size with that frame's borders
    bool focused = false;
    bool minimised = false;
    bool maximised = false;
    bool full_screen = false;  // as the window's flags say now, whoever changed it
    bool shown = false;
    int monitor = -1;       // index into `monitors` of the window's display, -1 when unknown
    std::vector<Monitor> monitors;
};

enum class CommandKind { Close, Show, Restore, Focus, Attention, InnerSize, OuterPosition, Screenshot, FullScreen };

struct WindowCommand {
    CommandKind kind = CommandKind::Show;
    Size size;            // InnerSize
    Point position;       // OuterPosition
    bool on = false;      // FullScreen: enter (the desktop's size) or leave
};

// The picture a Screenshot command asked for: the back buffer of the frame drawn after it, top row
// first, RGBA.
struct Screenshot {
    Size size;
    std::vector<std::uint8_t> rgba;
};

struct Icon {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;  // w * h * 4 bytes
};

struct Options {
    std::string title;
    std::string app_id;   // SDL_HINT_APP_NAME and the X11/Wayland window class
    Size inner{1093, 614};
    Size minimum{0, 0};
    // The frame's top-left corner: X window managers put the frame there (north-west gravity),
    // so it matches the outer position the window information reads back.
    std::optional<Point> position;
    std::optional<Icon> icon;
    // What shows where nothing is drawn: red, green, blue, alpha (straight, 0 to 1).
    float clear[4] = {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f};
    // False: every frame is drawn whole, for comparisons with the frames drawn in part.
    bool partial_frames = true;
};

// How the window's frames were drawn since it opened. A frame is drawn whole when it follows
// input, the size or the fonts changed, or its draw data cannot be matched with the last one's;
// otherwise only the boxes its draw data changed are drawn again (a playing video's picture and
// what lies over it), and nothing at all when it changed none.
struct DrawCounts {
    std::uint64_t whole = 0;
    std::uint64_t partial = 0;
    std::uint64_t kept = 0;  // nothing changed: nothing drawn, nothing shown anew
    long long partial_pixels = 0;  // drawn by the partial frames, all passes added up
};
// The counts of the window open now or last (its thread only).
DrawCounts draw_counts();

// Whether the loop of the window open now waits with no time to wake at, so that only an event
// (input, the window system's, a waker's) can end the wait: a window with nothing to draw. For
// any thread, so that a test can see the window at rest instead of waiting for a while.
bool idle();

struct CreationContext {
    ImGuiContext* imgui = nullptr;
    std::string gl_renderer;              // GL_RENDERER as the driver gave it
    std::optional<bool> accelerated;      // GLX_MESA_query_renderer's answer, when the driver has it
    Waker waker;
};

// An input plug-in: it sees the window's events before the toolkit's backend does, and each
// frame's input after the backend has written it and before the frame runs.
struct InputPlugin {
    virtual ~InputPlugin() = default;
    virtual std::string_view name() const = 0;
    // False: the backend never sees the event (nor does the frame count it as input).
    virtual bool passes(const SDL_Event& event) const = 0;
    virtual void input(ImGuiIO& io) = 0;
};

// The plug-ins of one window, in the order they were added.
struct InputPlugins {
    std::vector<std::unique_ptr<InputPlugin>> list;

    InputPlugin* find(std::string_view name) const;
    bool passes(const SDL_Event& event) const;
    void input(ImGuiIO& io) const;
};

struct Frame {
    KeyLog& keys;
    const WindowInfo& window;
    Waker waker;
    std::chrono::steady_clock::time_point now;
    // The Screenshot command's picture, in the frame after the one that pushed it.
    std::optional<Screenshot> screenshot;
    // Window commands, run in order after this frame is shown.
    std::vector<WindowCommand>& commands;
    // The window's input plug-ins (none in frames made without a window).
    InputPlugins* plugins = nullptr;
    // The whole drops since the last frame, and what the window knows of a drag over it.
    std::vector<Drop> drops{};
    DragHover drag{};
    void push(WindowCommand command) { commands.push_back(command); }
};

struct Hooks {
    std::function<void(CreationContext&)> create;  // once, after GL and ImGui exist
    std::function<void(Frame&)> frame;             // every drawn frame, between NewFrame and Render
    std::function<void()> exit;                    // once, after the loop, GL and ImGui still alive
    // After each frame, the toolkit's context current: whether the next frame would show
    // something this one did not (a popup measured hidden, a scroll request); the loop then
    // draws one more, a few in a row at most. The kit answers it (kit/window_hooks.h).
    std::function<bool()> unsettled;
    // First as the window goes, also when it failed to open: what must not outlive it wiped.
    std::function<void()> closing;
};

// Opens the window, runs the loop until it closes, and tears everything down. An error text when
// the window cannot open.
Result<void, std::string> run(const Options& options, Hooks hooks);

// Names the program for the window system: the application name SDL reports and the window class
// of its X11 and Wayland windows. The class goes through the process's environment, which a thread
// that starts programs reads as it copies it: so a program calls this before its first such
// thread, and run(), which calls it again with the same name, then writes nothing.
void name_the_program(const std::string& app_id);

}  // namespace cw::app::ui::shell
