/*
 * Draws a view's heading from a translated key, either into the window that is already open or
 * alone in a window over the viewport's work area.
 */
#include "app/ui/kit/title.h"

#include <imgui.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"

namespace cw::app::ui {

void view_title(std::string_view key) {
    std::string_view heading = i18n::text_at(i18n::CURRENT.load(), key);
    ImFont* font = fonts::family(fonts::Family::Display);
    if (font) ImGui::PushFont(font);
    text::label(heading);
    if (font) ImGui::PopFont();
}

void page_title(const char* window_id, std::string_view key) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    constexpr ImGuiWindowFlags kWhole = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin(window_id, nullptr, kWhole)) view_title(key);
    // End pairs with Begin even when Begin returned false, so it stays outside the condition.
    ImGui::End();
}

}  // namespace cw::app::ui
