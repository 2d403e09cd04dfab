/*
 * Draws a choice field and, while it is open, a floating list of its choices, and returns an index
 * in the frame the user picks one. Each call runs in a fixed order: keys, the field, its toggle,
 * the list, then storing the state. Whether the list is open and which row is highlighted live in
 * the current window's ImGui storage, under ids derived from the label, so the caller holds just
 * the current index. The ImVec2 arithmetic needs the macro set before the ImGui headers.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/dropdown.h"

#include <SDL.h>
#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::dropdown {
namespace {

using theme::Color;
constexpr float kRow = 30, kInset = 6;
constexpr Color kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

// A press of the key this frame (several count as one), without modifiers; consumed.
bool pressed(SDL_Keycode key) { return kit::keys().take(key, kModNone) > 0; }

// Hover shifts the fill towards its raised tone first, then a full press darkens the result by a
// tenth. Both amounts are clamped, so a value out of range cannot overshoot the colours.
void face(ImDrawList* dl, const theme::Palette& p, ImVec2 min, ImVec2 max, widgets::State s) {
    const float hover = std::clamp(s.hover, 0.0f, 1.0f), press = std::clamp(s.press, 0.0f, 1.0f);
    Color fill = theme::mix(theme::mix(p.raised, p.raised_hover, hover), kBlack, 0.1f * press);
    Color edge = theme::mix(p.muted, p.text, 0.3f * hover);
    dl->AddRectFilled(min, max, theme::to_u32(widgets::scale(fill, s.opacity)), 10);
    dl->AddRect(min, max, theme::to_u32(widgets::scale(edge, s.opacity)), 10, 0, 1.0f);
}

// Screen y grows downwards, so a closed field's tip points down: in a field from y 0 to 34 the
// base is at 14.5 and the tip at 19.5. The base spans 20 to 12 points from the right edge.
void triangle(ImDrawList* dl, const theme::Palette& p, ImVec2 min, ImVec2 max, bool open) {
    const float cy = (min.y + max.y) * 0.5f, r = max.x;
    const float base = open ? cy + 2.5f : cy - 2.5f, tip = open ? cy - 2.5f : cy + 2.5f;
    dl->AddTriangleFilled(ImVec2(r - 20, base), ImVec2(r - 12, base), ImVec2(r - 16, tip), theme::to_u32(p.text_secondary));
}

void panel(ImDrawList* dl, const theme::Palette& p, ImVec2 min, ImVec2 max) {
    widgets::raised_card(dl, p, min, max,
                         {.radius = 10,
                          .top = theme::mix(p.surface, kWhite, p.sheen),
                          .bottom = theme::mix(p.surface, kBlack, p.dusk)});
    dl->AddRect(min, max, theme::to_u32(p.track_edge), 10, 0, 1.0f);
}

struct Row {
    bool clicked = false;
};

// The row takes its rectangle from the layout cursor and the width left. The current choice's fill
// wins over hover, focus and highlight, so a highlighted current row looks just like a current
// one.
Row row(ImGuiID id, std::string_view label, bool is_current, bool highlighted) {
    Row out;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 min = w->DC.CursorPos;
    const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + kRow);
    access::Node node{access::Role::ListOption, std::string(label)};
    node.on = is_current;
    const widgets::Response r = widgets::interact({.id = id, .min = min, .max = max, .node = std::move(node)});
    out.clicked = r.clicked;
    // The click is copied out before this return, which skips only the drawing.
    if (!r.visible) return out;
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = w->DrawList;
    Color ink = p.text;
    if (is_current) {
        dl->AddRectFilled(min, max, theme::to_u32(p.control_on), 7);
        ink = p.on_control;
    } else if (r.hovered || r.focused || highlighted) {
        dl->AddRectFilled(min, max, theme::to_u32(p.raised_hover), 7);
    }
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const std::string shown = text::shown(label);
    ImVec2 sz = text::measure(font, 14, shown);
    text::draw(dl, font, 14, ImVec2(min.x + 10, std::round((min.y + max.y - sz.y) * 0.5f)), theme::to_u32(ink), shown);
    widgets::finish(r, 7);
    return out;
}

}  // namespace

Placement place(ImVec2 fmin, ImVec2 fmax, ImVec2 cmin, ImVec2 cmax, std::size_t count) {
    // Rows of 30 plus both insets, at most 320: five choices need 162, while eleven would need 342
    // and are cut to 320, so they scroll.
    const float H = std::min(float(count) * kRow + 12, 320.0f);
    const float below = cmax.y - fmax.y - 8, above = fmin.y - cmin.y - 8;
    Placement pl;
    float top, height;
    // Opens below when the list fits there or when there is no more space above. With content from
    // 0 to 600, a field from 500 to 534 and 8 choices, the list needs 252, has 58 below and 492
    // above, so it opens above, from 242 to 494.
    if (below >= H || below >= above) {
        top = fmax.y + 6;
        // Never less than 42, one row and its insets, however little space there is.
        height = std::min(H, std::max(below, 42.0f));
    } else {
        pl.below = false;
        height = std::min(H, std::max(above, 42.0f));
        top = fmin.y - 6 - height;
    }
    const float W = std::max(fmax.x - fmin.x, 180.0f);
    // Pulls the list in from the right edge first, then from the left, so the left margin wins
    // when the content is too narrow for both. With content 0 to 400 and a field starting at 300,
    // a list 180 wide starts at 212.
    const float left = std::max(std::min(fmin.x, cmax.x - 8 - W), cmin.x + 8);
    pl.min = ImVec2(left, top);
    pl.max = ImVec2(left + W, top + height);
    return pl;
}

std::optional<std::size_t> dropdown(std::string_view label, std::size_t current,
                                    std::span<const std::string_view> choices, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = kit::id_of(label);
    const ImGuiID open_id = ImHashStr("open", 0, id), highlight_id = ImHashStr("highlight", 0, id);
    ImGuiStorage* memory = ImGui::GetStateStorage();
    bool open = memory->GetBool(open_id, false);
    int highlight = memory->GetInt(highlight_id, int(current));
    const std::size_t n = choices.size();
    // An index past the end shows an empty field and marks no row as current.
    const std::string_view current_text = current < n ? choices[current] : std::string_view();
    const bool enabled = kit::ui_enabled();

    const ImVec2 min = window->DC.CursorPos, max = min + ImVec2(width, 34);
    std::optional<std::size_t> answer;
    // Keys first, so that Enter and Space on an open list choose instead of closing it.
    bool key_handled = false;
    // An open list takes keys only while its field has the keyboard focus.
    if (open && enabled && kit::focused() == id) {
        // The outer max keeps the highlight at 0 when there are no choices, where n - 1 is -1.
        if (pressed(SDLK_DOWN)) highlight = std::max(0, std::min(highlight + 1, int(n) - 1)), key_handled = true;
        if (pressed(SDLK_UP)) highlight = std::max(highlight - 1, 0), key_handled = true;
        if (pressed(SDLK_RETURN) || pressed(SDLK_KP_ENTER) || pressed(SDLK_SPACE)) {
            key_handled = true;
            // The stored highlight may come from a longer list of an earlier frame, so it is
            // checked again. The key counts as handled even when nothing is chosen.
            if (highlight >= 0 && std::size_t(highlight) < n) answer = std::size_t(highlight);
        }
        if (pressed(SDLK_ESCAPE)) open = false, key_handled = true;
    }
    const widgets::Response r = widgets::interact(
        {.id = id, .min = min, .max = max, .node = {access::Role::ComboBox, std::string(label) + ": " + std::string(current_text)}});
    const bool face_clicked = r.clicked;

    const theme::Palette& p = theme::current_palette();
    widgets::State s = enabled ? widgets::State::of(r) : widgets::State{0, 0, 1};
    ImDrawList* dl = window->DrawList;
    face(dl, p, min, max, s);
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const std::string shown = text::shown(current_text);
    const ImVec2 sz = text::measure(strong, 14, shown);
    // Text starts 12 points in and is cut 28 before the right edge, clear of the triangle: a field
    // 200 wide shows 160 points of it. The tooltip below uses the same limit, so it appears only
    // for text that is cut.
    dl->PushClipRect(ImVec2(min.x + 12, min.y), ImVec2(min.x + 12 + std::max(width - 40, 0.0f), max.y), true);
    text::draw(dl, strong, 14, ImVec2(min.x + 12, std::round((min.y + max.y - sz.y) * 0.5f)),
               theme::to_u32(enabled ? p.text : p.muted), shown);
    dl->PopClipRect();
    if (sz.x > width - 40 && r.hovered) {
        ImGui::BeginTooltip();
        text::label(shown);
        ImGui::EndTooltip();
    }
    // A key already handled above must not toggle the list as well. Opening starts the highlight
    // at the current choice instead of where it was last left.
    if (face_clicked && !key_handled) {
        open = !open;
        if (open) highlight = int(current);
    }
    // Drawn after the toggle, so it already points the new way in the frame of the click.
    triangle(dl, p, min, max, open);
    widgets::finish(r, 10);

    // A choice made by key skips the list for this frame; the check after this block closes it.
    if (open && !answer) {
        // The list floats outside the window's clipping, so without this check it would stay on
        // screen after its field had scrolled away.
        const ImRect clip(dl->_ClipRectStack.back());
        if (!clip.Overlaps(ImRect(min, max))) {
            open = false;  // scrolled out of view
        } else {
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            Placement pl = place(min, max, vp->WorkPos, vp->WorkPos + vp->WorkSize, n);
            records::LayerScope layer(records::Layer::Foreground);
            ImGui::PushID(int(id));
            ImGui::SetNextWindowPos(pl.min);
            ImGui::SetNextWindowSize(pl.max - pl.min);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kInset, kInset));
            // Rows have to touch: the clipper counts exactly kRow per row, and any spacing would
            // shift the rows against its estimate. The style stays pushed until after End, so it
            // covers the rows too.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
            ImGui::Begin("##kit-dropdown-list", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
            panel(ImGui::GetWindowDrawList(), p, pl.min, pl.max);
            ImGui::BeginChild("##rows", ImVec2(0, std::max(pl.max.y - pl.min.y - 2 * kInset, 0.0f)), false,
                              ImGuiWindowFlags_NoBackground);
            // Only the rows in view are drawn: hundreds of model names cost a screenful.
            ImGuiListClipper clipper;
            clipper.Begin(int(n), kRow);
            while (clipper.Step())
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    ImGui::PushID(i);
                    // The id comes from the index, not the label, so two choices with the same
                    // text stay separate rows.
                    Row rw = row(ImGui::GetID("row"), choices[std::size_t(i)], std::size_t(i) == current, i == highlight);
                    ImGui::PopID();
                    if (rw.clicked) answer = std::size_t(i);
                }
            ImGui::EndChild();
            ImGui::End();
            ImGui::PopStyleVar(3);
            ImGui::PopID();
            const ImGuiIO& io = ImGui::GetIO();
            bool outside_click = false;
            // A press of any of the three buttons outside the list closes it. A click on the field
            // is left out because the toggle has dealt with it already; otherwise the click that
            // opened the list would close it in the same frame.
            for (int b = 0; b < 3; ++b)
                if (ImGui::IsMouseClicked(b) && !ImRect(pl.min, pl.max).Contains(io.MousePos) && !face_clicked)
                    outside_click = true;
            // Also catches Escape when the field lacks the keyboard focus and the key block above
            // did not run.
            if (outside_click || pressed(SDLK_ESCAPE) || answer) open = false;
        }
    }
    if (answer) open = false;
    // Stored last, so that every change made above carries into the next frame.
    memory->SetBool(open_id, open);
    memory->SetInt(highlight_id, highlight);
    return answer;
}

}  // namespace cw::app::ui::dropdown
