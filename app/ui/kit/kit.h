// The interface kit: what every view draws with (widgets, fields, text, theme, focus, dialogs),
// in this folder. This header is its per-frame context: the clock that animations read
// (injectable, so tests and scripted runs step time exactly), repaint requests, this frame's key
// log and our own keyboard focus order. Dear ImGui's keyboard navigation stays off; keys reach
// widgets only through the key log.
#pragma once

#include <functional>
#include <vector>

#include <imgui.h>

#include "app/ui/shell/key_log.h"

namespace cw::app::ui::kit {

// Seconds on a monotonic clock.
using Clock = std::function<double()>;
// Asks for a frame after `seconds` (0: the next frame).
using Repaint = std::function<void(double seconds)>;

struct Hooks {
    Clock clock;      // empty: ImGui::GetTime()
    Repaint repaint;  // empty: nothing is asked
};

// Installs the hooks for the frames to come (the window does it once; tests with a fake clock).
void set_hooks(Hooks hooks);

// At the start of every frame, after ImGui::NewFrame: empties the paint and accessibility
// records and takes this frame's keys. `keys` may be null (no keyboard this frame).
void begin_frame(KeyLog* keys);
// At the end of every frame, before ImGui::Render: moves the keyboard focus on Tab.
void end_frame();

double now();
void request_repaint(double after_seconds = 0);
// This frame's key log; an empty one when the frame has none.
KeyLog& keys();

// Keyboard focus, our own: focusable controls take part in drawing order every frame.
struct Focus {
    bool focused = false;    // the control has the keyboard focus
    bool gained = false;     // ... and got it this frame
    bool activated = false;  // Enter or Space pressed on it: a click made from the keyboard
};
// A focusable control with this id was drawn; gives its focus state.
Focus take_part(ImGuiID id, bool enabled = true);
ImGuiID focused();
// The controls that took part in the focus order so far this frame (and, after end_frame, in the
// whole frame, modal layer or not), in drawing order.
const std::vector<ImGuiID>& focus_stops();
// While one lives, the controls drawn take part in a modal layer: once any control took part
// in one this frame, Tab moves only among the modal's controls and nothing else keeps the focus.
struct ModalScope {
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};
// A control that senses drags (a slider, a splitter) says so each frame; the shortcuts leave
// the arrows to it while it has the focus.
void senses_drags(ImGuiID id);
// Whether the focused control sensed drags this frame or the last.
bool focused_senses_drags();
// Whether a modal layer is open: one was drawn in the previous frame or so far in this one. Views
// that act on keys before anything is drawn ask it.
bool modal_open();
// Presses of a key with any modifiers, repeats included, not yet consumed; consumes them.
std::size_t take_any(std::int32_t keycode);
void set_focus(ImGuiID id);
void clear_focus();
// Whether the controls drawn now are enabled: not inside an ImGui::BeginDisabled block.
bool ui_enabled();

// The id of `label`'s bytes under the current window's id stack. Unlike ImGui::GetID, "##" and
// "###" in the text mean nothing.
ImGuiID id_of(std::string_view label);

}  // namespace cw::app::ui::kit
