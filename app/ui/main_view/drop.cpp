/*
 * Handles the text and the drawing for files dragged or dropped on the window. `names` tries ever
 * shorter forms of a list of file names until one fits the limit, with `list_of` building each
 * form and `ends` cutting a single name in its middle. `argument` goes the other way and takes the
 * inserted text back out of a finished notice. `veil_wanted` decides from the pointer and the
 * browser's state whether the cover is due, and `veil` paints it in a window of its own.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/drop.h"

#include <algorithm>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::drop {

namespace {

// A name longer than this is cut before it is shown: it ends up shortened to 32 anyway.
constexpr std::size_t kNameRead = 4096;
// One code point but three bytes in UTF-8; lengths here are counted in code points, so it costs
// one character.
constexpr std::string_view kEllipsis = "…";

// The veil paints its own ground, so the window has none, and it takes no focus when it appears.
constexpr ImGuiWindowFlags kLayer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;

// The first k names joined, with the tail for the rest in the language.
std::string list_of(std::string_view language, std::span<const std::string> names, std::size_t k, std::size_t total) {
    // For five files and k = 2 this joins "a.mp4, b.mp4" and passes "3" as the count of the rest.
    // With k equal to the total the template is not used at all.
    std::string joined;
    for (std::size_t i = 0; i < k; ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    if (k >= total) return joined;
    const std::string more = std::to_string(total - k);
    const std::string_view parts[] = {joined, more};
    return i18n::fill(i18n::t_in(language, "Drop.NamesAndOthers"), parts);
}

// The first `n` code points and the last `m` code points of a valid text.
std::string ends(std::string_view s, std::size_t n, std::size_t m) {
    std::string out(utf8::first_chars(s, n));
    out += kEllipsis;
    const std::size_t total = utf8::count(s);
    // The `min` keeps the unsigned subtraction from wrapping when the text has fewer than `m` code
    // points.
    std::string_view rest = s.substr(utf8::first_chars(s, total - std::min(m, total)).size());
    out += rest;
    return out;
}

}  // namespace

std::string names(std::string_view language, std::span<const std::string> file_names) {
    if (file_names.empty()) return {};
    // Eighteen names joined take 34 characters at least: later names are only counted.
    std::vector<std::string> shown;
    const std::size_t total = file_names.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(total, 18); ++i) {
        // Cut by bytes before decoding, so a huge name costs little. A code point takes at most
        // four bytes, so the cut loses none of the first kNameRead characters.
        const std::string valid = utf8::lossy(utf8::cut_bytes(file_names[i], kNameRead * 4));
        shown.push_back(text::shown(utf8::first_chars(valid, kNameRead)));
    }
    auto fits = [](const std::string& s) { return utf8::count(s) <= kMaxNames; };
    if (total <= 18) {
        std::string all = list_of(language, shown, total, total);
        if (fits(all)) return all;
    }
    if (shown.size() > 1) {
        std::string two = list_of(language, shown, 2, total);
        if (fits(two)) return two;
    }
    std::string one = list_of(language, shown, 1, total);
    if (fits(one)) return one;
    // What the tail adds around the name is measured, and the name gets the remainder. A lone name
    // of 50 characters has nothing around it: room is 32, one goes to the ellipsis, and the 31
    // kept are the first 16 and the last 15.
    const std::size_t name_chars = utf8::count(shown[0]);
    const std::size_t around = utf8::count(one) - name_chars;
    const std::size_t room = around >= kMaxNames ? 0 : kMaxNames - around;
    if (name_chars > room) {
        const std::size_t keep = room > 1 ? room - 1 : 0;
        shown[0] = ends(shown[0], (keep + 1) / 2, keep / 2);
    }
    return list_of(language, shown, 1, total);
}

std::optional<std::string> argument(std::string_view notice_template, std::string_view text) {
    const std::size_t at = notice_template.find("{0}");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = notice_template.substr(0, at), suffix = notice_template.substr(at + 3);
    // Keeps prefix and suffix from overlapping in a short text, which would make the length below
    // wrap. "Added {0}." and "Added a.mp4." give "a.mp4"; a text of just prefix and suffix gives
    // an empty string, not none.
    if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
    return std::string(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
}

bool veil_wanted(bool files_hovering, bool browser_folded, ImVec2 pointer, ImVec2 browser_min, ImVec2 browser_max) {
    if (!files_hovering) return false;
    if (browser_folded) return true;
    return !ImRect(browser_min, browser_max).Contains(pointer);
}

void veil(ImVec2 min, ImVec2 max, ThemeKind kind) {
    const theme::Palette& p = theme::palette(kind);
    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(max - min);
    // Begin reads both values, so they are pushed before it and popped right after.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##drop-veil", nullptr, kLayer);
    ImGui::PopStyleVar(2);
    // Over the main window, under any modal card.
    if (!kit::modal_open()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, theme::to_u32(widgets::scale(p.ground, 190.0f / 255.0f)));
    painter->AddRect(min + ImVec2(12, 12), max - ImVec2(12, 12), theme::to_u32(p.focus), 16, 0, 2);
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const std::string_view label = i18n::text_at(i18n::CURRENT.load(), "Drop.Veil");
    const ImVec2 size = text::measure(font, 18, label);
    const ImVec2 centre = (min + max) * 0.5f;
    const ImVec2 pill_min = centre - size * 0.5f - ImVec2(28, 28), pill_max = centre + size * 0.5f + ImVec2(28, 28);
    painter->AddRectFilled(pill_min, pill_max, theme::to_u32(p.raised), 10);
    painter->AddRect(pill_min, pill_max, theme::to_u32(p.line), 10, 0, 1);
    text::draw(painter, font, 18, ImVec2(std::round(centre.x - size.x * 0.5f), std::round(centre.y - size.y * 0.5f)),
               theme::to_u32(p.text), label);
    const ImGuiID id = kit::id_of("drop-veil-pill");
    const ImRect pill(pill_min, pill_max);
    ImGui::SetCursorScreenPos(pill_min);
    ImGui::ItemSize(pill);
    // The pill is only painted, so it is registered as an item by hand. The hover call is made for
    // its effect on ImGui's hovered id; its result is not needed.
    if (ImGui::ItemAdd(pill, id)) (void)ImGui::ItemHoverable(pill, id);
    access::report({access::Role::Label, std::string(label)});
    ImGui::End();
}

}  // namespace cw::app::ui::drop
