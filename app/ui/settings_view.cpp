#include "app/ui/settings_view.h"

#include "app/ui/title.h"

namespace cw::app::ui::settings_view {

void SettingsView::show() { page_title("settings", "Settings.Title"); }

}  // namespace cw::app::ui::settings_view
