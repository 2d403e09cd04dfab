// Buttons, chips, toggles and icon buttons.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::widgets {
namespace {

using theme::Color;

constexpr float kLabelSize = 13;
constexpr float kSegmentSize = 14;
constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kBlack{0, 0, 0, 255};

float label_width(std::string_view label, float size) {
    return text::measure(fonts::font_of(fonts::Family::Strong), size, label).x;
}

// A disabled control never reaches State::of, so it neither advances an animation nor asks for
// repaints; hover and press read as zero and the caller may choose the opacity.
State state_of(const Response& r, float disabled_opacity = 0.55f) {
    if (r.enabled) return State::of(r);
    return {0, 0, disabled_opacity};
}

// Centres on the face that raised_control returned, not on the control's rectangle, so the label
// sinks with the press.
void centred_label(ImDrawList* painter, std::pair<ImVec2, ImVec2> face, std::string_view label, Color colour,
                   float opacity, float size = kLabelSize) {
    if (label.empty()) return;
    ImVec2 sz = text::measure(fonts::font_of(fonts::Family::Strong), size, label);
    ImVec2 at((face.first.x + face.second.x - sz.x) * 0.5f, (face.first.y + face.second.y - sz.y) * 0.5f);
    text::draw(painter, fonts::font_of(fonts::Family::Strong), size, ImVec2(std::round(at.x), std::round(at.y)),
               theme::to_u32(scale(colour, opacity)), label);
}

}  // namespace

Response interact(Clickable c) {
    Response r;
    r.id = c.id;
    r.min = c.min;
    r.max = c.max;
    r.enabled = c.enabled && kit::ui_enabled();
    const ImRect bb(c.min, c.max);
    if (c.takes_space) ImGui::ItemSize(bb);
    // Joining the focus order comes before the ItemAdd clip test, so a control scrolled out of
    // view can still take the focus and have finish scroll it into view.
    const kit::Focus f = kit::take_part(r.id, r.enabled);
    if (c.senses_drags && r.enabled) kit::senses_drags(r.id);
    r.focused = f.focused;
    r.gained_focus = f.gained;
    bool pressed = false;
    r.visible = ImGui::ItemAdd(bb, r.id);
    if (r.visible) {
        // A control turned off by its owner senses nothing; one inside a BeginDisabled block is
        // left to the toolkit, which gives it no hover and no press.
        if (c.enabled) pressed = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &r.held, c.button_flags);
        r.pointer_over = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    }
    r.keyed = r.enabled && f.activated;
    // A keyboard activation counts even while the control is clipped, whereas pressed can only
    // become true in the visible branch.
    r.clicked = r.enabled && (pressed || f.activated);
    if (!r.enabled) r.hovered = r.held = false;
    if (c.flips && r.clicked) {
        r.changed = true;
        // The record carries the state after the click: an `on` of false is reported as true in
        // the same frame. A node without a value in `on` still answers changed.
        if (c.node.on) c.node.on = !*c.node.on;
    }
    c.node.enabled = r.enabled;
    c.node.focused = r.focused;
    c.node.id = r.id;
    // The node is moved out here, so its enabled, focused and id fields have to be filled in
    // before, and c.node must not be read afterwards.
    access::report(std::move(c.node));
    records::widget({r.min, r.max}, r.enabled);
    return r;
}

Response interact(std::string_view label, ImVec2 size, access::Node node) {
    Clickable c;
    c.id = kit::id_of(label);
    // The cursor is read before the call below, whose ItemSize moves it on to the next item.
    c.min = ImGui::GetCurrentWindow()->DC.CursorPos;
    c.max = c.min + size;
    c.node = std::move(node);
    return interact(std::move(c));
}

// Works on the current window, so it must run before that window is ended. The ring goes into the
// same draw list after the control and so lies on top of it.
void finish(const Response& r, float radius) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(window, ImRect(r.min, r.max));
    if (r.focused) ring_around(window->DrawList, r.min, r.max, radius);
    if (r.enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Computed from sheen and dusk each frame.
std::pair<Color, Color> plain_face(const theme::Palette& p, float hover) {
    // Clamped here because chip, toggle and square_button pass s.hover as it comes. With a channel
    // of 200 and sheen and dusk both 0.2, the top becomes 211 and the bottom 160.
    Color base = theme::mix(p.raised, p.raised_hover, std::clamp(hover, 0.0f, 1.0f));
    return {theme::mix(base, kWhite, p.sheen), theme::mix(base, kBlack, p.dusk)};
}

float button_width(std::string_view label, float min_width) {
    // Twelve points of padding on either side, and never under 44: with a min_width of 0, a
    // 15.5-wide label gives 39.5 and so 44, a 60.2-wide one gives 85.
    return std::ceil(std::max({label_width(label, kLabelSize) + 24, min_width, 44.0f}));
}

float chip_width(std::string_view label) { return std::ceil(label_width(label, kLabelSize) + 24); }

// Sized by the widest label: 50.3 plus 32 is rounded up to 83. With no labels the result comes
// from 32 or min_width, whichever is larger.
float segment_width(std::span<const std::string_view> labels, float min_width) {
    float widest = 0;
    for (auto l : labels) widest = std::max(widest, label_width(l, kSegmentSize));
    return std::ceil(std::max(widest + 32, min_width));
}

Response button(std::string_view label, Kind kind, float min_width) {
    Response r = interact(label, ImVec2(button_width(label, min_width), 34), {access::Role::Button, std::string(label)});
    State s = state_of(r);
    const theme::Palette& p = theme::current_palette();
    const float h = std::clamp(s.hover, 0.0f, 1.0f);
    Color top, bottom, label_colour;
    std::optional<Color> shade;
    switch (kind) {
        case Kind::Plain:
            std::tie(top, bottom) = plain_face(p, h);
            shade = p.shade;
            label_colour = r.enabled ? p.text : p.muted;
            break;
        case Kind::Danger:
            top = theme::mix(p.danger_soft_top, p.danger_soft_hover_top, h);
            bottom = theme::mix(p.danger_soft_bottom, p.danger_soft_hover_bottom, h);
            shade = p.shade;
            label_colour = p.danger;
            break;
        default:
            top = p.accent;
            bottom = theme::mix(p.accent_pressed, p.accent_hover, h);
            shade = p.brand_shade;
            label_colour = p.on_accent;
            break;
    }
    ImDrawList* painter = ImGui::GetWindowDrawList();
    auto face = raised_control(painter, p, r.min, r.max, 10, top, bottom, shade, s);
    centred_label(painter, face, label, label_colour, s.opacity);
    finish(r, 10);
    return r;
}

Response chip(std::string_view label) {
    Response r = interact(label, ImVec2(chip_width(label), 28), {access::Role::Button, std::string(label)});
    State s = state_of(r);
    const theme::Palette& p = theme::current_palette();
    auto [top, bottom] = plain_face(p, s.hover);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    auto face = raised_control(painter, p, r.min, r.max, 14, top, bottom, p.shade, s);
    centred_label(painter, face, label, r.enabled ? p.text_secondary : p.muted, s.opacity);
    finish(r, 14);
    return r;
}

Response toggle(std::string_view label, bool value) {
    access::Node node{access::Role::Switch, std::string(label)};
    node.on = value;
    Response r = interact(label, ImVec2(44, 34), std::move(node));
    // A disabled toggle keeps its look and only stops reacting.
    State s = state_of(r, 1.0f);
    // The label overload of interact leaves flips false, so the change is set here. The value is
    // not touched: the knob starts to move once the caller passes the flipped one.
    r.changed = r.clicked;
    const theme::Palette& p = theme::current_palette();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    // A hash seeded with the control's id gives the knob an animation slot of its own, apart from
    // anything kept under r.id.
    const float t = animate_bool(ImHashStr("knob", 0, r.id), value, 0.15f);
    const ImVec2 tmin(r.min.x, r.min.y + 5), tmax(r.min.x + 44, r.min.y + 29);
    // The track changes its look when the knob passes the middle, not at the click; exactly at 0.5
    // the value decides.
    const bool on = t > 0.5f || (t == 0.5f && value);
    if (!on) {
        well(painter, p, tmin, tmax, 12, SMALL_INSET);
    } else if (p.on_edge.a != 0) {
        Color bottom = theme::mix(p.control_on_bottom, p.control_on_top, s.hover * 0.5f);
        auto face = raised_control(painter, p, tmin, tmax, 12, p.control_on_top, bottom, p.brand_shade, s);
        painter->AddRect(face.first, face.second, theme::to_u32(p.on_edge), 12, 0, 1.0f);
    } else {
        paint_face(painter, tmin, tmax, 12, p.control_on, p.control_on_hollow_bottom);
        paint_hollow(painter, p, tmin, tmax, 12, SMALL_INSET, 1.0f);
        painter->AddRect(tmin, tmax, theme::to_u32(p.track_edge), 12, 0, 1.0f);
    }
    // A travel of 20 keeps the 18-wide knob 3 points from either end of the 44-wide track: it
    // spans 3 to 21 at t = 0 and 23 to 41 at t = 1.
    const ImVec2 kmin(tmin.x + 3 + 20 * t, (tmin.y + tmax.y) * 0.5f - 9);
    auto [top, bottom] = plain_face(p, s.hover);
    raised_control(painter, p, kmin, kmin + ImVec2(18, 18), 9, top, bottom, p.shade, s);
    finish(r, 10);
    return r;
}

Response icon_button(std::string_view label, const IconPainter& icon) {
    Response r = interact(label, ImVec2(28, 28), {access::Role::Button, std::string(label)});
    State s = state_of(r);
    const theme::Palette& p = theme::current_palette();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    std::pair<ImVec2, ImVec2> face;
    Color icon_colour;
    if (r.enabled) {
        face = raised_control(painter, p, r.min, r.max, 8, p.accent,
                              theme::mix(p.accent_pressed, p.accent_hover, std::clamp(s.hover, 0.0f, 1.0f)),
                              p.brand_shade, s);
        icon_colour = p.on_accent;
    } else {
        face = raised_control(painter, p, r.min, r.max, 8, theme::mix(p.raised, kWhite, p.sheen),
                              theme::mix(p.raised, kBlack, p.dusk), p.shade, s);
        // The icon painter gets a finished colour and no opacity, so the fade that state_of gives
        // a disabled control is applied by hand.
        icon_colour = scale(p.muted, 0.55f);
    }
    if (icon) icon(painter, face.first, face.second, theme::to_u32(icon_colour));
    finish(r, 8);
    return r;
}

Response square_button(std::string_view label, float side, float radius, const IconPainter& icon) {
    Response r = interact(label, ImVec2(side, side), {access::Role::Button, std::string(label)});
    State s = state_of(r);
    const theme::Palette& p = theme::current_palette();
    auto [top, bottom] = plain_face(p, s.hover);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    auto face = raised_control(painter, p, r.min, r.max, radius, top, bottom, p.shade, s);
    if (icon) icon(painter, face.first, face.second, theme::to_u32(r.enabled ? p.text : p.muted));
    finish(r, radius);
    // Tests the rectangle and not r.hovered, which interact clears for a disabled control, so the
    // hover text also shows while the button is off.
    if (ImGui::IsMouseHoveringRect(r.min, r.max)) {
        ImGui::BeginTooltip();
        text::label(label);
        ImGui::EndTooltip();
    }
    return r;
}

void gear_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour) {
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    painter->AddCircle(c, 7, colour, 0, 1.5f);
    painter->AddCircle(c, 2.6f, colour, 0, 1.5f);
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * IM_PI / 4;
        const ImVec2 d(std::cos(a), std::sin(a));
        // Each spoke starts at 6.5, within the outer ring's stroke (6.25 to 7.75), so no gap shows
        // between ring and spoke.
        painter->AddLine(c + d * 6.5f, c + d * 10.5f, colour, 2.2f);
    }
}

void send_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour) {
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    // The y axis points down, so subtracting puts the tip on top. All three strokes end here, and
    // the two side strokes rise 4.5 over 4.5 across, at 45 degrees.
    const ImVec2 tip(cx, cy - 5.5f);
    painter->AddLine(ImVec2(cx, cy + 5.5f), tip, colour, 1.8f);
    painter->AddLine(ImVec2(cx - 4.5f, cy - 1), tip, colour, 1.8f);
    painter->AddLine(ImVec2(cx + 4.5f, cy - 1), tip, colour, 1.8f);
}

}  // namespace cw::app::ui::widgets
