#include "support/x_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "support/xvfb.h"

namespace cw::test {

namespace {

int quiet(Display*, XErrorEvent*) { return 0; }

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / mask);
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> window_pixel(const std::string& window, int x, int y) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(window.c_str(), &end, 0);
    if (!end || *end || id == 0) return std::nullopt;
    Display* d = XOpenDisplay(xvfb_display().c_str());
    if (!d) return std::nullopt;
    auto previous = XSetErrorHandler(quiet);
    std::optional<std::array<std::uint8_t, 3>> out;
    if (XImage* image = XGetImage(d, id, x, y, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long p = XGetPixel(image, 0, 0);
        out = std::array<std::uint8_t, 3>{channel(p, image->red_mask), channel(p, image->green_mask),
                                          channel(p, image->blue_mask)};
        XDestroyImage(image);
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return out;
}

}  // namespace cw::test
