/*
 * Draws one job's line inside the window that is current when it is called, and words a running
 * job's progress. The row claims its id from a per-frame counter, draws its text cut and clipped
 * to end before the Cancel button, then places the button and takes its click as the result. Last
 * it claims the whole row box in the layout, so that consecutive calls stack downwards.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/files_view/jobs_view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/files_view/files_view.h"
#include "app/ui/files_view/draw.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "app/ui/shell/fonts.h"
#include "core/i18n.h"

namespace cw::app::ui {

namespace {

constexpr float kTextSize = 12, kGap = 6;

// The rank of the row among those drawn in the current id scope this frame: the rows of one
// card keep apart without an id made from their labels.
int next_rank() {
    // Shared by all windows and cleared when the frame number changes. Counts are kept per top of
    // the id stack, so a scope's first row gets 0 and its second 1; the same call order next frame
    // gives the same ids.
    static int frame = -1;
    static ImGuiStorage ranks;
    if (frame != ImGui::GetFrameCount()) {
        frame = ImGui::GetFrameCount();
        ranks.Clear();
    }
    const ImGuiID seed = ImGui::GetCurrentWindow()->IDStack.back();
    int* n = ranks.GetIntRef(seed, 0);
    return (*n)++;
}

}  // namespace

bool JobsView::row(std::string_view label, std::string_view state, std::uint32_t colour) {
    namespace draw = files_view::draw;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 min = window->DC.CursorPos;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    const ImVec2 max(min.x + width, min.y + jobs_view::kRowHeight);
    ImGui::PushID(next_rank());

    const std::string_view cancel = i18n::t("Card.Cancel");
    const float button_w = widgets::button_width(cancel, 0);
    // In a space narrower than the button the text box shrinks to zero width instead of turning
    // inside out.
    const float text_right = std::max(min.x, max.x - button_w - kGap);
    const std::string line = text::shown(i18n::tf("Jobs.Row", {label, state}));
    const std::string cut =
        files_view::elide_end(fonts::font_of(fonts::Family::Proportional), kTextSize, line, text_right - min.x);
    ImDrawList* dl = window->DrawList;
    dl->PushClipRect(min, ImVec2(text_right, max.y), true);
    const float top = draw::centred_top(fonts::font_of(fonts::Family::Proportional), kTextSize, (min.y + max.y) * 0.5f);
    text::draw(dl, fonts::font_of(fonts::Family::Proportional), kTextSize, ImVec2(std::round(min.x), top), colour, cut);
    dl->PopClipRect();
    const ImRect text_box(min, ImVec2(text_right, max.y));
    // Only a shortened line becomes a hoverable item, whose tooltip shows the full text.
    if (cut != line && ImGui::ItemAdd(text_box, ImGui::GetID("job-line")) && ImGui::IsItemHovered())
        draw::tooltip(line);

    ImGui::SetCursorScreenPos(ImVec2(max.x - button_w, min.y));
    const widgets::Response r = widgets::button(cancel, widgets::Kind::Plain, 0);
    if (r.hovered) draw::tooltip(i18n::tf("Jobs.CancelOne", {label}));
    ImGui::PopID();
    // The cursor returns to the row's corner, so the layout grows by exactly the row's box,
    // wherever the button left it.
    ImGui::SetCursorScreenPos(min);
    ImGui::ItemSize(ImRect(min, max));
    return r.clicked;
}

namespace jobs_view {

std::string running_state(std::optional<double> fraction) {
    if (!fraction) return std::string(i18n::text_at(i18n::CURRENT.load(), "Jobs.RunningState"));
    // A NaN would pass through the clamp unchanged, so it is replaced first. 0.417 gives "42 %"
    // and 1.3 gives "100 %".
    const double f = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    return fmt::format("{:.0f} %", f * 100);
}

}  // namespace jobs_view

}  // namespace cw::app::ui
