/*
 * Proves that a window has redrawn by dragging a file over it and polling its picture: first until
 * the veil shows, then, once the drag has left, until it is gone. The first step to fail puts its
 * reason in `why` and ends the check.
 */
#include "support/drawn_after.h"

#include "support/wait.h"
#include "support/x_pixels.h"
#include "support/xdnd_source.h"

namespace cw::test {

bool veiled(const Png& p) {
    const std::uint8_t* c = p.at(p.width / 2, 12);
    // Third byte against first, by more than 60: 20 and 81 pass, 20 and 80 do not, and equal bytes
    // as in grey never do.
    return int(c[2]) > int(c[0]) + 60;
}

bool drawn_after_now(const XWindow& window, std::chrono::seconds deadline, std::string* why) {
    auto shows = [&](bool veil) {
        return wait_until(
            [&] {
                auto picture = window_picture(window.id);
                return picture && veiled(*picture) == veil;
            },
            deadline, std::chrono::milliseconds(20));
    };
    auto failed = [&](const std::string& what) {
        if (why) *why = what;
        return false;
    };
    // Nothing is dropped: the file need not exist.
    XdndSource source(window.id, {file_uri("/nonexistent/held.mp4")}, window.width / 4, window.height / 4);
    if (!source.started()) return failed("the drag source did not start");
    if (!source.hovering(deadline)) return failed("the window never answered the drag: " + source.output());
    if (!shows(true)) return failed("the window never showed its veil");
    if (!source.leave(deadline)) return failed("the drag did not leave: " + source.output());
    if (!shows(false)) return failed("the veil stayed after the drag left");
    return true;
}

}  // namespace cw::test
