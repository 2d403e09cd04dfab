#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/kit.h"

#include <algorithm>

#include <utility>
#include <vector>

#include <SDL.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text_input.h"

namespace cw::app::ui::kit {
namespace {

struct State {
    Hooks hooks;
    KeyLog* keys = nullptr;
    KeyLog none;
    std::vector<ImGuiID> order;  // focusable controls of this frame, in drawing order
    std::vector<ImGuiID> modal_order;  // ... of them, those of a modal layer
    std::vector<ImGuiID> stops;        // every focusable control of this frame, kept whole
    int modal_depth = 0;
    bool modal_drawn = false;       // a modal layer was drawn this frame
    bool modal_drawn_last = false;  // ... in the previous frame
    ImGuiID focus = 0;
    ImGuiID shown_focus = 0;     // the focus the controls saw last frame
    int moves = 0;               // Tab presses this frame: + forward, - backward
    std::vector<ImGuiID> dragging, dragging_last;  // controls that sense drags, this frame and the last
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void set_hooks(Hooks hooks) { state().hooks = std::move(hooks); }

void begin_frame(KeyLog* keys) {
    State& s = state();
    records::begin_frame();
    access::begin_frame();
    s.none.clear();
    s.keys = keys;
    s.order.clear();
    s.modal_order.clear();
    s.stops.clear();
    s.modal_depth = 0;
    s.modal_drawn_last = std::exchange(s.modal_drawn, false);
    s.dragging_last = std::exchange(s.dragging, {});
    s.moves = int(s.keys ? s.keys->take(SDLK_TAB, kModNone) : 0);
    s.moves -= int(s.keys ? s.keys->take(SDLK_TAB, kModShift) : 0);
    // A press of the pointer ends keyboard focus; a field that takes focus on a click sets it again.
    if (ImGui::GetCurrentContext() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) s.focus = 0;
}

void end_frame() {
    State& s = state();
    // A modal layer keeps the focus inside.
    if (!s.modal_order.empty()) s.order = s.modal_order;
    const ImGuiID before = s.focus;
    if (s.moves != 0 && !s.order.empty()) {
        int n = int(s.order.size());
        int at = -1;
        for (int i = 0; i < n; ++i)
            if (s.order[i] == s.focus) at = i;
        if (at < 0) at = s.moves > 0 ? -1 : n;
        at = ((at + s.moves) % n + n) % n;
        s.focus = s.order[at];
    }
    // A control that was not drawn this frame cannot keep the focus.
    if (s.focus != 0 && s.moves == 0) {
        bool present = false;
        for (auto id : s.order) present = present || id == s.focus;
        if (!present) s.focus = 0;
    }
    s.shown_focus = before;
    if (s.focus != before) request_repaint(0);
    text_input::end_frame();
    s.keys = nullptr;
}

double now() {
    const State& s = state();
    if (s.hooks.clock) return s.hooks.clock();
    return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
}

void request_repaint(double after_seconds) {
    const State& s = state();
    if (s.hooks.repaint) s.hooks.repaint(after_seconds);
}

KeyLog& keys() {
    State& s = state();
    return s.keys ? *s.keys : s.none;
}

Focus take_part(ImGuiID id, bool enabled) {
    State& s = state();
    if (!enabled) return {};
    s.order.push_back(id);
    s.stops.push_back(id);
    if (s.modal_depth > 0) s.modal_order.push_back(id);
    Focus f;
    f.focused = s.focus == id;
    f.gained = f.focused && s.shown_focus != id;
    if (f.focused) {
        KeyLog& k = keys();
        f.activated = k.take(SDLK_RETURN, kModNone, false) + k.take(SDLK_KP_ENTER, kModNone, false) +
                          k.take(SDLK_SPACE, kModNone, false) >
                      0;
    }
    return f;
}

ImGuiID focused() { return state().focus; }

const std::vector<ImGuiID>& focus_stops() { return state().stops; }

ModalScope::ModalScope() {
    ++state().modal_depth;
    state().modal_drawn = true;
}

void senses_drags(ImGuiID id) { state().dragging.push_back(id); }

bool focused_senses_drags() {
    const State& s = state();
    if (s.focus == 0) return false;
    auto has = [&](const std::vector<ImGuiID>& v) { return std::find(v.begin(), v.end(), s.focus) != v.end(); };
    return has(s.dragging) || has(s.dragging_last);
}

bool modal_open() { return state().modal_drawn || state().modal_drawn_last; }
ModalScope::~ModalScope() { --state().modal_depth; }

std::size_t take_any(std::int32_t keycode) {
    std::size_t n = 0;
    for (auto& e : keys().entries)
        if (e.kind == KeyEntry::Kind::Key && e.key.down && e.key.keycode == keycode && !e.consumed) {
            e.consumed = true;
            ++n;
        }
    return n;
}
void set_focus(ImGuiID id) { state().focus = id; }
void clear_focus() { state().focus = 0; }

bool ui_enabled() { return !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled); }

ImGuiID id_of(std::string_view label) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGuiID seed = w->IDStack.back();
    ImGuiID id = ImHashData(label.data(), label.size(), seed);
    ImGui::KeepAliveID(id);
    return id;
}

}  // namespace cw::app::ui::kit
