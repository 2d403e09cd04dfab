// The chat card: title, search bar, the message list, chips (presets, suggestions, undo), the
// job rows, the attached pictures, the composer and its buttons, laid out bottom-up, and the
// undo's question and outcome last, on top of everything.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/files_view/jobs_view.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

#include <fmt/format.h>

namespace cw::app::ui::chat_view {

namespace {

enum class PillKind { Preset, Suggestion, Undo };
// `index` points into the presets or the suggestions, depending on `kind`; the undo chip does not
// use it.
struct Pill {
    std::string label;
    PillKind kind;
    std::size_t index = 0;
};

// Draws `body` in a child area of its own over the rectangle, above the composer's scroll
// area and the list, so that it gets the pointer there.
template <class F>
auto over(const char* id, ImVec2 min, ImVec2 size, F&& body) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, size, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav |
                          ImGuiWindowFlags_NoScrollWithMouse);
    // The padding is read when the child begins, so it is popped before the body runs and does not
    // leak into windows the body opens, such as tooltips.
    ImGui::PopStyleVar();
    auto result = body();
    // EndChild is due whatever BeginChild returned, so the body's result is held until the child
    // is closed.
    ImGui::EndChild();
    return result;
}

// A square icon button at `min` built like the kit's, with its own glyph.
bool square_button(const char* id, ImVec2 min, std::string_view label, bool enabled,
                   const std::function<void(ImDrawList*, ImVec2, ImU32)>& glyph) {
    return over(id, min, ImVec2(28, 28), [&] {
    ImGui::BeginDisabled(!enabled);
    const widgets::Response r = widgets::interact({.id = kit::id_of(label),
                                                   .min = min,
                                                   .max = min + ImVec2(28, 28),
                                                   .node = {access::Role::Button, std::string(label)},
                                                   .enabled = enabled});
    const ImRect bb(r.min, r.max);
    const theme::Palette& p = theme::current_palette();
    const widgets::State s = enabled ? widgets::State::of(r) : widgets::kDisabled;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto [top, bottom] = widgets::plain_face(p, s.hover);
    widgets::raised_control(dl, p, r.min, r.max, 8, top, bottom, p.shade, s);
    glyph(dl, bb.GetCenter(), theme::to_u32(widgets::scale(enabled ? p.text : p.muted, s.opacity)));
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), bb);
    if (r.focused) widgets::ring_around(dl, r.min, r.max, 8);
    // A plain rectangle test rather than the response's hover, so that a disabled button still
    // shows its label; the hand cursor is kept for the enabled one.
    if (ImGui::IsMouseHoveringRect(r.min, r.max)) {
        if (enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::BeginTooltip();
        text::label(label);
        ImGui::EndTooltip();
    }
    ImGui::EndDisabled();
    return r.clicked;
    });
}

void camera_glyph(ImDrawList* dl, ImVec2 c, ImU32 ink) {
    // The body sits 1 px below the centre to make room for the bump: the glyph runs from 7 px
    // above the centre to 6.5 px below it.
    const ImVec2 body_c = c + ImVec2(0, 1);
    const ImVec2 bmin = body_c - ImVec2(8, 5.5f), bmax = body_c + ImVec2(8, 5.5f);
    dl->AddRect(bmin, bmax, ink, 2, 0, 1.5f);
    dl->AddCircle(body_c, 3, ink, 0, 1.5f);
    const ImVec2 bump[] = {ImVec2(body_c.x - 3.5f, bmin.y), ImVec2(body_c.x - 3.5f, bmin.y - 2.5f),
                           ImVec2(body_c.x + 3.5f, bmin.y - 2.5f), ImVec2(body_c.x + 3.5f, bmin.y)};
    dl->AddPolyline(bump, 4, ink, 0, 1.5f);
}

void stop_glyph(ImDrawList* dl, ImVec2 c, ImU32 ink) {
    dl->AddRectFilled(c - ImVec2(4.5f, 4.5f), c + ImVec2(4.5f, 4.5f), ink, 2);
}

// The undo chip's hover text: the action's label and up to five of its files.
std::string undo_hover(const jobs::journal::Entry& e) {
    std::string out = text::shown(e.label);
    std::size_t n = 0;
    for (const auto& f : e.created) {
        // The ellipsis appears at the sixth file, so an action with exactly five files lists them
        // all without it.
        if (n++ == 5) {
            out += "\n…";
            break;
        }
        out += "\n" + text::shown(utf8::lossy(f.path.filename().native()));
    }
    return out;
}

}  // namespace

// Gives the composer two to five rows. Up to two wrapped lines give 68, four give 68 plus two line
// heights, and anything from five on gives 68 plus three.
float composer_height(const std::string& text, float width, bool turn_running) {
    ImFont* plain = fonts::font_of(fonts::Family::Proportional);
    const float line_h = text::measure(plain, 15, "Ag").y;
    // The width kept free for the buttons. It must equal the reserve in composer_and_buttons, or
    // the text would wrap differently here from how it is drawn and the height would be wrong.
    const float reserve = turn_running ? 102 : 70;
    // The wrap width is held to at least 1, since a narrow card would otherwise make it zero or
    // negative.
    const std::size_t lines =
        text.empty() ? 0 : text::wrap(plain, 15, text::shown(text), std::max(width - 20 - reserve, 1.0f), 0).size();
    const int rows = lines <= 1 ? 2 : int(std::min<std::size_t>(lines, 5));
    return 68 + float(rows - 2) * line_h;
}

// Tiles are 56 wide and start 64 apart, so n of them need 56 + 64 * (n - 1). A width of 300 gives
// 244 / 64 = 3, plus 1, so 4 tiles taking 248; a fifth would need 312. Below 56 the subtraction
// would go negative, which must not be converted to an unsigned count.
std::size_t tiles_that_fit(float width) { return width < 56 ? 0 : std::size_t((width - 56) / 64) + 1; }

bool ChatView::offers_undo() const {
    return undo && undo->last_entry && undo->gap.offers(*undo->last_entry);
}

// Computes every rectangle from sizes alone, without drawing. `bottom` starts above the composer
// and climbs past the jobs, the pictures and the chips, leaving a gap of 8 after each, while title
// and search are placed from the top. The list gets whatever remains between the two.
CardLayout card_layout(const CardSizes& s) {
    CardLayout l;
    // A far corner before the near one is pulled back to it, so the card's width and height do not
    // go negative.
    const float x0 = s.min.x, y0 = s.min.y, x1 = std::max(s.max.x, s.min.x), y1 = std::max(s.max.y, s.min.y);
    const float W = x1 - x0;
    auto rect = [](float ax, float ay, float bx, float by) { return records::Rect{ImVec2(ax, ay), ImVec2(bx, by)}; };
    l.composer = rect(x0, y1 - s.composer_height, x1, y1);
    float bottom = l.composer.min.y - 8;
    if (s.job_rows > 0) {
        // Rows are 34 high and 6 apart with 12 of padding above and below: three rows take 24 +
        // 102 + 12 = 138. job_rows draws with the same padding and spacing, so the numbers must
        // change together.
        const float h = 24 + 34 * float(s.job_rows) + 6 * float(s.job_rows - 1);
        l.jobs = rect(x0, bottom - h, x1, bottom);
        bottom = l.jobs.min.y - 8;
    }
    if (s.pictures) {
        l.pictures = rect(x0, bottom - 56, x1, bottom);
        bottom = l.pictures.min.y - 8;
    }
    l.title = rect(x0, y0, x1, y0 + s.title_height);
    const float header_bottom = y0 + s.title_height + 10;
    // An open search bar takes its 34 px height plus a gap of 10.
    const float list_top = header_bottom + (s.search_open ? 44 : 0);
    if (s.search_open) {
        // At a width of 400 the field takes 336 and the counter the last 56, after a gap of 8. The
        // field stops shrinking at 40, so on a very narrow card it is the counter that loses room.
        const float field_w = std::max(W - 64, 40.0f);
        l.search = rect(x0, header_bottom, x0 + field_w, header_bottom + 34);
        l.counter = rect(x0 + field_w + 8, header_bottom, x1, header_bottom + 34);
    }

    // The chips that fit: all of them, else only the undo chip, else none.
    auto flowed = [&](const std::vector<std::size_t>& which) {
        // Widths are collected in the order of `which`, so item k of the flow belongs to the chip
        // numbered which[k].
        std::vector<float> widths;
        for (std::size_t i : which) widths.push_back(s.chips[i].width);
        return widgets::flow(widths, W, 28, 6, 6);
    };
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < s.chips.size(); ++i) kept.push_back(i);
    widgets::Flow f = flowed(kept);
    // Chips give way when they would reach above the top of the list. With `bottom` at 300 and
    // `list_top` at 280, a single row of 28 would start at 272, so the presets and suggestions go
    // first; if the undo chip alone still needs that row, it goes too.
    if (!kept.empty() && bottom - f.height < list_top) {
        // `kept` holds chip numbers, not positions, so the survivors still point at the right
        // chips after the erase.
        std::erase_if(kept, [&](std::size_t i) { return !s.chips[i].undo; });
        f = flowed(kept);
        if (!kept.empty() && bottom - f.height < list_top) kept.clear();
    }
    if (!kept.empty()) {
        const float top = bottom - f.height;
        l.chips = rect(x0, top, x1, bottom);
        // x and y are an item's near corner, z and w its far corner, all relative to the flow.
        // chip_at[k] is the place of chip kept[k], and the two lists have the same length.
        for (const auto& it : f.items) l.chip_at.push_back(rect(x0 + it.x, top + it.y, x0 + it.z, top + it.w));
        l.kept = std::move(kept);
        bottom = top - 8;
    }
    // When no room is left the list becomes a rectangle of zero height rather than an inverted
    // one, and card() then skips drawing it.
    l.list = rect(x0, list_top, x1, std::max(bottom, list_top));

    const float by = l.composer.max.y - 6 - 28;
    // Buttons are 28 wide with 4 between them. Send starts 34 from the right edge and Stop 66; the
    // camera takes Stop's place when no turn runs and otherwise moves to 98. The composer's
    // reserves of 70 and 102 are these offsets plus 4.
    const float camera_x = s.turn ? x1 - 98 : x1 - 66;
    l.camera = rect(camera_x, by, camera_x + 28, by + 28);
    if (s.turn) l.stop = rect(x1 - 66, by, x1 - 38, by + 28);
    l.send = rect(x1 - 34, by, x1 - 6, by + 28);
    return l;
}

// Draws one frame of the card: it gathers the chips and sizes, computes the layout, then fills
// each rectangle. The order of the calls matters, since it sets the Tab order, what lies on top,
// and which text the composer shows in this frame.
void ChatView::card(std::string& composer) {
    if (unanswered) {
        // The text goes back only into a blank composer, so that it does not overwrite something
        // typed since. It is dropped either way, because moving out of an optional leaves it
        // engaged and it would be offered again next frame.
        if (utf8::trim(composer).empty()) composer = std::move(*unanswered);
        unanswered.reset();
    }
    handle_search_keys();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    const ImVec2 origin = window->DC.CursorPos;
    const ImVec2 avail = ImMax(ImGui::GetContentRegionAvail(), ImVec2(0, 0));
    ImFont* strong = fonts::font_of(fonts::Family::Strong);

    // The chips offered: presets and suggestions while the composer is empty and no turn runs,
    // the undo chip whenever the journal offers it.
    const auto& presets = inputs.presets;
    const auto& suggestions = inputs.suggestions;
    std::vector<Pill> pills;
    if (composer.empty() && !turn) {
        for (std::size_t i = 0; i < presets.size(); ++i) pills.push_back({text::shown(presets[i].name), PillKind::Preset, i});
        for (std::size_t i = 0; i < suggestions.size(); ++i)
            pills.push_back({text::shown(suggestions[i].second), PillKind::Suggestion, i});
    }
    // The undo chip does not depend on the composer or the turn, so it stays while the other chips
    // are hidden.
    if (offers_undo()) pills.push_back({std::string(i18n::t("Chat.Undo")), PillKind::Undo, 0});

    // The layout first, then each region into its rectangle.
    const std::string_view title = i18n::t("Chat.Title");
    CardSizes sizes;
    sizes.min = origin;
    sizes.max = origin + avail;
    sizes.title_height = text::measure(strong, 15, title).y;
    sizes.composer_height = composer_height(composer, avail.x, turn.has_value());
    const jobs::queue::Job* running = queue.running();
    // Counts the rows that job_rows will draw: one for each waiting job, plus the running one
    // unless it reports itself as waiting. If the two disagreed, the box would be too tall or
    // would cut rows off.
    for (const auto& j : queue.jobs) sizes.job_rows += j.waiting();
    if (running && !running->waiting()) ++sizes.job_rows;
    sizes.pictures = !attachments.empty();
    sizes.search_open = search.has_value();
    sizes.turn = turn.has_value();
    // One size is added per pill in the same order, so the numbers the layout returns in `kept`
    // can be used to index `pills`.
    for (const Pill& pl : pills) sizes.chips.push_back({widgets::chip_width(pl.label), pl.kind == PillKind::Undo});
    const CardLayout l = card_layout(sizes);

    text::draw(window->DrawList, strong, 15, l.title.min, theme::to_u32(p.text), title);
    // The search bar runs before the list: its query picks the match the list marks and
    // scrolls to this frame.
    const std::optional<std::uint64_t> current_match = search ? search_bar(l) : std::nullopt;

    // The undo chip ahead of the job rows, the pictures and the list, so that it comes before them
    // in the Tab order; the preset and suggestion chips come after the composer and its buttons.
    auto chip_over = [&](const char* id, std::size_t k) {
        // `k` counts the chips that were kept and indexes the rectangles; kept[k] leads back to
        // the pill. Mixing the two up would put labels on the wrong chips once some have been
        // dropped.
        const records::Rect& at = l.chip_at[k];
        return over(id, at.min, at.max - at.min, [&] { return widgets::chip(pills[l.kept[k]].label); });
    };
    for (std::size_t k = 0; k < l.kept.size(); ++k) {
        if (pills[l.kept[k]].kind != PillKind::Undo) continue;
        const auto r = chip_over("##chat-undo-chip", k);
        if (r.hovered && undo && undo->last_entry) {
            ImGui::BeginTooltip();
            text::label(undo_hover(*undo->last_entry));
            ImGui::EndTooltip();
        }
        if (r.clicked) undo_last();
    }
    if (sizes.job_rows > 0) job_rows(l.jobs);
    if (sizes.pictures) picture_strip(l.pictures);

    // The message list, in the room the layout left it.
    if (l.list.max.y > l.list.min.y) {
        ImGui::SetCursorScreenPos(l.list.min);
        ListOutput list = messages_list(l.list.max - l.list.min, current_match);
        // Text handed back by the list replaces the composer's before the composer is drawn, so it
        // shows in this same frame.
        if (list.composer_text) composer = std::move(*list.composer_text);
        if (list.continue_clicked) send_with(context, i18n::t("Chat.ContinueWord"), false);
    }
    composer_and_buttons(l, composer);

    // The preset and suggestion chips: a click fills the composer and hands it the focus.
    for (std::size_t k = 0; k < l.kept.size(); ++k) {
        const Pill& pill = pills[l.kept[k]];
        if (pill.kind == PillKind::Undo) continue;
        // These chips share one child name, so the pill's number is pushed to give each its own
        // id; without it a click could not be told apart between them.
        ImGui::PushID(int(l.kept[k]));
        const bool clicked = chip_over("##chat-chip", k).clicked;
        ImGui::PopID();
        if (!clicked) continue;
        // A preset inserts its command, not the name on the chip. A suggestion inserts its raw
        // text, while the chip carries the version prepared for display.
        composer = pill.kind == PillKind::Preset ? presets[pill.index].command : suggestions[pill.index].second;
        // The composer was already drawn in this frame, so its id is known, but the new text needs
        // another frame to appear.
        if (composer_id) kit::set_focus(*composer_id);
        kit::request_repaint();
    }
    // The regions above moved the cursor about. Putting it back and adding one item of the full
    // size makes the card take up exactly its area in the parent window.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(avail);

    // The undo's question and outcome last, so that they are drawn on top of the card.
    undo_frame();
}

// Draws the field and the counter and returns the id of the current match, or none. `search` must
// hold a value, which card() checks before the call.
std::optional<std::uint64_t> ChatView::search_bar(const CardLayout& l) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float field_w = l.search.max.x - l.search.min.x;
    ImGui::SetCursorScreenPos(l.search.min);
    SearchBar& bar = *search;
    const std::string before = bar.query;
    ImGui::PushItemWidth(field_w);
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float keep_work = window->WorkRect.Max.x, keep_content = window->ContentRegionRect.Max.x;
    // The window's right edges are pulled in to the field's end while it is drawn and restored
    // straight after, so that what follows in this window sees the full width again.
    window->WorkRect.Max.x = window->ContentRegionRect.Max.x = l.search.max.x;
    const auto field = text_input::text_input(bar.query, i18n::t("Chat.Search"));
    window->WorkRect.Max.x = keep_work;
    window->ContentRegionRect.Max.x = keep_content;
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    bar.field = field.id;
    // The focus request is used once: the exchange clears it, so the field does not grab the focus
    // on every frame.
    if (std::exchange(bar.focus, false)) kit::set_focus(field.id);
    // The limit counts characters rather than bytes, so a multi-byte character is not cut in half.
    // Trimming comes before the comparison below: a character added at the end of a full query is
    // cut off again, counts as no change, and the current match stays.
    if (utf8::count(bar.query) > kMaxQuery) bar.query = std::string(utf8::first_chars(bar.query, kMaxQuery));
    if (bar.query != before) {
        // A changed query starts again at the first hit and scrolls to it; without hits any
        // earlier scroll target is dropped.
        bar.index = 0;
        const auto hits = search_matches();
        scroll_target = hits.empty() ? std::nullopt : std::optional(messages[hits.front()].id);
    }
    std::optional<std::uint64_t> current_match;
    const auto hits = search_matches();
    if (hits.empty()) bar.index = 0;
    else {
        // Wraps the index, so 3 with three hits becomes 0. This also covers a hit list that has
        // shrunk since the last frame, and the empty case is handled first because a modulo by
        // zero is undefined.
        bar.index %= hits.size();
        current_match = messages[hits[bar.index]].id;
    }
    const std::string counter = search_counter(bar.query, bar.index, hits.size());
    if (!counter.empty()) {
        ImFont* plain = fonts::font_of(fonts::Family::Proportional);
        const float ch = text::measure(plain, 13, counter).y;
        text::draw(window->DrawList, plain, 13,
                   ImVec2(l.counter.min.x, std::round(l.counter.min.y + (34 - ch) * 0.5f)),
                   theme::to_u32(theme::current_palette().muted), counter);
    }
    return current_match;
}

// The running work and the waiting ones, each with its cancel button.
void ChatView::job_rows(const records::Rect& r) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const jobs::queue::Job* running = queue.running();
    dl->AddRectFilled(r.min, r.max, theme::to_u32(p.raised), 12);
    dl->AddRect(r.min, r.max, theme::to_u32(p.line), 12, 0, 1);
    // A click is only remembered here. Cancelling can change the queue, which must not happen
    // while the loop below walks its jobs.
    std::optional<std::uint64_t> cancel_id;
    ImGui::SetCursorScreenPos(r.min + ImVec2(12, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6));
    // The size is held to at least 1 because ImGui reads zero or a negative size as a request to
    // fill the remaining room.
    ImGui::BeginChild("##chat-jobs", ImMax(r.max - r.min - ImVec2(24, 24), ImVec2(1, 1)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav);
    if (running && !running->waiting()) {
        const auto* state = std::get_if<jobs::queue::Running>(&running->state);
        // PushID takes an int, so the 64-bit id is folded into its non-negative range.
        ImGui::PushID(int(running->id % 0x7fffffff));
        if (JobsView::row(running->label, jobs_view::running_state(state ? state->progress : std::nullopt),
                          theme::to_u32(p.text)))
            cancel_id = running->id;
        ImGui::PopID();
    }
    for (const auto& j : queue.jobs) {
        if (!j.waiting()) continue;
        ImGui::PushID(int(j.id % 0x7fffffff));
        if (JobsView::row(j.label, i18n::t("Jobs.WaitingState"), theme::to_u32(p.text_secondary))) cancel_id = j.id;
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    if (cancel_id) cancel_job(*cancel_id);
}

// The attached pictures; the last tile that fits stands for those past the edge.
void ChatView::picture_strip(const records::Rect& r) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    // Removal waits until after the loop, since erasing an entry would shift the ones still to be
    // drawn.
    std::optional<std::size_t> remove;
    const std::size_t count = attachments.size();
    const std::size_t fit = tiles_that_fit(r.max.x - r.min.x);
    const std::size_t tiles = std::min(count, fit);
    for (std::size_t i = 0; i < tiles; ++i) {
        // With 7 pictures and room for 4, the first three tiles show pictures and the fourth reads
        // "+4", which counts the picture it covers as well.
        const bool more = count > fit && i + 1 == tiles;
        const ImVec2 tmin(r.min.x + 64 * float(i), r.min.y), tmax = tmin + ImVec2(56, 56);
        dl->AddRectFilled(tmin, tmax, theme::to_u32(p.sunken), 8);
        auto& a = attachments.items[i];
        if (more) {
            const std::string said = fmt::format("+{}", count - i);
            const ImVec2 sz = text::measure(strong, 15, said);
            text::draw(dl, strong, 15, ImFloor((tmin + tmax - sz) * 0.5f), theme::to_u32(p.text_secondary), said);
        } else {
            // Uploads the thumbnail the first time its tile is drawn; pictures behind the "+N"
            // tile wait until they get a tile of their own.
            if (!a.texture && a.thumbnail) {
                const auto& t = *a.thumbnail;
                if (ImTextureID id = texture::maker()(int(t.width), int(t.height), t.rgba)) a.texture = id;
                // The pixels are dropped even when no texture came back, so a failed upload is not
                // tried again on every frame and the tile shows the type instead.
                a.thumbnail.reset();
            }
            if (a.texture && a.texture.value()) {
                records::draw_texture(dl, fmt::format("chat-attachment-{}", i), *a.texture, tmin, tmax);
            } else {
                std::string kind = a.image.mime_type;
                // "image/png" is cut to "png" and then shown as "PNG". The loop changes ASCII
                // letters alone, which leaves the bytes of other UTF-8 characters intact.
                if (kind.starts_with("image/")) kind.erase(0, 6);
                kind = text::shown(kind);
                for (char& ch : kind)
                    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
                const ImVec2 sz = text::measure(strong, 12, kind);
                // A long type name could be wider than the tile, so the text is clipped to it.
                dl->PushClipRect(tmin, tmax, true);
                text::draw(dl, strong, 12, ImFloor((tmin + tmax - sz) * 0.5f), theme::to_u32(p.muted), kind);
                dl->PopClipRect();
            }
        }
        dl->AddRect(tmin, tmax, theme::to_u32(p.line), 8, 0, 1);
        // The remove control: for "+N", the last picture.
        const std::size_t target = more ? count - 1 : i;
        ImGui::PushID("chat-attachment-remove");
        // The tile number makes the id of "x" differ from tile to tile.
        ImGui::PushID(int(i));
        const ImVec2 rmin(tmax.x - 3 - 18, tmin.y + 3);
        const ImRect rb(rmin, rmin + ImVec2(18, 18));
        ImGui::ItemSize(ImRect(rb.Min, rb.Min));
        // Through the kit's step like every control, so that Tab reaches it as well.
        const widgets::Response x = widgets::interact({.id = ImGui::GetID("x"),
                                                       .min = rb.Min,
                                                       .max = rb.Max,
                                                       .node = {access::Role::Button, i18n::t("Chat.RemoveAttachment")},
                                                       .takes_space = false});
        ImGui::PopID();
        ImGui::PopID();
        const ImVec2 c = rb.GetCenter();
        dl->AddCircleFilled(c, 9, theme::to_u32(x.hovered ? p.danger : p.raised));
        const ImU32 ink = theme::to_u32(x.hovered ? p.on_accent : p.text);
        dl->AddLine(c + ImVec2(-3.6f, -3.6f), c + ImVec2(3.6f, 3.6f), ink, 1.5f);
        dl->AddLine(c + ImVec2(-3.6f, 3.6f), c + ImVec2(3.6f, -3.6f), ink, 1.5f);
        widgets::finish(x, 9);
        if (x.clicked) remove = target;
    }
    if (remove && *remove < attachments.items.size()) {
        // The texture is released before the erase, because the entry holds the last copy of the
        // handle kept here.
        if (auto& t = attachments.items[*remove].texture; t && *t) texture::release(*t);
        attachments.items.erase(attachments.items.begin() + std::ptrdiff_t(*remove));
    }
}

// The composer with Enter's send, and the camera, Stop and Send buttons over its right end.
void ChatView::composer_and_buttons(const CardLayout& l, std::string& composer) {
    // Enter sends (not while an input method composes: its keys are its own, nor while the
    // conversation loads). The composer hands over its text at the Enter itself, so that the
    // characters typed before it in the same frame go out with the message and those after it
    // start the next one.
    const std::string before = composer;
    const float reserve = turn ? 102 : 70;
    auto enter = [&](std::string& typed) {
        // On a refusal the typed text is left alone, so the user does not lose it; it is cleared
        // once send_with has taken it.
        if (history_loading() || !send_with(context, typed, true)) return;
        typed.clear();
        kit::request_repaint();  // the list drawn before it does not hold the message yet
    };
    const auto out =
        text_input::composer(l.composer.min, l.composer.max, composer, i18n::t("Chat.Watermark"), reserve, enter);
    composer_id = out.response.id;
    // The height and the chips of this frame were worked out from the old text, so a change needs
    // another frame to settle.
    if (composer != before) kit::request_repaint();

    // The button is off without a video or an ffmpeg, or while a capture is pending, the same
    // cases that start_capture turns down.
    if (square_button("##chat-camera", l.camera.min, i18n::t("Chat.CaptureFrame"),
                      loaded_video && ffmpeg_path && !pending_capture, camera_glyph))
        start_capture(context, CapturePurpose::Camera, ffmpeg_path, loaded_video, capture_position);
    if (turn && square_button("##chat-stop", l.stop.min, i18n::t("Chat.Stop"), !turn->stopped, stop_glyph)) stop_turn();
    const bool loading = history_loading();
    // Pictures alone are enough to send; text made up of blanks alone is not.
    const bool can_send = !turn && !loading && (!utf8::trim(composer).empty() || !attachments.empty());
    const auto send = over("##chat-send", l.send.min, l.send.max - l.send.min, [&] {
        ImGui::BeginDisabled(!can_send);
        const auto r = widgets::icon_button(i18n::t("Chat.Send"), widgets::send_icon);
        ImGui::EndDisabled();
        return r;
    });
    // Tested by rectangle so that the hint also appears over the disabled button, where it tells
    // the user that the history is still loading.
    if (ImGui::IsMouseHoveringRect(send.min, send.max)) {
        ImGui::BeginTooltip();
        text::label(i18n::t(loading ? "Chat.HistoryLoadingSend" : "Chat.Send"));
        ImGui::EndTooltip();
    }
    if (send.clicked && send_with(context, composer, true)) composer.clear();
}

// An id is looked up among the batch lines first, where it leads to a card and a line; otherwise
// it is taken as the card's own index. Ids that match neither go straight to the queue.
void ChatView::cancel_job(std::uint64_t id) {
    if (auto at = batch_jobs.find(id); at != batch_jobs.end()) {
        const auto [c, line] = at->second;
        const auto* r = queue.running();
        const bool is_running = r && r->id == id;
        const bool valid = c < cards.size() && cards[c].card;
        if (valid) cards[c].card->cancel_row(line);
        // A running line with a live card is stopped through the card alone. A waiting line must
        // also leave the queue, and a line whose card is gone can be cancelled nowhere else.
        if (!is_running || !valid) queue.cancel(id);
        log::info(kTarget, "chat: queued batch line cancelled ({})", is_running ? "running" : "waiting");
        return;
    }
    bool was_running = false;
    if (id < cards.size() && cards[id].card) {
        ActionCard& card = *cards[id].card;
        // The phase is read before card.cancel() is called, as it decides which queue call
        // applies. A busy card counts as possibly running unless it is a batch, whose lines have
        // queue ids of their own.
        const bool may_run = std::holds_alternative<action_card::phase::Running>(card.phase) ||
                             (!std::holds_alternative<action_card::phase::Batch>(card.phase) && card.busy());
        was_running = may_run ? queue.cancel_running(id) : queue.cancel(id);
        card.cancel();
    } else {
        was_running = queue.cancel(id);
    }
    log::info(kTarget, "chat: queued work cancelled ({})", was_running ? "running" : "waiting");
}

}  // namespace cw::app::ui::chat_view
