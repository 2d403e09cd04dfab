/*
 * Sets up a full-window page in Dear ImGui: begin opens a bare window over the main viewport's
 * work area and paints the ground, begin_body opens a scrolling child column in it, and section
 * places headings at the cursor. The calls nest: begin, begin_body, the rows, end_body, then
 * ImGui::End from the caller.
 */
#include "app/ui/kit/page.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/shell/fonts.h"

namespace cw::app::ui::page {

namespace {

constexpr ImGuiWindowFlags kPage = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoNav;
constexpr float kScrollbar = 10;

}  // namespace

Page begin(const char* id) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    Page p{vp->WorkPos, vp->WorkSize, nullptr};
    ImGui::SetNextWindowPos(p.origin);
    ImGui::SetNextWindowSize(p.size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(id, nullptr, kPage);
    // Begin has already copied the padding and border into the window, so popping here gives the
    // page's contents the normal style back.
    ImGui::PopStyleVar(2);
    p.draw = ImGui::GetWindowDrawList();
    theme::paint_ground(p.draw, p.origin, ImVec2(p.origin.x + p.size.x, p.origin.y + p.size.y), theme::current());
    return p;
}

void begin_body(const char* id, ImVec2 at, float width, float height, float gap) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(gap, gap));
    ImGui::BeginChild(id, ImVec2(width + kScrollbar, height), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    // The column keeps its width whether or not the scroll bar shows.
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    // Both right edges are counted from the cursor, which starts at the column's left edge: at
    // width 400 the child is 410 wide and rows still end at 400.
    body->ContentRegionRect.Max.x = body->WorkRect.Max.x = body->DC.CursorPos.x + width;
}

void end_body() {
    ImGui::EndChild();
    // Matches the three pushes in begin_body, whose item spacing has to last through all the rows.
    ImGui::PopStyleVar(3);
}

void section(std::string_view title) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 0.0f), 20));
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const float h = text::measure(font, 15, title).y;
    // Centres the title in the 20-high row: a 16-high text starts 2 below the top. Rounding keeps
    // the glyphs on whole pixels.
    text::draw(window->DrawList, font, 15, ImVec2(at.x, std::round(at.y + (20 - h) * 0.5f)),
               theme::to_u32(theme::current_palette().text), title);
}

}  // namespace cw::app::ui::page
