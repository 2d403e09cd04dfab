// A video surface cell for the player's tests: filled once per test program in a real GL
// window under Xvfb, which is closed again. The picture feed and the pane only ask whether
// the cell holds a surface, so planar pictures flow as in the program; drawing through it
// needs a window of its own.
#pragma once

#include "app/ui/player_view/video_surface.h"
#include "tests/app/ui/shell/window_run.h"

namespace cw::test {

inline app::ui::video_surface::Cell& cell_with_surface() {
    static app::ui::video_surface::Cell cell;
    if (!cell.get()) {
        WindowRun run;
        run.create = [](app::ui::shell::CreationContext&) { app::ui::video_surface::install(cell); };
        run.frame = [](app::ui::shell::Frame& f) { f.waker.close(); };
        (void)run.run();
    }
    return cell;
}

}  // namespace cw::test
