/*
 * Draws a strip of equal segments and answers which one was asked for this frame. segmented
 * reserves the strip's space, paints the well, then runs each segment through widgets::interact,
 * paints its face and label by state, and reads the arrow keys if it has focus. The choice is not
 * stored here: the caller keeps the returned index and passes it back as chosen.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/segmented.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <SDL.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::segmented {
namespace {

void label_in(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view label, theme::Color ink) {
    const ImVec2 sz = text::measure(fonts::font_of(fonts::Family::Strong), kLabelSize, label);
    const ImVec2 at(std::round((min.x + max.x - sz.x) * 0.5f), std::round((min.y + max.y - sz.y) * 0.5f));
    // The clip is intersected with the one in force, so a long label spills neither into the next
    // segment nor out of an enclosing scroll area. It must surround the draw call, since
    // text::draw also records the painter's current clip.
    dl->PushClipRect(min, max, true);
    text::draw(dl, fonts::font_of(fonts::Family::Strong), kLabelSize, at, theme::to_u32(ink), label);
    dl->PopClipRect();
}

}  // namespace

std::optional<std::size_t> segmented(std::span<const std::string_view> labels, std::size_t chosen, float segment,
                                     const Options& options) {
    const float kStripRadius = options.strip_radius, kFaceRadius = options.face_radius;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = window->DrawList;
    const ImVec2 min = window->DC.CursorPos;
    // Three segments of 80 give a strip 246 wide; segment 1 then starts 83 from its left edge.
    const ImVec2 max = min + ImVec2(strip_width(labels.size(), segment), kHeight);
    // The layout advances once for the whole strip, which is why each segment below passes
    // takes_space = false.
    ImGui::ItemSize(ImRect(min, max));
    widgets::well(dl, p, min, max, kStripRadius, widgets::SMALL_INSET);
    const bool enabled = kit::ui_enabled();
    // The seed depends only on the enclosing id scope, so two strips in the same scope would get
    // the same segment ids; callers must push a distinct id around each.
    const ImGuiID seed = ImHashStr("segment", 0, window->IDStack.back());
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int index = int(i);
        const ImVec2 at = min + ImVec2(kInset + float(i) * segment, kInset);
        access::Node node{access::Role::Button, std::string(labels[i])};
        // chosen is only compared, never used as an index: a value past the last label simply
        // leaves no segment raised.
        node.on = i == chosen;
        const widgets::Response r = widgets::interact({.id = ImHashData(&index, sizeof index, seed),
                                                       .min = at,
                                                       .max = at + ImVec2(segment, kHeight - 2 * kInset),
                                                       .node = std::move(node),
                                                       .takes_space = false});

        const widgets::State s = enabled ? widgets::State::of(r) : widgets::kDisabled;
        if (i == chosen) {
            const theme::Color bottom =
                options.rimmed ? theme::mix(p.control_on_bottom, p.control_on_top, s.hover * 0.5f) : p.control_on_bottom;
            // The rim and label use the rectangle returned here rather than the response's, so
            // they stay with the face as drawn.
            auto face = widgets::raised_control(dl, p, r.min, r.max, kFaceRadius, p.control_on_top, bottom,
                                                p.brand_shade, s);
            if (options.rimmed && p.on_edge.a != 0)
                dl->AddRect(face.first, face.second, theme::to_u32(widgets::scale(p.on_edge, s.opacity)), kFaceRadius, 0,
                            1.0f);
            label_in(dl, face.first, face.second, labels[i], widgets::scale(p.on_control, s.opacity));
        } else if (s.hover > 0 || s.press > 0) {
            // Rises as a raised control while hovered or pressed, fading with the hover.
            widgets::State rise = s;
            // The stronger of hover and press sets the face's opacity: hover 0.4 without a press
            // gives 0.4 of the normal opacity. The label below keeps s.opacity and does not fade
            // along.
            rise.opacity = s.opacity * std::clamp(std::max(s.hover, s.press), 0.0f, 1.0f);
            auto face = widgets::raised_control(dl, p, r.min, r.max, kFaceRadius, p.raised_hover_top,
                                                p.raised_hover_bottom, p.shade, rise);
            const theme::Color ink = options.rimmed && r.hovered ? p.text : p.text_secondary;
            label_in(dl, face.first, face.second, labels[i], widgets::scale(ink, s.opacity));
        } else {
            label_in(dl, r.min, r.max, labels[i], widgets::scale(p.text_secondary, s.opacity));
        }
        widgets::finish(r, kFaceRadius);
        if (r.clicked) clicked = i;
        if (options.arrows && r.focused) {
            // Steps count from the focused segment i, not from chosen, and several presses in one
            // frame still move by one. With three labels, Right on segment 2 returns 2 again. Left
            // on segment 0 is handled apart because i - 1 would wrap around in an unsigned type.
            const std::size_t right = kit::keys().take(SDLK_RIGHT), left = kit::keys().take(SDLK_LEFT);
            if (right > 0 && left == 0) clicked = std::min(i + 1, labels.size() - 1);
            if (left > 0 && right == 0) clicked = i == 0 ? 0 : i - 1;
        }
    }
    return clicked;
}

}  // namespace cw::app::ui::segmented
