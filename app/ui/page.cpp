/*
 * Opens a bare ImGui window over the main viewport's work area and paints the current theme's
 * ground on it before any other drawing; the caller draws on top and must close the window with
 * ImGui::End.
 */
#include "app/ui/page.h"

#include "app/ui/theme.h"

namespace cw::app::ui::page {

namespace {

constexpr ImGuiWindowFlags kPage = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoNav;

}  // namespace

Page begin(const char* id) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    Page p{vp->WorkPos, vp->WorkSize, nullptr};
    ImGui::SetNextWindowPos(p.origin);
    ImGui::SetNextWindowSize(p.size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(id, nullptr, kPage);
    // Begin has already read the padding and border size, so popping them here keeps them from
    // windows nested inside.
    ImGui::PopStyleVar(2);
    p.draw = ImGui::GetWindowDrawList();
    theme::paint_ground(p.draw, p.origin, ImVec2(p.origin.x + p.size.x, p.origin.y + p.size.y), theme::current());
    return p;
}

}  // namespace cw::app::ui::page
