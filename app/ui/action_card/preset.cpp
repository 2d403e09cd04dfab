// The editor that keeps a card's command as a named preset: a name field, Save (only for a
// name the settings take) and Cancel.
#include <imgui_internal.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text_input.h"
#include "core/i18n.h"

namespace cw::app::ui {

ActionCard::PresetClick ActionCard::preset_editor(bool valid) {
    PresetClick clicked = PresetClick::None;
    if (action_card::CardButton{i18n::t("Card.PresetSave"), false}.show(valid).clicked) clicked = PresetClick::Save;
    ImGui::SameLine();
    if (widgets::button(i18n::t("Card.Cancel"), widgets::Kind::Plain, 0).clicked && clicked == PresetClick::None)
        clicked = PresetClick::Cancel;
    return clicked;
}

void ActionCard::preset_block() {
    if (!drawing.preset) return;
    action_card::PresetEditor& editor = *drawing.preset;
    // The row's own Cancel is under the card's id too: the editor's buttons have their own.
    ImGui::PushOverrideID(kit::id_of("preset-editor"));
    const auto field = text_input::text_input(editor.name, i18n::t("Card.PresetName"));
    if (editor.focus) {
        editor.focus = false;
        kit::set_focus(field.id);
    }
    const auto valid = settings::Preset::valid_name(editor.name);
    const PresetClick clicked = preset_editor(valid.has_value());
    ImGui::PopID();
    if (clicked == PresetClick::Save && valid) {
        outbox.preset = settings::Preset{*valid, command_line};
    } else if (clicked != PresetClick::Cancel) {
        return;
    }
    drawing.preset.reset();
}

}  // namespace cw::app::ui
