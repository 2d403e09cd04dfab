/*
 * Turns SDL's drop events into whole drops, and X11 drag messages into the hover state. Both enter
 * through DropGatherer::event(), which returns whether it took the event. X11 messages update
 * hover, whose last point is copied into a drop when it begins; finish() then queues the drop in
 * whole until take() empties it. The X11 part sees messages only once watch_x11_drags() has
 * enabled them.
 */
#include "app/ui/shell/drops.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <utility>

namespace cw::app::ui::shell {

namespace {

// The drag-and-drop protocol's atoms of one display, interned once.
struct XdndAtoms {
    Display* display = nullptr;
    Atom enter = 0, position = 0, leave = 0, drop = 0, type_list = 0, uri_list = 0;
};

// One static cache serves the whole process and is refilled when another display is passed, so a
// returned reference then shows the new display's atoms. It has no lock.
const XdndAtoms& atoms_of(Display* display) {
    static XdndAtoms atoms;
    if (atoms.display != display) {
        atoms.display = display;
        atoms.enter = XInternAtom(display, "XdndEnter", False);
        atoms.position = XInternAtom(display, "XdndPosition", False);
        atoms.leave = XInternAtom(display, "XdndLeave", False);
        atoms.drop = XInternAtom(display, "XdndDrop", False);
        atoms.type_list = XInternAtom(display, "XdndTypeList", False);
        atoms.uri_list = XInternAtom(display, "text/uri-list", False);
    }
    return atoms;
}

// Whether the drag that entered offers a list of files: among the three types of the message,
// or, when the source offers more, in its type list (at most 256 types are read).
bool offers_files(Display* display, const XClientMessageEvent& m, const XdndAtoms& a) {
    for (int i = 2; i <= 4; ++i)
        if (static_cast<Atom>(m.data.l[i]) == a.uri_list) return true;
    // Bit 0 says that the source offers more than the three types carried in the message; without
    // it there is no list to read.
    if ((m.data.l[1] & 1) == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Window source = static_cast<Window>(m.data.l[0]);
    // The length counts 32-bit units, so 256 means 256 atoms. False leaves the property in place
    // on the source's window.
    if (XGetWindowProperty(display, source, a.type_list, 0, 256, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    bool found = false;
    // Xlib hands format 32 data over as an array of longs, whatever their width, which is why it
    // can be read as Atom.
    if (data && type == XA_ATOM && format == 32) {
        const auto* list = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = list[i] == a.uri_list;
    }
    if (data) XFree(data);
    return found;
}

// The root position of a Position message in the window's points.
std::optional<Spot> window_spot(Display* display, Window window, SDL_Window* sdl_window, long packed) {
    // The x is in the upper 16 bits and the y in the lower: 0x012C00C8 is 300, 200.
    const int root_x = static_cast<int>((static_cast<unsigned long>(packed) >> 16) & 0xffff);
    const int root_y = static_cast<int>(static_cast<unsigned long>(packed) & 0xffff);
    int x = 0, y = 0;
    Window child = 0;
    // Fails when the two windows are on different screens; moved() then ignores the message.
    if (!XTranslateCoordinates(display, DefaultRootWindow(display), window, root_x, root_y, &x, &y, &child))
        return std::nullopt;
    // SDL's window coordinates are the toolkit's points; the drawable may have more pixels.
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    SDL_GL_GetDrawableSize(sdl_window, &pw, &ph);
    // With a window 800 wide and a drawable 1600 wide, x 400 becomes 200. An unknown size leaves
    // the position unscaled.
    const float sx = pw > 0 && w > 0 ? static_cast<float>(w) / static_cast<float>(pw) : 1.0f;
    const float sy = ph > 0 && h > 0 ? static_cast<float>(h) / static_cast<float>(ph) : 1.0f;
    return Spot{static_cast<float>(x) * sx, static_cast<float>(y) * sy};
}

}  // namespace

// Forgets the last drag's point, so that a drop cannot land where an earlier drag was.
void DragHover::entered(bool offers_files) {
    offered = offers_files;
    files_over = false;
    point.reset();
}

void DragHover::moved(std::optional<Spot> at) {
    if (!at) return;
    point = at;
    files_over = offered;
}

// The point stays, because the X11 Drop message comes here before SDL_DROPBEGIN reads it.
void DragHover::left() {
    files_over = false;
    offered = false;
}

void watch_x11_drags() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL leaves this event type off by default. The driver is null until SDL's video is
    // initialised, so call this after that.
    if (driver && std::strcmp(driver, "x11") == 0) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool DropGatherer::event(const SDL_Event& e, SDL_Window* window) {
    switch (e.type) {
    case SDL_DROPBEGIN:
        open_ = true;
        // A begin that arrives while a drop is still open discards the files gathered so far.
        gathering_ = Drop{{}, hover.point};
        return true;
    case SDL_DROPFILE:
        if (e.drop.file) {
            if (!open_) {
                // A file without a begin (an older SDL, another backend) is a drop of its own.
                gathering_ = Drop{{}, hover.point};
                gathering_.files.emplace_back(e.drop.file);
                finish();
            } else if (gathering_.files.size() < kMaxDropFiles) {
                gathering_.files.emplace_back(e.drop.file);
            }
            // Also reached for files past kMaxDropFiles, which are dropped from the list but still
            // have to be freed.
            SDL_free(e.drop.file);
        }
        return true;
    case SDL_DROPTEXT:
        if (e.drop.file) SDL_free(e.drop.file);
        return true;
    case SDL_DROPCOMPLETE:
        // After a file that came without a begin, the drop is already finished and open_ is false.
        if (open_) finish();
        hover.left();
        return true;
    case SDL_SYSWMEVENT: return x11_event(e, window);
    default: return false;
    }
}

void DropGatherer::finish() {
    open_ = false;
    // A drop without files, such as one of text only, is not queued.
    if (!gathering_.files.empty()) whole.push_back(std::move(gathering_));
    gathering_ = Drop{};
}

std::vector<Drop> DropGatherer::take() { return std::exchange(whole, {}); }

bool DropGatherer::x11_event(const SDL_Event& e, SDL_Window* window) {
    const SDL_SysWMmsg* msg = e.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || !window) return false;
    const XEvent& x = msg->msg.x11.event;
    if (x.type != ClientMessage) return false;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the version filled in beforehand and fails without it.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    const XClientMessageEvent& m = x.xclient;
    // Messages to other windows must not change this window's hover state.
    if (m.window != info.info.x11.window) return false;
    const XdndAtoms& a = atoms_of(display);
    if (m.message_type == a.enter) {
        hover.entered(offers_files(display, m, a));
        return true;
    }
    if (m.message_type == a.position) {
        hover.moved(window_spot(display, info.info.x11.window, window, m.data.l[2]));
        return true;
    }
    // A drop ends the hover just as leaving does; its files arrive separately, as SDL events.
    if (m.message_type == a.leave || m.message_type == a.drop) {
        hover.left();
        return true;
    }
    return false;
}

}  // namespace cw::app::ui::shell
