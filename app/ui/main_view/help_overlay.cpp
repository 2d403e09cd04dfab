/*
 * Draws the shortcut list as a two-column table in a modal card. `show` first measures the key
 * texts to settle one column width, then calls `row` for each entry with that shared Grid, so the
 * meanings line up. The click that closes the card is handled after the drawing.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/help_overlay.h"

#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/confirm.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"

namespace cw::app::ui::help_overlay {

namespace {

constexpr float kSize = 14;
constexpr float kAcross = 18;
constexpr float kDown = 7;

// Both are translation keys, looked up on each drawing, so the table itself holds no language.
struct Row {
    std::string_view keys, meaning;
};
constexpr std::array<Row, 11> kRows = {{
    {"Help.Play", "Help.Play.Do"},
    {"Help.Seek", "Help.Seek.Do"},
    {"Help.SeekFine", "Help.SeekFine.Do"},
    {"Help.SeekCoarse", "Help.SeekCoarse.Do"},
    {"Help.Start", "Help.Start.Do"},
    {"Help.Frame", "Help.Frame.Do"},
    {"Help.Mute", "Help.Mute.Do"},
    {"Help.Fullscreen", "Help.Fullscreen.Do"},
    {"Help.Markers", "Help.Markers.Do"},
    {"Help.ClearMarkers", "Help.ClearMarkers.Do"},
    {"Help.Refresh", "Help.Refresh.Do"},
}};

using confirm::gap;
using confirm::line;

}  // namespace

void row(const Grid& grid, std::string_view keys, std::string_view meaning) {
    const theme::Palette& p = theme::current_palette();
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    ImFont* prop = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float meaning_x = at.x + grid.keys_width + kAcross;
    // The meaning wraps in what is left of the card, but at no less than kKeysColumn.
    const float wrap = std::max(ImGui::GetContentRegionAvail().x - grid.keys_width - kAcross, kKeysColumn);
    const ImVec2 ks = text::measure(strong, kSize, keys);
    std::vector<std::string> lines = text::wrap(prop, kSize, meaning, wrap, 0);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    text::draw(painter, strong, kSize, at, theme::to_u32(p.text), keys);
    // The row is as high as its taller side: three wrapped lines of 14 make it 42.
    float h = ks.y;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text::draw(painter, prop, kSize, ImVec2(meaning_x, at.y + kSize * static_cast<float>(i)),
                   theme::to_u32(p.text_secondary), lines[i]);
        h = std::max(h, kSize * static_cast<float>(i + 1));
    }
    // Text put straight on the draw list does not move ImGui's cursor; this does, so the next row
    // starts below.
    ImGui::ItemSize(ImRect(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + h)));
    gap(kDown);
}

void Help::show(bool& open) {
    if (!open) return;
    const theme::Palette& p = theme::current_palette();
    confirm::Place place;
    place.backdrop_id = "##help-backdrop";
    place.card_id = "##help-card";
    // Leaves 68 of the window's width free: 432 in a window 500 wide, 460 from 528 up.
    place.content_width = std::min(ImGui::GetMainViewport()->WorkSize.x - 68, kContentWidth);
    place.anchor = ImVec2(0.5f, 0);
    place.pivot = ImVec2(0.5f, 0);
    place.offset = ImVec2(0, 64);
    const std::string list_keys = std::string(i18n::t("Help.List")) + " / F1";
    const confirm::Shown shown = confirm::modal(place, [&] {
        line(fonts::Family::Strong, 17, p.text, i18n::t("Help.Title"));
        gap(12);
        ImGui::PushID("shortcut-list-rows");
        Grid grid;
        ImFont* strong = fonts::font_of(fonts::Family::Strong);
        for (const Row& r : kRows)
            grid.keys_width = std::max(grid.keys_width, text::measure(strong, kSize, i18n::t(r.keys)).x);
        // This entry is not in kRows, so it is measured apart.
        grid.keys_width = std::max(grid.keys_width, text::measure(strong, kSize, list_keys).x);
        // Leaves the meanings their least width: with 460 of content the keys get at most 332. In
        // a very narrow window the result can reach zero or less, hence the floor of 1 after it.
        grid.keys_width = std::min(grid.keys_width, place.content_width - kAcross - kKeysColumn);
        grid.keys_width = std::max(grid.keys_width, 1.0f);
        for (const Row& r : kRows) row(grid, i18n::t(r.keys), i18n::t(r.meaning));
        row(grid, list_keys, i18n::t("Help.List.Do"));
        ImGui::PopID();
        // The last row already left kDown below it; the two gaps make 10.
        gap(10 - kDown);
        line(fonts::Family::Proportional, 13, p.muted, i18n::t("Help.Hint"));
    });
    if (shown.backdrop_clicked) {
        open = false;
        kit::request_repaint(0);
    }
}

}  // namespace cw::app::ui::help_overlay
