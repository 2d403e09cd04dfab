/*
 * Gives the file list its shared drawing pieces: accessibility nodes, hover texts, single lines
 * placed on whole points, and the choice of columns for a given width.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/files_view/draw.h"

#include <cmath>

#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"

namespace cw::app::ui::files_view::draw {

access::Node node(access::Role role, std::string label) {
    access::Node n;
    n.role = role;
    n.label = std::move(label);
    return n;
}

void tooltip(std::string_view text_) {
    records::LayerScope layer(records::Layer::Foreground);
    ImGui::BeginTooltip();
    text::label(text::shown(text_));
    ImGui::EndTooltip();
}

void line(ImDrawList* painter, ImFont* font, float size, ImVec2 pos, theme::Color colour, std::string_view text_) {
    text::draw(painter, font, size, ImVec2(std::round(pos.x), std::round(pos.y)), u32(colour), text_);
}

// Centres on the height of "M" rather than of the actual text, so different texts of one size
// share a top.
float centred_top(ImFont* font, float size, float centre_y) {
    const float h = text::measure(font, size, "M").y;
    return std::round(centre_y - h * 0.5f);
}

// Both columns need 80 + 8 + 84 + 132 + 100 = 404 points. From 272 up to that only Size stays, and
// below 272 the name runs to the row's right end.
Columns columns(float width) {
    constexpr float kNameLeast = 100, kModifiedWidth = 132, kSizeWidth = 84;
    Columns c;
    if (width - kNameLeft - kColumnGap - kSizeWidth - kModifiedWidth >= kNameLeast) return c;
    c.modified = false;
    c.name_right = kSizeWidth;
    c.size_right = kColumnGap;
    if (width - kNameLeft - kColumnGap - kSizeWidth >= kNameLeast) return c;
    c.size = false;
    c.name_right = 0;
    return c;
}

}  // namespace cw::app::ui::files_view::draw
