// The main screen of the pass: the update banner across the top, the main window below the
// banner's strip, then the drop veil while files are dragged over the window; the pages its
// settings button and "Log" link open, and the full-screen command the shortcuts asked for. The toast is drawn later in the pass, above them.
#include <imgui.h>

#include "app/application/app.h"
#include "app/platform/desktop.h"
#include "app/ui/main_view/drop.h"
#include "app/ui/main_view/update_banner.h"

namespace cw::app {

namespace shell = ui::shell;

void App::show_main(shell::Frame& frame) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 min = vp->WorkPos;
    const ImVec2 max(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y);
    const ui::ThemeKind kind = theme_kind();

    const float band = ui::update_banner::height(banner, vp->WorkSize.x);
    const auto outcome = ui::update_banner::draw(banner, settings, kind, min, vp->WorkSize.x,
                                                 [](const std::string& address) { platform::open(address); });
    if (outcome.settings_changed) send_settings();

    ui::main_view::Window window{frame.waker, vp->WorkSize.y, frame.window.full_screen, {}};
    window.drag.hovering = frame.drag.files_over;
    if (frame.drag.point) window.drag.at = ImVec2(frame.drag.point->x, frame.drag.point->y);
    for (const shell::Drop& d : frame.drops)
        for (const std::string& f : d.files) window.drag.dropped.emplace_back(f);
    const ImVec2 below(min.x, std::min(min.y + band, max.y));
    const ui::main_view::Layout l = ui::main_view::show(below, max, *main, kind, window);

    const bool folded = ui::main_view::folded(main->fold, vp->WorkSize.y);
    const ImVec2 pointer = window.drag.at.value_or(ImGui::GetIO().MousePos);
    if (ui::drop::veil_wanted(window.drag.hovering, folded, pointer, l.browser.min, l.browser.max))
        ui::drop::veil(min, max, kind);

    // The header's settings button and the footer's "Log" link.
    if (std::exchange(main->settings_requested, false)) open_settings_at(ui::settings_view::Tab::General);
    if (std::exchange(main->log_requested, false) && log) {
        log->open = true;
        frame.waker.repaint();
    }

    if (auto on = std::exchange(main->full_screen_request, std::nullopt))
        frame.push({shell::CommandKind::FullScreen, {}, {}, *on});
}

}  // namespace cw::app
