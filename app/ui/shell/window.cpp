#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "app/ui/shell/parts.h"

namespace cw::app::ui::shell {

namespace {

std::vector<Monitor> read_monitors() {
    std::vector<Monitor> out;
    int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        Monitor m;
        if (const char* name = SDL_GetDisplayName(i)) m.name = name;
        SDL_Rect r{};
        if (SDL_GetDisplayBounds(i, &r) == 0) {
            m.position = {r.x, r.y};
            m.size = {r.w, r.h};
        }
        if (SDL_GetDisplayUsableBounds(i, &r) == 0) {
            m.usable_position = {r.x, r.y};
            m.usable = {r.w, r.h};
        }
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0) m.refresh_hz = static_cast<float>(mode.refresh_rate);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

WindowInfo read_window_info(SDL_Window* window) {
    WindowInfo info;
    SDL_GetWindowSize(window, &info.inner.w, &info.inner.h);
    SDL_GL_GetDrawableSize(window, &info.drawable.w, &info.drawable.h);
    int x = 0, y = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // Without a window manager the borders are unknown (0): the outer rectangle is the inner one.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    info.outer_position = {x - left, y - top};
    info.outer = {info.inner.w + left + right, info.inner.h + top + bottom};
    Uint32 flags = SDL_GetWindowFlags(window);
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    info.minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
    info.maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    info.full_screen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    info.shown = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    info.monitor = SDL_GetWindowDisplayIndex(window);
    info.monitors = read_monitors();
    return info;
}

void set_icon(SDL_Window* window, const Icon& icon) {
    if (icon.w <= 0 || icon.h <= 0) return;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.w) * static_cast<std::size_t>(icon.h) * 4) return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.w, icon.h,
                                                        32, icon.w * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
}

namespace {

std::optional<SDL_SysWMinfo> x11_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return info;
}

// Whether a window manager has announced itself on the root window, through a window that
// still exists.
bool managed(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success)
        return false;
    const bool named = data && type == XA_WINDOW && format == 32 && count == 1;
    Window wm = named ? *reinterpret_cast<Window*>(data) : None;
    if (data) XFree(data);
    if (wm == None) return false;
    // The root's property outlives a manager that ended: its window must still be there.
    XWindowAttributes attributes;
    auto* before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool alive = XGetWindowAttributes(display, wm, &attributes) != 0;
    XSync(display, False);
    XSetErrorHandler(before);
    return alive;
}

}  // namespace

void show_without_waiting(SDL_Window* window) {
    // SDL's own show waits for the X server's word that the window is mapped, without end: under
    // a window manager that is slow to grant the map, or never does, the program would hang
    // before its first frame, deaf to a request to close. Asked here, the map comes as an event.
    if (auto x = x11_of(window)) {
        XMapRaised(x->info.x11.display, x->info.x11.window);
        XFlush(x->info.x11.display);
        return;
    }
    SDL_ShowWindow(window);
}

void window_mapped(SDL_Window* window) {
    // Without a window manager nobody gives the new window the keyboard.
    if (auto x = x11_of(window); x && !managed(x->info.x11.display)) SDL_SetWindowInputFocus(window);
}

void run_command(SDL_Window* window, const WindowCommand& c) {
    switch (c.kind) {
        case CommandKind::Show: SDL_ShowWindow(window); break;
        case CommandKind::Restore: SDL_RestoreWindow(window); break;
        case CommandKind::Focus: SDL_RaiseWindow(window); break;
        case CommandKind::Attention: SDL_FlashWindow(window, SDL_FLASH_UNTIL_FOCUSED); break;
        case CommandKind::InnerSize:
            if (c.size.w > 0 && c.size.h > 0) SDL_SetWindowSize(window, c.size.w, c.size.h);
            break;
        case CommandKind::OuterPosition: {
            // SDL places the inner area; the frame's borders go above and left of it.
            int top = 0, left = 0;
            if (SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
            SDL_SetWindowPosition(window, c.position.x + left, c.position.y + top);
            break;
        }
        case CommandKind::FullScreen:
            SDL_SetWindowFullscreen(window, c.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            break;
        case CommandKind::Close:
        case CommandKind::Screenshot: break;
    }
}

}  // namespace cw::app::ui::shell
