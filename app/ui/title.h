// The heading a view draws at the top of its area, in the "display" family when installed.
#pragma once

#include <string_view>

namespace cw::app::ui {

void view_title(std::string_view key);

}  // namespace cw::app::ui
