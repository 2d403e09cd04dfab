/*
 * Draws a check box with its label as one clickable area and flips the caller's value in place.
 * The node and the area go to interact first; its response then decides the flip, the look and the
 * cursor. The value belongs to the caller and nothing is kept here between frames, so the same id
 * has to be passed each time for the response to fit the control.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/checkbox.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"

namespace cw::app::ui::checkbox {
namespace {

// The tick: two strokes through the box's face.
void tick(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour) {
    // The points are fractions of the face, so the tick scales with it: on a face 20 by 20 it runs
    // from (4.8, 10.4) down to (8.6, 14) and up to (15.2, 6.4).
    const float w = max.x - min.x, h = max.y - min.y;
    const ImVec2 a(min.x + w * 0.24f, min.y + h * 0.52f), b(min.x + w * 0.43f, min.y + h * 0.70f),
        c(min.x + w * 0.76f, min.y + h * 0.32f);
    painter->AddLine(a, b, colour, 2.0f);
    painter->AddLine(b, c, colour, 2.0f);
}

}  // namespace

widgets::Response check_box(std::string_view id, std::string_view label, bool& value, float size,
                            theme::Color colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 label_size = text::measure(font, size, label);
    // The taller of box and label sets the height, and both are centred in it below.
    const float height = std::max(kBox + 4, std::ceil(label_size.y));

    access::Node node{access::Role::CheckBox, std::string(label)};
    // The node is filled before the click is known, so it carries the value from before a flip.
    node.on = value;
    const ImVec2 min = window->DC.CursorPos;
    const widgets::Response r = widgets::interact({.id = kit::id_of(id),
                                                   .min = min,
                                                   .max = min + ImVec2(kBox + kGap + std::ceil(label_size.x), height),
                                                   .node = std::move(node),
                                                   .flips = true});
    // Flipped before painting, so the box shows its new state in the same frame.
    if (r.changed) value = !value;

    const theme::Palette& p = theme::current_palette();
    ImDrawList* painter = window->DrawList;
    const widgets::State s = r.enabled ? widgets::State::of(r) : widgets::kDisabled;
    const ImVec2 bmin(r.min.x, std::round(r.min.y + (height - kBox) * 0.5f)), bmax = bmin + ImVec2(kBox, kBox);
    if (value) {
        const theme::Color bottom = theme::mix(p.accent_pressed, p.accent_hover, std::clamp(s.hover, 0.0f, 1.0f));
        auto face = widgets::raised_control(painter, p, bmin, bmax, 5, p.accent, bottom, p.brand_shade, s);
        // Drawn in the face that raised_control returns, so the tick stays on it.
        tick(painter, face.first, face.second, theme::to_u32(widgets::scale(p.on_accent, s.opacity)));
    } else {
        widgets::well(painter, p, bmin, bmax, 5, widgets::SMALL_INSET);
        if (s.hover > 0) painter->AddRect(bmin, bmax, theme::to_u32(widgets::scale(p.focus, s.hover * 0.6f)), 5, 0, 1);
    }
    const ImVec2 at(bmax.x + kGap, std::round(r.min.y + (height - label_size.y) * 0.5f));
    text::draw(painter, font, size, at, theme::to_u32(widgets::scale(colour, s.opacity)), label);

    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(window, ImRect(r.min, r.max));
    // Only the box gets the ring, although the label can be clicked as well.
    if (r.focused) widgets::ring_around(painter, bmin, bmax, 5);
    if (r.enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return r;
}

}  // namespace cw::app::ui::checkbox
