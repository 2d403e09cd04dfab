/*
 * Draws modal questions from scratch each frame: a shaded backdrop window, a card window over it,
 * and the card's shadow in between. Confirm picks a place, hands modal a body that runs at once
 * inside the card, and turns button clicks, Escape and backdrop presses into one answer. Between
 * frames it keeps just its two flags, while ImGui remembers the scroll position of a long
 * question. The macro has to come before the ImGui headers, because the ImVec2 arithmetic below
 * depends on it.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/confirm.h"

#include <SDL.h>
#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui {
namespace {

constexpr ImGuiWindowFlags kLayer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;

// Lays buttons out right to left on one row: the first stands at the right edge.
float row_start(float total) { return ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - total; }

}  // namespace

namespace confirm {

// Both scopes last until the return, so body runs inside the foreground layer and the modal scope.
// Body is called exactly once, between the card's Begin and End, so it may capture locals by
// reference.
Shown modal(const Place& place, const std::function<void()>& body) {
    Shown m;
    const theme::Palette& p = theme::current_palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    records::LayerScope layer(records::Layer::Foreground);
    kit::ModalScope scope;

    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(place.backdrop_id, nullptr, kLayer | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    // Above everything but the card. Only the card takes the toolkit's focus: focusing the
    // backdrop every frame would cancel a press on the card's buttons.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Kept past End, because the shadow is added to this list once the card's size is known.
    ImDrawList* backdrop = ImGui::GetWindowDrawList();
    backdrop->AddRectFilled(vp->WorkPos, vp->WorkPos + vp->WorkSize, theme::to_u32(p.shade));
    // Has to be asked before End, while the backdrop is still the current window.
    const bool pressed_here = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    ImGui::End();

    // With the default place and a work area of 1000 by 700 at the origin, the card's centre lands
    // on 500, 350.
    ImGui::SetNextWindowPos(vp->WorkPos + vp->WorkSize * place.anchor + place.offset, ImGuiCond_Always, place.pivot);
    // The 36 is the padding of 18 on both sides, so a content width of 440 gives a card 476 wide.
    // A height of 0 lets the card fit its content.
    ImGui::SetNextWindowSize(ImVec2(std::max(place.content_width, 1.0f) + 36, 0));
    ImGui::SetNextWindowFocus();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 20);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::to_u32(p.surface));
    ImGui::PushStyleColor(ImGuiCol_Border, theme::to_u32(p.line));
    ImGui::Begin(place.card_id, nullptr, kLayer | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    body();
    ImGuiWindow* card = ImGui::GetCurrentWindow();
    const ImRect rect = card->Rect();
    ImGui::End();
    // The card's shadow, 14 down with a blur of 36, under the card and over the backdrop.
    widgets::Shape soft = widgets::tessellate(backdrop, rect.Min + ImVec2(0, 14), rect.Max + ImVec2(0, 14), 20,
                                              widgets::Outline::Fill, 36);
    // Only the shape's coverage is used: a vertex with any alpha takes the shade colour, a fully
    // transparent one becomes 0, and the fade comes from blending between them.
    for (auto& v : soft.vtx) v.col = (v.col & IM_COL32_A_MASK) ? theme::to_u32(p.shade) : 0;
    widgets::add(backdrop, soft);
    m.card_min = rect.Min;
    m.card_max = rect.Max;
    // The card's rectangle is checked as well, so a press on the card never counts as one on the
    // backdrop.
    m.backdrop_clicked = pressed_here && !rect.Contains(ImGui::GetIO().MousePos);
    return m;
}

static Place question_place() {
    Place place;
    // The 68 is the card's padding of 36 plus 16 points free on each side: a work area 400 wide
    // gives 332 of content and a card of 368. A negative result is raised to 1 in modal.
    place.content_width = std::min(ImGui::GetMainViewport()->WorkSize.x - 68, 440.0f);
    return place;
}

bool asked(std::string_view question_text, bool reset) {
    const std::string question = text::shown(question_text);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float width = ImGui::GetContentRegionAvail().x;
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const float size = 16;
    ImGui::PushFont(font);
    // Scales the window's text to 16 points whatever size the font was loaded at, so that
    // measuring and drawing agree.
    ImGui::SetWindowFontScale(size / font->FontSize);
    auto height_of = [&](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size(), false, width).y;
    };
    // The height left for the question: a work area 700 high with a spacing of 8 leaves 700 - 68 -
    // 68 = 564.
    const float room = vp->WorkSize.y - 68 - (2 * spacing + 52);
    bool scrolls = false;
    if (height_of(question) <= room) {
        text::wrapped(question);
    } else {
        scrolls = true;
        std::string_view rest = question;
        float scroll_height = room;
        if (auto nl = question.find('\n'); nl != std::string::npos) {
            std::string_view first = std::string_view(question).substr(0, nl);
            if (height_of(first) <= room / 2) {
                text::wrapped(first);
                rest = std::string_view(question).substr(nl + 1);
                scroll_height = room - (spacing + height_of(first));
            }
        }
        const float line = ImGui::CalcTextSize(" ").y;
        KeyLog& k = kit::keys();
        const float down = float(k.take(SDLK_DOWN)), up = float(k.take(SDLK_UP));
        const float page_down = float(k.take(SDLK_PAGEDOWN)), page_up = float(k.take(SDLK_PAGEUP));
        // A page moves by the visible height less one line, so a line of context stays, and by at
        // least one line. The keys are taken only in this branch, so a question that fits leaves
        // them alone.
        const float step = line * (down - up) + std::max(scroll_height - line, line) * (page_down - page_up);
        ImGui::BeginChild("##kit-confirm-question", ImVec2(0, std::max(scroll_height, 1.0f)), false);
        // ImGui keeps a child window's scroll by its id, so a newly opened question would
        // otherwise start where the last one was left.
        if (reset) ImGui::SetScrollY(0);
        text::wrapped(rest);
        if (step != 0) ImGui::SetScrollY(std::clamp(ImGui::GetScrollY() + step, 0.0f, ImGui::GetScrollMaxY()));
        ImGui::EndChild();
    }
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
    return scrolls;
}

void line(fonts::Family family, float size, theme::Color colour, std::string_view text) {
    ImFont* font = fonts::font_of(family);
    // Read before ItemSize, which moves the cursor on to the next item.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 sz = text::measure(font, size, text);
    ImGui::ItemSize(ImRect(at, at + sz));
    text::draw(ImGui::GetWindowDrawList(), font, size, at, theme::to_u32(colour), text);
}

// With a spacing of 8, gap(18) makes a dummy 10 high; a gap smaller than the spacing makes one of
// height 0.
void gap(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

}  // namespace confirm

confirm::Answer Confirm::show_labelled(std::string_view question, std::string_view confirm_label,
                                       std::string_view keep_label) {
    if (!open) return confirm::Answer::Undecided;
    confirm::Answer answer = confirm::Answer::Undecided;
    confirm::Shown m = confirm::modal(confirm::question_place(), [&] {
        // Passes just_opened on before the end of this body clears it, so the scroll is reset on
        // the first frame only.
        confirm::asked(question, just_opened);
        confirm::gap(18);
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        const float total = widgets::button_width(keep_label, 0) + gap + widgets::button_width(confirm_label, 0);
        ImGui::SetCursorPosX(row_start(total));
        widgets::Response keep = widgets::button(keep_label, widgets::Kind::Main, 0);
        ImGui::SameLine();
        widgets::Response yes = widgets::button(confirm_label, widgets::Kind::Danger, 0);
        if (yes.clicked) answer = confirm::Answer::Confirmed;
        if (keep.clicked) answer = confirm::Answer::Kept;
        if (just_opened) {
            just_opened = false;
            // The focus starts on the keeping button, not on the destructive one. It is set after
            // the button is drawn because its id comes from the response.
            kit::set_focus(keep.id);
        }
    });
    // Runs after the buttons and overwrites their answer, so Escape in the same frame as a
    // confirming click still keeps.
    if (kit::take_any(SDLK_ESCAPE) > 0) answer = confirm::Answer::Kept;
    else if (m.backdrop_clicked) answer = confirm::Answer::Kept;
    if (answer != confirm::Answer::Undecided) {
        open = just_opened = false;
        // The dialog has already been drawn this frame; another frame has to show it gone.
        kit::request_repaint(0);
    }
    return answer;
}

// Drops what modal returns and reads no Escape, so nothing here can end it. It uses the same
// window ids as the question and passes no reset, so a scrolled question stays where it was.
void Confirm::busy(std::string_view question, std::string_view work) {
    confirm::modal(confirm::question_place(), [&] {
        confirm::asked(question, false);
        confirm::gap(18);
        ImGui::SetCursorPosX(row_start(widgets::button_width(work, 0)));
        ImGui::BeginDisabled();
        widgets::button(work, widgets::Kind::Plain, 0);
        ImGui::EndDisabled();
    });
}

}  // namespace cw::app::ui
