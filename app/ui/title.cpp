/*
 * Looks up a heading's text in the current language and draws it, in the display font when there
 * is one. The whole-window form puts the same heading in a bare window over the main viewport's
 * work area.
 */
#include "app/ui/title.h"

#include <imgui.h>

#include "app/ui/fonts.h"
#include "core/i18n.h"

namespace cw::app::ui {

void view_title(std::string_view key) {
    std::string_view text = i18n::text_at(i18n::CURRENT.load(), key);
    fonts::note_text(text);
    ImFont* font = fonts::family(fonts::Family::Display);
    if (font) ImGui::PushFont(font);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (font) ImGui::PopFont();
}

void page_title(const char* window_id, std::string_view key) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    constexpr ImGuiWindowFlags kWhole = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin(window_id, nullptr, kWhole)) view_title(key);
    // ImGui wants End even when Begin returned false.
    ImGui::End();
}

}  // namespace cw::app::ui
