// What the browser's panel, list and rows share when they draw: clickable areas at a given place,
// hover texts, one-line texts and the list's columns.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::files_view::draw {

inline ImU32 u32(theme::Color c) { return theme::to_u32(c); }

// An accessibility node of that role and label.
access::Node node(access::Role role, std::string label);

// A hover text: outside text made visible, never a format.
void tooltip(std::string_view text);

// One line of text at `pos` (its top left), recorded as drawn. The text is drawn as given: the
// caller makes outside text visible first (text::shown).
void line(ImDrawList* painter, ImFont* font, float size, ImVec2 pos, theme::Color colour, std::string_view text);
// The top of a one-line text of that size centred on `centre_y`.
float centred_top(ImFont* font, float size, float centre_y);

// Where a row's name starts, after its picture box; the room a column keeps before the next.
inline constexpr float kNameLeft = 80, kColumnGap = 8;

// The list's columns in a row `width` points wide: the name, then Size and Modified at the right
// while the name keeps 100 points of its own; a narrower list gives up Modified first, then
// Size. Offsets are from the row's right end.
struct Columns {
    bool size = true, modified = true;
    float name_right = 216;  // where the name's column ends (the sort cells' Name)
    float size_right = 140;  // where the size text ends
    float modified_left = 124;  // where the date text starts, kColumnGap into its sort cell
};
Columns columns(float width);

}  // namespace cw::app::ui::files_view::draw
