// Files dropped on the window and files dragged over it. SDL hands a drop of several files as
// one event per file between a begin and a complete event, which may arrive over several
// frames; the gatherer keeps them until the drop is whole, so the frame only ever sees whole
// drops. SDL2 tells nothing of a drag before the drop, nor where a drop lands: on X11 the
// drag-and-drop protocol's own messages (Enter, Position, Leave, Drop) tell whether files are
// over the window and where the pointer was last.
#pragma once

#include <optional>
#include <string>
#include <vector>

union SDL_Event;
struct SDL_Window;

namespace cw::app::ui::shell {

// A place in the window, in points (the toolkit's coordinates).
struct Spot {
    float x = 0, y = 0;
    bool operator==(const Spot&) const = default;
};

// What the window knows of a drag in progress.
// A drag counts as over the window from its first position on: between its Enter and that
// position nobody knows where it is, and a frame drawn then would take the mouse's last place
// (or none) for it, veiling the window for a moment over the browser that takes drops.
struct DragHover {
    bool files_over = false;    // a drag offering files is over the window (X11 only)
    std::optional<Spot> point;  // the drag's last position over the window, kept after the drop
    bool offered = false;       // the drag that entered offers files; not over until placed

    void entered(bool offers_files);
    void moved(std::optional<Spot> at);
    void left();
    bool operator==(const DragHover&) const = default;
};

// One whole drop: the files in the order SDL gave them (its texts, not checked yet) and the
// drag's last position when one is known.
struct Drop {
    std::vector<std::string> files;
    std::optional<Spot> point;
};

// A drop of more files than this keeps the first ones only.
inline constexpr std::size_t kMaxDropFiles = 4096;

struct DropGatherer {
    DragHover hover;
    std::vector<Drop> whole;  // complete drops not handed to a frame yet

    // Takes a drop event (begin, file, text, complete) or an X11 drag message; false for
    // every other event. Frees the text SDL allocated for a file or text event.
    bool event(const SDL_Event& e, SDL_Window* window);
    // The whole drops since the last call.
    std::vector<Drop> take();

private:
    bool open_ = false;  // between a begin and its complete
    Drop gathering_;
    void finish();
    bool x11_event(const SDL_Event& e, SDL_Window* window);
};

// Lets SDL hand the X11 messages the drag watcher reads to the window's event loop.
void watch_x11_drags();

}  // namespace cw::app::ui::shell
