// The two themes of the window.
#pragma once

namespace cw::app::ui {

// Pearl is the light theme, graphite the dark one.
enum class ThemeKind { Pearl, Graphite };

}  // namespace cw::app::ui
