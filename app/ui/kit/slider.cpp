/*
 * Draws a horizontal slider in a given rectangle and turns pointer and key input into requested
 * values, without storing any. slider first makes the range and value finite, then maps the
 * pointer through value_at and the keys through keys, and finally paints track, fill and knob at
 * the requested value. Drawing and value_at share the same track geometry, so the knob lands under
 * the pointer.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/slider.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::slider {
namespace {

using theme::Color;

// A value or range that is NaN or infinite (a probe without a duration) counts as the minimum,
// or as a range with min = max, so that NaN never reaches vertices or outcomes.
struct Range {
    // After sane both ends are finite and lo <= hi, which std::clamp requires.
    double lo = 0, hi = 0;
};

// lo is settled first because hi may fall back to it: (NaN, 5) becomes 0..5, (2, infinity) becomes
// 2..2 and (3, 1) becomes 3..3.
Range sane(double lo, double hi) {
    if (!std::isfinite(lo)) lo = 0;
    if (!std::isfinite(hi) || hi < lo) hi = lo;
    return {lo, hi};
}

double sane_value(double v, Range r) { return std::isfinite(v) ? std::clamp(v, r.lo, r.hi) : r.lo; }

// Takes 8 off each side, the knob's half width, so the knob stays inside the rectangle at both
// ends. A rectangle narrower than 16 gives a track of zero width.
float usable_width(ImVec2 min, ImVec2 max) { return std::max(max.x - min.x - 16, 0.0f); }

// Keys in their fixed order, each at most once a frame, without modifiers.
std::optional<double> keys(double value, double step, Range r) {
    KeyLog& k = kit::keys();
    const SDL_Keycode order[] = {SDLK_LEFT, SDLK_RIGHT, SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_HOME, SDLK_END};
    bool any = false;
    // A NaN step would survive the clamp below; with a step of 0 the step keys leave the value
    // alone, while Home and End still work.
    if (!std::isfinite(step)) step = 0;
    for (SDL_Keycode key : order) {
        if (k.take(key, kModNone) == 0) continue;
        any = true;
        switch (key) {
            case SDLK_LEFT: value -= step; break;
            case SDLK_RIGHT: value += step; break;
            case SDLK_PAGEUP: value += 10 * step; break;
            case SDLK_PAGEDOWN: value -= 10 * step; break;
            case SDLK_HOME: value = r.lo; break;
            default: value = r.hi; break;
        }
        // Clamping after each key makes the order count: at a maximum of 10, Left then Right gives
        // 9, then 10, whereas Right first would end at 9.
        value = std::clamp(value, r.lo, r.hi);
    }
    // Tells "no key" from "no change": a key pressed at the end of the range still returns a
    // value.
    if (!any) return std::nullopt;
    return value;
}

}  // namespace

double value_at(float x, ImVec2 min, ImVec2 max, double lo, double hi) {
    Range r = sane(lo, hi);
    const float w = usable_width(min, max);
    // For a rectangle from 0 to 216 and a range of 0..10, the track is 200 wide and starts at 8,
    // so x = 58 gives a fraction of 0.25 and the value 2.5.
    const float left = (min.x + max.x) * 0.5f - w * 0.5f;
    // The divisor is at least 1, so a track of zero width causes no division by zero. Positions
    // beyond the ends give the end values.
    double fraction = std::clamp(double(x - left) / std::max(double(w), 1.0), 0.0, 1.0);
    // A NaN position passes through std::clamp and is taken as the minimum here.
    if (std::isnan(fraction)) fraction = 0;
    return r.lo + fraction * (r.hi - r.lo);
}

Outcome slider(ImVec2 min, ImVec2 max, const Params& params) {
    Outcome out;
    const Range r = sane(params.min, params.max);
    const double value = sane_value(params.value, r);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PushID("slider");
    const ImGuiID id = kit::id_of(params.label);
    ImGui::PopID();
    const bool enabled = params.enabled && kit::ui_enabled();

    access::Node node{access::Role::Slider, params.label};
    node.value_text = params.value_text;
    widgets::Response resp = widgets::interact({.id = id,
                                                .min = min,
                                                .max = max,
                                                .node = std::move(node),
                                                .enabled = params.enabled,
                                                .takes_space = false,
                                                .senses_drags = true});
    // A slider moves by the pointer and the arrows: Enter and Space are no click of its own.
    resp.clicked = resp.clicked && !resp.keyed;
    if (enabled && resp.visible) {
        const float x = ImGui::GetIO().MousePos.x;
        // A held pointer takes precedence over a click, so at most one of the two is set. Keys are
        // read separately, start from the caller's value, and may fill their slot in the same
        // frame.
        if (resp.held && ImGui::IsMousePosValid()) out.dragging = value_at(x, min, max, r.lo, r.hi);
        else if (resp.clicked) out.clicked = value_at(x, min, max, r.lo, r.hi);
        if (resp.focused) out.keyed = keys(value, params.step, r);
    }

    // Draws the knob at the value just requested, pointer before keys, so that it does not lag a
    // frame behind. If the caller does not store that value, the knob goes back to params.value
    // once the input ends.
    const double shown = out.dragging ? *out.dragging
                         : out.clicked ? *out.clicked
                         : out.tapped  ? *out.tapped
                         : out.keyed   ? *out.keyed
                                       : value;
    // An empty range would divide by zero; its knob rests at the left end.
    const double fraction = r.lo < r.hi ? std::clamp((shown - r.lo) / (r.hi - r.lo), 0.0, 1.0) : 0.0;

    const theme::Palette& p = theme::current_palette();
    widgets::State s = enabled ? widgets::State::of(resp) : widgets::kDisabled;
    ImDrawList* painter = window->DrawList;
    const float w = usable_width(min, max);
    const float cy = (min.y + max.y) * 0.5f;
    const float left = (min.x + max.x) * 0.5f - w * 0.5f;
    const ImVec2 tmin(left, cy - 3), tmax(left + w, cy + 3);
    widgets::paint_face(painter, tmin, tmax, 3, widgets::scale(p.sunken_top, s.opacity),
                        widgets::scale(p.sunken_bottom, s.opacity));
    painter->AddRect(tmin, tmax, theme::to_u32(widgets::scale(p.track_edge, s.opacity)), 3, 0, 1.0f);
    const float knob_x = left + float(fraction) * w;
    if (enabled && knob_x > left) painter->AddRectFilled(tmin, ImVec2(knob_x, tmax.y), theme::to_u32(p.accent), 3);
    const Color base = enabled ? theme::mix(p.raised, p.raised_hover, std::clamp(s.hover, 0.0f, 1.0f)) : p.raised;
    const ImVec2 kmin(knob_x - 8, cy - 8), kmax(knob_x + 8, cy + 8);
    widgets::raised_control(painter, p, kmin, kmax, 8, theme::mix(base, {255, 255, 255, 255}, p.sheen),
                            theme::mix(base, {0, 0, 0, 255}, p.dusk), p.shade, s);
    // Scrolls only in the frame that gains focus; doing it while focused would stop the user from
    // scrolling the slider out of view.
    if (resp.gained_focus) ImGui::ScrollToBringRectIntoView(window, ImRect(min, max));
    if (resp.focused) widgets::ring_around(painter, kmin, kmax, 8);
    if (enabled && resp.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return out;
}

}  // namespace cw::app::ui::slider
