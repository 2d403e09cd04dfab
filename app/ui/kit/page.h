// A full-window page (the settings, the first-run page, the command log): its own window over
// the whole viewport, which takes every click no control takes (an invisible button under the
// controls would take their hover instead), with the theme's ground painted first.
#pragma once

#include <string_view>

#include <imgui.h>

namespace cw::app::ui::page {

struct Page {
    ImVec2 origin, size;  // the viewport's work area
    ImDrawList* draw = nullptr;
};

// Begins the page's window under `id`; the caller ends it with ImGui::End().
Page begin(const char* id);

// The page's scroll body at `at`: a column `width` wide with a 10-point scroll bar beside it,
// `height` high, its rows `gap` apart. End it with end_body().
void begin_body(const char* id, ImVec2 at, float width, float height, float gap);
void end_body();

// A section heading of a page: 20 high over the available width, the title in the strong face
// at 15.
void section(std::string_view title);

}  // namespace cw::app::ui::page
