/*
 * Copies pixels of a window back from the X server, over a connection opened and closed within
 * each call. Both public functions go through read_image, which fetches a rectangle as an XImage
 * and lends it to a callback; rgb turns its raw pixel values into 8-bit channels by the image's
 * colour masks. The result stays empty unless the callback ran.
 */
#include "support/x_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_message.h"
#include "support/xvfb.h"

namespace cw::test {

namespace {

// Xlib's default handler ends the process on an error; with this one a bad window or rectangle
// just leaves XGetImage returning null.
int quiet(Display*, XErrorEvent*) { return 0; }

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    // The shifted mask is now the channel's largest value, so this scales to 0..255: for mask
    // 0xf800 it is 31, and a field of 16 gives 131.
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / mask);
}

// Reads the rectangle of the window (the whole window when w is 0) and hands it to `use`.
template <class F>
void read_image(const std::string& window, int x, int y, unsigned w, unsigned h, F&& use) {
    const unsigned long id = window_id(window);
    if (id == 0) return;
    Display* d = XOpenDisplay(xvfb_display().c_str());
    if (!d) return;
    auto previous = XSetErrorHandler(quiet);
    XWindowAttributes a{};
    if (w == 0 && XGetWindowAttributes(d, id, &a)) {
        w = static_cast<unsigned>(a.width);
        h = static_cast<unsigned>(a.height);
    }
    if (w > 0 && h > 0)
        if (XImage* image = XGetImage(d, id, x, y, w, h, AllPlanes, ZPixmap)) {
            use(*image);
            XDestroyImage(image);
        }
    // Errors still on their way must arrive before the previous handler is back.
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
}

std::array<std::uint8_t, 3> rgb(XImage& image, int x, int y) {
    const unsigned long p = XGetPixel(&image, x, y);
    return {channel(p, image.red_mask), channel(p, image.green_mask), channel(p, image.blue_mask)};
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> window_pixel(const std::string& window, int x, int y) {
    std::optional<std::array<std::uint8_t, 3>> out;
    read_image(window, x, y, 1, 1, [&](XImage& image) { out = rgb(image, 0, 0); });
    return out;
}

std::optional<Png> window_picture(const std::string& window) {
    std::optional<Png> out;
    read_image(window, 0, 0, 0, 0, [&](XImage& image) {
        Png p;
        p.width = image.width;
        p.height = image.height;
        p.rgba.reserve(static_cast<std::size_t>(p.width) * p.height * 4);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const auto c = rgb(image, x, y);
                p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
            }
        out = std::move(p);
    });
    return out;
}

}  // namespace cw::test
