/*
 * A command palette: `entries` turns the command table into labelled actions, `filtered_folded`
 * ranks them against the typed text, and `Palette::show` draws the field and the rows in a modal
 * card. Control runs in two stages. `Palette::keys` consumes the key presses and only records them
 * as a pending step and a pending run; `step` then applies these to the current matches, draws the
 * card and returns the chosen action, if there is one. Matches hold indexes into the entry list
 * they were made from, so the two must be used together.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/palette.h"

#include <SDL_keycode.h>
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/confirm.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "core/utf8.h"

namespace cw::app::ui::palette {

namespace {

namespace actions = chat::app_actions;

// Knows lowercase accented letters in their single-character form only, so text must be lowercased
// first. A letter missing here, or a separate combining accent, passes through unchanged.
char32_t base_letter(char32_t c) {
    switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
    }
}

// Letters and numbers of any script.
bool letter_or_digit(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The choice becomes part of the searched label, and since a space precedes it, its first letter
// earns the word-start bonus in `filtered_folded`.
std::string labelled(std::string_view command, std::string_view choice) {
    std::string s(command);
    s += " — ";
    s += choice;
    return s;
}

using confirm::gap;
using confirm::line;

// One row of the list: true when clicked (pointer or keyboard).
bool row(std::size_t index, std::string_view label, bool highlighted) {
    const theme::Palette& p = theme::current_palette();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The row's position keeps the ids apart, as every row uses the same name. The id belongs to
    // the position, not to the entry shown there.
    ImGui::PushID(static_cast<int>(index));
    const ImGuiID id = kit::id_of("palette-row");
    ImGui::PopID();
    const ImVec2 min = window->DC.CursorPos;
    const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + kRowHeight);
    access::Node node{access::Role::Button, std::string(label)};
    node.on = highlighted;
    const widgets::Response r = widgets::interact({.id = id, .min = min, .max = max, .node = std::move(node)});
    ImDrawList* painter = window->DrawList;
    if (highlighted) {
        painter->AddRectFilled(min, max, theme::to_u32(p.control_on), 10);
        // Requested on every frame the row is highlighted, so the list follows the selection when
        // the arrow keys take it out of view.
        ImGui::ScrollToBringRectIntoView(window, ImRect(min, max));
    } else if (r.hovered) {
        painter->AddRectFilled(min, max, theme::to_u32(p.raised_hover), 10);
    }
    if (r.focused) widgets::ring_around(painter, min, max, 10);
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 sz = text::measure(font, 15, label);
    text::draw(painter, font, 15, ImVec2(min.x + 12, std::round((min.y + max.y - sz.y) * 0.5f)),
               theme::to_u32(highlighted ? p.on_control : p.text), label);
    return r.clicked;
}

}  // namespace

std::u32string folded(std::string_view input) {
    const std::string valid = utf8::lossy(input);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale makes the result independent of the user's language; Turkish rules, for one,
    // would turn "I" into a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    std::u32string out;
    out.reserve(static_cast<std::size_t>(u.length()));
    // `length` counts UTF-16 units, so the index moves by whole code points; a character stored as
    // a surrogate pair yields one element.
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        out.push_back(base_letter(static_cast<char32_t>(c)));
        i = u.moveIndex32(i, 1);
    }
    return out;
}

// Spaces leave the query but stay in the labels, so "op fi" searches as "opfi" and still finds
// "open file". A query of spaces alone becomes empty and keeps every entry.
std::u32string query_key(std::string_view query) {
    std::u32string q = folded(query);
    std::erase_if(q, [](char32_t c) { return utf8::is_space(c); });
    return q;
}

// Expects a query already passed through `query_key`. An entry is kept when its label holds the
// query's letters in order, gaps allowed. For "open file", "op" scores 4 + 5 = 9, while "of"
// scores 4 + 1 = 5: its "f" gets 1, plus 3 for starting a word, minus 3 for the gap.
std::vector<Match> filtered_folded(std::span<const Entry> entries, std::u32string_view query) {
    std::vector<Match> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (query.empty()) {
            kept.push_back({i, 0});
            continue;
        }
        const std::u32string label = folded(entries[i].label);
        std::int64_t score = 0;
        std::size_t start = 0;
        std::optional<std::size_t> previous;
        bool matched = true;
        for (char32_t c : query) {
            // Taking the leftmost occurrence never loses a possible match, but the score is that
            // of this one path, not of the best one.
            const std::size_t at = label.find(c, start);
            if (at == std::u32string::npos) {
                matched = false;
                break;
            }
            score += previous && at == *previous + 1 ? 5 : 1;
            if (at == 0 || !letter_or_digit(label[at - 1])) score += 3;
            // Skipped letters cost one point each up to three, so a far-off word is not penalised
            // without limit.
            score -= static_cast<std::int64_t>(std::min<std::size_t>(at - start, 3));
            previous = at;
            start = at + 1;
        }
        if (matched) kept.push_back({i, score});
    }
    // Equal scores keep the order of the entries; with an empty query all scores are 0 and the
    // order is unchanged.
    std::stable_sort(kept.begin(), kept.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
    return kept;
}

std::vector<Match> filtered(std::span<const Entry> entries, std::string_view query) {
    return filtered_folded(entries, query_key(query));
}

std::vector<Entry> entries() {
    std::vector<Entry> out;
    auto add = [&out](std::string label, const actions::CommandRow& row, std::optional<std::string_view> value) {
        // A command that cannot be built with this value is left out of the list.
        auto built = AppAction::build(row, value);
        if (built) out.push_back({std::move(label), std::move(*built)});
    };
    for (const actions::CommandRow& row : actions::commands()) {
        const std::string_view command = i18n::t(row.palette_key);
        switch (row.value_kind) {
        case actions::ValueKind::None:
        case actions::ValueKind::Tab:
        case actions::ValueKind::Folder:
        case actions::ValueKind::Video: add(std::string(command), row, std::nullopt); break;
        case actions::ValueKind::Choice:
            for (const actions::Choice& c : row.choices) add(labelled(command, i18n::t(c.label_key)), row, c.value);
            break;
        case actions::ValueKind::Provider:
            for (const auto& spec : providers::catalog::entries()) add(labelled(command, spec.name), row, spec.id);
            break;
        // Commands that need a model get no entry.
        case actions::ValueKind::Model: break;
        }
    }
    return out;
}

// Returns true when the palette was opened or closed by a key.
bool Palette::keys(KeyLog& log) {
    bool repaint = false;
    if (log.take(SDLK_k, kModCtrl, false) > 0) {
        // Read before `close`, so that the same shortcut opens a closed palette and closes an open
        // one.
        const bool was_open = open;
        close();
        if (!was_open) open = just_opened = true;
        repaint = true;
    }
    // While closed, the palette leaves Escape, the arrows and Enter in the log.
    if (!open) return repaint;
    if (log.take(SDLK_ESCAPE) > 0) {
        close();
        return true;
    }
    const auto down = static_cast<std::int64_t>(log.take(SDLK_DOWN));
    const auto up = static_cast<std::int64_t>(log.take(SDLK_UP));
    const std::size_t enter = log.take(SDLK_RETURN) + log.take(SDLK_KP_ENTER);
    // Presses add up until `step` applies them: three down and one up move the selection by two.
    pending_step += down - up;
    if (enter > 0) pending_run = true;
    return repaint;
}

// The result is a position in `matches`, not in `list`.
std::optional<std::size_t> Palette::show(std::span<const Entry> list, std::span<const Match> matches,
                                         bool& backdrop_clicked) {
    const theme::Palette& p = theme::current_palette();
    std::optional<std::size_t> clicked;
    confirm::Place place;
    place.backdrop_id = "##palette-backdrop";
    place.card_id = "##palette-card";
    place.content_width = std::min(ImGui::GetMainViewport()->WorkSize.x - 68, kContentWidth);
    const confirm::Shown shown = confirm::modal(place, [&] {
        line(fonts::Family::Strong, 17, p.text, i18n::t("Palette.Title"));
        gap(10);
        const text_input::Response field = text_input::text_input(query, i18n::t("Palette.Hint"));
        if (utf8::count(query) > kMaxQuery) query = std::string(utf8::first_chars(query, kMaxQuery));
        // The exchange comes first so that the flag is cleared even when the field lacks focus.
        // Focus returns to the field whenever it is lost, so typing goes on after a click
        // elsewhere.
        if (std::exchange(just_opened, false) || !field.focused) kit::set_focus(field.id);
        gap(10);
        if (matches.empty()) {
            line(fonts::Family::Proportional, 15, p.muted, i18n::t("Palette.Empty"));
        } else {
            // The height counts the rows alone, hence the zero item spacing below; past the
            // maximum the rows scroll.
            const float height = std::min(kRowHeight * static_cast<float>(matches.size()), kMaxListHeight);
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
            ImGui::BeginChild("##palette-rows", ImVec2(0, height), false);
            for (std::size_t i = 0; i < matches.size(); ++i)
                if (row(i, list[matches[i].entry].label, static_cast<std::int64_t>(i) == selected)) clicked = i;
            ImGui::EndChild();
            ImGui::PopStyleVar();
        }
        gap(8);
        line(fonts::Family::Proportional, 13, p.muted, i18n::t("Palette.Keys"));
    });
    backdrop_clicked = shown.backdrop_clicked;
    return clicked;
}

std::optional<AppAction> step(Palette& p) {
    if (!p.open) return std::nullopt;
    const std::vector<Entry> list = entries();
    // The query is folded again only when its text has changed since the last frame.
    if (p.folded_for != p.query) {
        p.folded_query = query_key(p.query);
        p.folded_for = p.query;
    }
    const std::vector<Match> matches = filtered_folded(list, p.folded_query);
    if (matches.empty()) {
        p.selected = 0;
        p.pending_step = 0;
    } else {
        const auto n = static_cast<std::int64_t>(matches.size());
        // Wraps at both ends: with 5 matches, one step up from 0 gives -1, then 4. It also brings
        // a selection left over from a longer list back into range, 6 becoming 1.
        p.selected = ((std::max<std::int64_t>(p.selected, 0) + p.pending_step % n) % n + n) % n;
        p.pending_step = 0;
    }
    std::optional<std::size_t> chosen;
    if (p.pending_run && !matches.empty()) chosen = static_cast<std::size_t>(p.selected);
    // Cleared even without matches, so an Enter on an empty list does not fire once matches
    // appear.
    p.pending_run = false;
    const std::string before = p.query;
    bool backdrop = false;
    // `show` may edit the query, yet the rows drawn are those of the old text. A click takes
    // precedence over Enter.
    if (auto clicked = p.show(list, matches, backdrop)) chosen = clicked;
    if (p.query != before) {
        // The old position means nothing in the new ranking, so selection returns to the best
        // match, and another frame is requested to show it.
        p.selected = 0;
        kit::request_repaint(0);
    }
    if (chosen) {
        // Copied out because the entry list lives only for this call.
        AppAction action = list[matches[*chosen].entry].action;
        p.close();
        kit::request_repaint(0);
        return action;
    }
    if (backdrop) {
        p.close();
        kit::request_repaint(0);
    }
    return std::nullopt;
}

}  // namespace cw::app::ui::palette
