// Whether a frame has settled: several things the toolkit is asked for in one frame take effect
// only in the next (a popup, tooltip or new window is measured hidden for its first frame; a
// scroll request applies when its window next begins). The window draws only on events, so the
// shell asks this after every frame and draws one more while it says no.
#pragma once

namespace cw::app::ui::settle {

// After the frame (ImGui::Render or EndFrame), the toolkit's context current: true when the next
// frame would show something this one did not: a popup opened but not begun yet, a window that
// was begun hidden while it measures itself, or a window whose scroll request would move it.
bool pending();

}  // namespace cw::app::ui::settle
