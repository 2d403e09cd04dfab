// Apart from the tests: Xlib's macros (None, Bool, Status) clash with GoogleTest's names.
#include <SDL.h>
#include <SDL_syswm.h>

namespace cw::test {

unsigned long x11_window() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

}  // namespace cw::test
