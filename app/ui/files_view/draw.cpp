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

Area area(ImVec2 min, ImVec2 max, ImGuiID id, access::Node node, bool enabled, int button_flags) {
    Area a;
    a.id = id;
    a.min = min;
    a.max = max;
    a.enabled = enabled;
    const ImRect bb(min, max);
    const kit::Focus f = kit::take_part(id, enabled);
    a.focused = f.focused;
    a.gained_focus = f.gained;
    bool pressed = false;
    if (ImGui::ItemAdd(bb, id)) {
        if (enabled) pressed = ImGui::ButtonBehavior(bb, id, &a.hovered, &a.held, button_flags);
        a.pointer_over = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    }
    a.clicked = enabled && (pressed || f.activated);
    node.enabled = enabled;
    node.focused = a.focused;
    access::report(std::move(node));
    records::widget({min, max}, enabled);
    return a;
}

void finish(const Area& a, float ring_radius) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (a.gained_focus) ImGui::ScrollToBringRectIntoView(window, ImRect(a.min, a.max));
    if (a.focused) widgets::ring_around(window->DrawList, a.min, a.max, ring_radius);
    if (a.enabled && a.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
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

float centred_top(ImFont* font, float size, float centre_y) {
    const float h = text::measure(font, size, "M").y;
    return std::round(centre_y - h * 0.5f);
}

}  // namespace cw::app::ui::files_view::draw
