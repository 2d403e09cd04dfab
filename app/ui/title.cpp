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

}  // namespace cw::app::ui
