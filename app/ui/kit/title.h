// The heading a view draws at the top of its area, in the "display" family when installed.
#pragma once

#include <string_view>

namespace cw::app::ui {

void view_title(std::string_view key);

// A full-window state that so far shows only its heading: an undecorated window over the
// whole viewport.
void page_title(const char* window_id, std::string_view key);

}  // namespace cw::app::ui
