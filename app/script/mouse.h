// The scripted run's pointer, "script-mouse": an input plug-in of the window that, from the
// frame it is made on, stands in for the window's own pointer, so that the user's mouse cannot
// disturb a run. Real pointer events never reach the toolkit's backend; after the backend has
// written the frame's input, the pointer's place, buttons and wheel are overwritten with the
// script's own pointer, which takes at most one queued event a frame.
#pragma once

#include <cfloat>
#include <deque>
#include <string_view>

#include <imgui.h>

#include "app/ui/shell/shell.h"

namespace cw::app::script {

struct PointerEvent {
    enum class Kind { Moved, Pressed, Released, Gone };
    Kind kind = Kind::Gone;
    ImVec2 at{0, 0};  // Moved, Pressed, Released (the primary button)
    bool operator==(const PointerEvent& o) const { return kind == o.kind && at.x == o.at.x && at.y == o.at.y; }
};

class Mouse final : public ui::shell::InputPlugin {
public:
    static constexpr std::string_view kName = "script-mouse";

    // The window's plug-in, made (with an empty queue) and added when it has none.
    static Mouse& of(ui::shell::InputPlugins& plugins);

    std::string_view name() const override { return kName; }
    // Pointer motion, buttons, the wheel, touches and the pointer entering or leaving stay out.
    bool passes(const SDL_Event& event) const override;
    // The oldest queued event, if any, moves the script's pointer; then the frame's pointer
    // input becomes the script's pointer.
    void input(ImGuiIO& io) override;

    void push(PointerEvent e) { queue_.push_back(e); }
    const std::deque<PointerEvent>& queued() const { return queue_; }

private:
    std::deque<PointerEvent> queue_;
    ImVec2 pos_{-FLT_MAX, -FLT_MAX};
    bool down_ = false;
};

}  // namespace cw::app::script
