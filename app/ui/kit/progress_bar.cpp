/*
 * Paints a progress bar straight into the current window's draw list, taking no layout space.
 * progress_bar reports the value to accessibility first, then draws the optional text, gives the
 * bar the width that is left, and fills it by the fraction or by the moving block that sweep
 * computes from the clock. The returned Drawn tells what was painted.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/progress_bar.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::progress_bar {

// The block is 30% of the bar and starts wholly outside its left end. For left 0 and width 100 it
// runs from -30..0 to 100..130 in 1.4 seconds; at t = 0.7 the phase is 0.5 and the span 35..65.
std::pair<float, float> sweep(float left, float width, double t) {
    double phase = std::fmod(t / 1.4, 1.0);
    // fmod keeps the sign of t, so a negative time is brought back into 0..1.
    if (phase < 0) phase += 1.0;
    const float block = 0.3f * width;
    const float start = left - block + float(phase) * (width + block);
    return {start, start + block};
}

Drawn progress_bar(ImVec2 min, ImVec2 max, std::string_view label, std::optional<float> fraction,
                   std::optional<std::string_view> text) {
    Drawn d;
    // NaN is tested first because std::clamp would let it through to lround and the vertices.
    if (fraction) fraction = std::isnan(*fraction) ? 0.0f : std::clamp(*fraction, 0.0f, 1.0f);
    access::Node node{access::Role::ProgressBar, std::string(label)};
    if (fraction) {
        d.percent = int(std::lround(*fraction * 100));
        node.value = *d.percent;
    }
    access::report(std::move(node));

    const theme::Palette& p = theme::current_palette();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* painter = window->DrawList;
    const float cy = (min.y + max.y) * 0.5f;
    float right = max.x;
    if (text && !text->empty()) {
        ImFont* font = fonts::family(fonts::Family::Proportional);
        ImVec2 sz = text::measure(font, 13, *text);
        text::draw(painter, font, 13, ImVec2(max.x - sz.x, cy - sz.y * 0.5f), theme::to_u32(p.text_secondary), *text);
        // Leaves a gap of 10 before the text. A text wider than the whole bar shrinks the bar to
        // zero width, never below it.
        right = std::max(max.x - sz.x - 10, min.x);
    }
    d.bar_right = right;
    const ImVec2 bmin(min.x, cy - 4), bmax(right, cy + 4);
    const float width = bmax.x - bmin.x;
    widgets::paint_face(painter, bmin, bmax, 4, p.sunken_top, p.sunken_bottom);
    if (fraction) {
        if (*fraction > 0) painter->AddRectFilled(bmin, ImVec2(bmin.x + *fraction * width, bmax.y), theme::to_u32(p.accent), 4);
    } else {
        auto [a, b] = sweep(bmin.x, width, ImGui::GetTime());
        a = std::max(a, bmin.x);
        b = std::min(b, bmax.x);
        if (b - a > 0) {
            painter->AddRectFilled(ImVec2(a, bmin.y), ImVec2(b, bmax.y), theme::to_u32(p.accent), 4);
            d.swept = true;
        }
        // Animate only while it can be seen.
        const ImRect clip(painter->_ClipRectStack.back());
        // Tests the whole bar, not the block: at phase 0 the block lies outside and nothing is
        // drawn, yet without a request here the sweep would stop.
        if (!window->Hidden && !window->SkipItems && clip.Overlaps(ImRect(bmin, bmax))) {
            kit::request_repaint(0.033);
            d.repaint_asked = true;
        }
    }
    painter->AddRect(bmin, bmax, theme::to_u32(p.track_edge), 4, 0, 1.0f);
    return d;
}

}  // namespace cw::app::ui::progress_bar
