/*
 * Draws the rows of immediate choices and the settings re-import section, anew each frame from the
 * values passed in. General_rows applies no choice itself: it compares what a control returned
 * with the value it was given and leaves an Action in the caller's slot, so a control shows a new
 * value once the caller passes it. The language and theme rows turn table positions into codes and
 * so depend on the tables' order. legacy_rows opens the confirmation and shows the outcome that
 * SettingsView holds.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/general_tab.h"

#include <array>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/dropdown.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/settings_view/model_picker.h"
#include "app/ui/kit/segmented.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::settings_view {
namespace {

constexpr const char* kTarget = "Clipwright::ui::settings_view";
constexpr float kRow = 34, kGap = 8, kButtonMin = 90;
// Position ties this table to kLanguageKeys: entry i of both is the same language, so a new one
// goes at the same place in each, and `names` in general_rows grows with them.
constexpr std::array<std::string_view, 3> kCodes{"en", "fr", "es"};
constexpr std::array<std::string_view, 3> kLanguageKeys{"Language.English", "Language.French", "Language.Spanish"};
// The position is the theme code that Action::Theme carries, so reordering the keys would change
// what a click selects.
constexpr std::array<std::string_view, 3> kThemeKeys{"Settings.ThemeAuto", "Settings.ThemeLight", "Settings.ThemeDark"};

// A label after a control in the same 34-high row, centred vertically, one line.
void row_text(std::string_view said, theme::Color colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const std::vector<std::string> rows = text::wrap(font, 14, said, avail, 1);
    const std::string_view shown = rows.empty() ? std::string_view() : std::string_view(rows[0]);
    // Measured on the row that wrap left, not on the whole text. With the cursor at y 100, a text
    // 16 high starts at 100 + (34 - 16) / 2 = 109.
    const float h = text::measure(font, 14, shown).y;
    text::draw(window->DrawList, font, 14, ImVec2(at.x, std::round(at.y + (kRow - h) * 0.5f)), theme::to_u32(colour),
               shown);
    // Drawing into the draw list does not move the cursor; this claims the row's space so that the
    // next item lands below it.
    ImGui::Dummy(ImVec2(avail, kRow));
}

}  // namespace

std::size_t language_index(std::string_view lang) {
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (lang == kCodes[i]) return i;
    return 0;
}

void general_rows(std::string_view lang, int theme_code, bool reopen, std::optional<Action>& slot) {
    const theme::Palette& p = theme::current_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));

    // Language: each in its own name.
    std::array<std::string_view, 3> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = i18n::t_in(lang, kLanguageKeys[i]);
    const std::size_t current = language_index(lang);
    model_picker::row_label(i18n::t_in(lang, "Settings.Language"), kLabelWidth);
    ImGui::SameLine(0, kGap);
    ImGui::PushID("language");
    if (auto c = dropdown::dropdown(i18n::t_in(lang, "Settings.Language"), current, names, 200);
        c && *c < kCodes.size() && *c != current)
        slot = Action{Action::Language{kCodes[*c]}};
    ImGui::PopID();

    // Theme.
    std::array<std::string_view, 3> themes{};
    for (std::size_t i = 0; i < themes.size(); ++i) themes[i] = i18n::t_in(lang, kThemeKeys[i]);
    model_picker::row_label(i18n::t_in(lang, "Settings.Theme"), kLabelWidth);
    ImGui::SameLine(0, kGap);
    // A code outside 0 to 2 shows the first segment, Auto.
    const std::size_t chosen = theme_code >= 0 && theme_code <= 2 ? std::size_t(theme_code) : 0;
    ImGui::PushID("theme");
    const auto picked = segmented::segmented(themes, chosen, widgets::segment_width(themes, 90), {10, 7, true, true});
    ImGui::PopID();
    // Compared with the raw code, not with `chosen`: for a code of 7 the row shows Auto, and a
    // click that returns Auto still sends Theme 0.
    if (picked && int(*picked) != theme_code) slot = Action{Action::Theme{int(*picked)}};

    // Reopen the last video.
    const std::string_view reopen_text = i18n::t_in(lang, "Settings.ReopenLastVideo");
    ImGui::PushID("reopen");
    if (widgets::toggle(reopen_text, reopen).clicked) slot = Action{Action::ReopenLastVideo{!reopen}};
    ImGui::PopID();
    ImGui::SameLine(0, kGap);
    row_text(reopen_text, p.text_secondary);
    ImGui::PopStyleVar();
}

void SettingsView::legacy_rows(std::string_view lang) {
    const theme::Palette& p = theme::current_palette();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));
    settings_view::section(i18n::t_in(lang, "Settings.LegacySection"));
    settings_view::line(i18n::t_in(lang, "Settings.LegacyHint"), p.text_secondary);
    if (widgets::button(i18n::t_in(lang, "Settings.ReimportLegacy"), widgets::Kind::Plain, kButtonMin).clicked) {
        log::info(kTarget, "settings: the user asks to reimport the .NET version's settings");
        // The click only asks for confirmation; no import starts here.
        confirm_reimport.open_now();
    }
    if (reimport_outcome) {
        // Every outcome other than Done is shown in the danger colour.
        const bool done = *reimport_outcome == ReimportOutcome::Done;
        settings_view::line(i18n::t_in(lang, outcome_key(*reimport_outcome)), done ? p.success : p.danger);
    } else {
        settings_view::line("", p.muted);
    }
    ImGui::PopStyleVar();
}

}  // namespace cw::app::ui::settings_view
