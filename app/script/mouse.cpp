/*
 * Replaces the window's pointer input with a queue of scripted events. passes() holds real pointer
 * events back, and input() applies the oldest queued event and then writes the script's pointer
 * over the frame's.
 */
#include "app/script/mouse.h"

#include <SDL.h>

#include <memory>

namespace cw::app::script {

Mouse& Mouse::of(ui::shell::InputPlugins& plugins) {
    // Only this file adds a plug-in of this name, so the one found is a Mouse.
    if (auto* found = plugins.find(kName)) return static_cast<Mouse&>(*found);
    // The list holds pointers, so the returned reference stays valid when the list grows.
    plugins.list.push_back(std::make_unique<Mouse>());
    return static_cast<Mouse&>(*plugins.list.back());
}

bool Mouse::passes(const SDL_Event& e) const {
    switch (e.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_MULTIGESTURE:
    case SDL_DOLLARGESTURE:
    case SDL_DOLLARRECORD: return false;
    case SDL_WINDOWEVENT:
        return e.window.event != SDL_WINDOWEVENT_ENTER && e.window.event != SDL_WINDOWEVENT_LEAVE;
    default: return true;
    }
}

void Mouse::input(ImGuiIO& io) {
    if (!queue_.empty()) {
        PointerEvent e = queue_.front();
        queue_.pop_front();
        switch (e.kind) {
        case PointerEvent::Kind::Moved: pos_ = e.at; break;
        case PointerEvent::Kind::Pressed:
            pos_ = e.at;
            down_ = true;
            break;
        case PointerEvent::Kind::Released:
            pos_ = e.at;
            down_ = false;
            break;
        case PointerEvent::Kind::Gone:
            // -FLT_MAX is ImGui's mark for having no mouse position.
            pos_ = ImVec2(-FLT_MAX, -FLT_MAX);
            down_ = false;
            break;
        }
    }
    // Written even when the queue is empty, so a pressed button stays down until its Released or
    // Gone event.
    io.MousePos = pos_;
    for (bool& b : io.MouseDown) b = false;
    io.MouseDown[0] = down_;
    io.MouseWheel = 0;
    io.MouseWheelH = 0;
}

}  // namespace cw::app::script
