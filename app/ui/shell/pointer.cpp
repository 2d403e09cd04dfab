#include "app/ui/shell/pointer.h"

#include <SDL.h>

#include <cfloat>

namespace cw::app::ui::shell {

namespace {

// The toolkit's index of an SDL button; -1 for the buttons it does not track.
int index_of(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

}  // namespace

bool waits(const Pointer& p, const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int i = index_of(e.button.button);
        return i >= 0 && ((p.changed & (1u << i)) != 0 || p.wheeled);
    }
    case SDL_MOUSEMOTION: return p.changed != 0 || p.wheeled;
    case SDL_MOUSEWHEEL: return p.changed != 0;
    default: return false;
    }
}

void take(Pointer& p, const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        p.at = ImVec2(float(e.button.x), float(e.button.y));
        p.placed = true;
        p.gone = false;
        const int i = index_of(e.button.button);
        if (i < 0) break;
        p.down[i] = e.type == SDL_MOUSEBUTTONDOWN;
        p.changed |= 1u << i;
        break;
    }
    case SDL_MOUSEMOTION:
        p.at = ImVec2(float(e.motion.x), float(e.motion.y));
        p.placed = true;
        p.gone = false;
        break;
    case SDL_MOUSEWHEEL: p.wheeled = true; break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) p.placed = false, p.gone = true;
        if (e.window.event == SDL_WINDOWEVENT_ENTER) p.gone = false;
        break;
    default: break;
    }
}

void hand_over(Pointer& p, ImGuiIO& io) {
    // The backend leaves the position unknown when the window has neither the pointer nor the
    // keyboard; that stands.
    if (p.placed && io.MousePos.x != -FLT_MAX) io.MousePos = p.at;
    // A window that keeps the keyboard has the backend read a position from the window system
    // after the pointer left, which may still be the last one inside (or lie inside the window's
    // rectangle under another window): every hover would stay.
    if (p.gone && !p.down[0] && !p.down[1] && !p.down[2]) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = p.down[i];
    p.changed = 0;
    p.wheeled = false;
}

}  // namespace cw::app::ui::shell
