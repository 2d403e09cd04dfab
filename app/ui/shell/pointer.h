// The pointer as the events a frame took leave it, one change of each kind a frame.
//
// ImGui 1.86 reads the pointer once a frame, and its SDL backend reads the position live from
// the window system. On a busy machine one frame can gather a whole click and the move on to
// the next one: the toolkit then sees one press held from the first place to the second, and
// the second click is lost (a double click, two clicks in one place, becomes one). So a frame
// takes events only up to the first that would undo or follow what the frame has already
// changed; that event and those after it wait for the next frame, and the toolkit is handed the
// pointer as the events taken leave it.
#pragma once

#include <imgui.h>

union SDL_Event;

namespace cw::app::ui::shell {

struct Pointer {
    // Where the events put the pointer; unknown until one came from inside the window, and again
    // once the pointer has left it (the backend's own reading stands then).
    bool placed = false;
    ImVec2 at;
    // The pointer has left the window and not come back: the toolkit is told it is nowhere,
    // unless a button is held (a drag goes on outside the window).
    bool gone = false;
    bool down[3] = {};  // left, right, middle
    // This frame's changes so far.
    unsigned changed = 0;  // a bit for each button pressed or released
    bool wheeled = false;
};

// Whether the event must wait for the next frame: a press or release of a button already changed
// in this frame, a move after a button changed, the wheel after a button or a button after the
// wheel.
bool waits(const Pointer& p, const SDL_Event& e);
// Takes an event of this frame into the pointer's state; other kinds of event are ignored.
void take(Pointer& p, const SDL_Event& e);
// After the backend's new frame: its position and buttons replaced by the events' (unless the
// window has no pointer), and the next frame's count begins.
void hand_over(Pointer& p, ImGuiIO& io);

}  // namespace cw::app::ui::shell
