// The message list: the conversation's rows with the cards anchored between them, Continue
// under a truncated answer, the thinking line, the empty state, the search mark and the
// requests to bring a row or a card into view. Only rows that meet the visible part are
// drawn; the others advance by the height their cached layout gives. The list keeps to the
// bottom while it was there before the frame's content grew.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/chat_view/chat_view.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"

namespace cw::app::ui::chat_view {

namespace {

// Draws one line at the cursor, centred in width and rounded to a whole pixel. Text wider than
// width gets no negative offset, so it starts at the left edge. The text goes straight to the draw
// list, so the Dummy is what moves the cursor on for the next line.
void centred_line(ImFont* font, float size, theme::Color colour, std::string_view said, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 sz = text::measure(font, size, said);
    const ImVec2 at = window->DC.CursorPos;
    text::draw(window->DrawList, font, size, ImVec2(std::round(at.x + std::max(width - sz.x, 0.0f) * 0.5f), at.y),
               theme::to_u32(colour), said);
    ImGui::Dummy(ImVec2(width, sz.y));
}

}  // namespace

void empty_state(bool audio) {
    const theme::Palette& p = theme::current_palette();
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    ImFont* plain = fonts::font_of(fonts::Family::Proportional);
    const std::string_view title = i18n::t("Chat.EmptyTitle");
    const std::string_view examples[3] = {
        i18n::t(audio ? "Chat.EmptyExampleAudioCut" : "Chat.EmptyExampleCut"),
        i18n::t(audio ? "Chat.EmptyExampleAudioConvert" : "Chat.EmptyExampleAudio"),
        i18n::t(audio ? "Chat.EmptyExampleAudioTranscribe" : "Chat.EmptyExampleLook"),
    };
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // The 18 is the three gaps of 6 between the title and the three examples, matching the item
    // spacing pushed below.
    float total = text::measure(strong, 15, title).y + 18;
    for (auto e : examples) total += text::measure(plain, 13, e).y;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6));
    // The item spacing adds 6 after this Dummy, so 6 is taken off first. With 300 of room and a
    // total of 100, the Dummy is 94 and the title starts at 100.
    ImGui::Dummy(ImVec2(room.x, std::max(0.0f, (room.y - total) * 0.5f) - 6));
    centred_line(strong, 15, p.text_secondary, title, room.x);
    for (auto e : examples) centred_line(plain, 13, p.muted, e, room.x);
    ImGui::PopStyleVar();
}

// Finds the row that Continue goes under by walking back from the end. The first User or Assistant
// row ends the search, so only a note after the latest of these can offer it. For User, Assistant,
// Notice with the offer, the result is 2; once another User row follows, there is none.
std::optional<std::size_t> continue_position(const std::vector<Message>& messages) {
    for (std::size_t i = messages.size(); i-- > 0;) {
        const Role r = messages[i].role;
        if (r == Role::User || r == Role::Assistant) return std::nullopt;
        if (messages[i].offers_continue) return i;
    }
    return std::nullopt;
}

ChatView::ListOutput ChatView::messages_list(ImVec2 size, std::optional<std::uint64_t> current_match) {
    ListOutput out;
    message::follow_language(messages);  // notes read in the language this frame draws
    // Both requests are taken out as they are read, so each one scrolls in a single frame. Left in
    // place, they would pull the view back on every frame. A request that matches no row or card
    // is dropped.
    const std::optional<std::uint64_t> target = std::exchange(scroll_target, std::nullopt);
    const std::optional<std::uint64_t> card_target = std::exchange(scroll_to_card, std::nullopt);
    // The reply row exists but has no text yet. The loop below passes over empty rows, so the
    // thinking line stands in for it. The index is checked against the size before it is used.
    const bool thinking = turn && turn->reply < messages.size() && messages[turn->reply].role == Role::Assistant &&
                          messages[turn->reply].text.empty();
    const bool audio = inputs.video_facts && !inputs.video_facts->metadata.video_codec;
    const bool idle = !turn && !session->is_streaming() && !history_loading();
    const auto cont = continue_position(messages);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // This spacing of 8 and kGap below must stay equal: skipped rows are advanced by kGap, drawn
    // ones by the item spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 8));
    ImGui::SetNextWindowContentSize(ImVec2(0, 0));
    // BeginChild reads a zero or negative size as one relative to the room left, so the size is
    // held to at least 64 each way.
    const ImVec2 area(std::max(size.x, 64.0f), std::max(size.y, 64.0f));
    ImGui::BeginChild("##chat-messages", area, false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Whether the view stood at the bottom before this frame's content.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    const float width = std::max(ImGui::GetContentRegionAvail().x - 2, 0.0f);
    const ImRect visible = window->ClipRect;
    const theme::Palette& p = theme::current_palette();

    if (messages.empty() && cards.empty() && !thinking) {
        empty_state(audio);
    } else {
        // Rows out of view in a run take one advance of their summed heights.
        constexpr float kGap = 8;
        // Height of the pending run of skipped rows, each counted with its gap. Flushing takes one
        // gap off, since the Dummy is followed by the item spacing: rows of 40 and 60 sum to 116,
        // the Dummy is 108, and the cursor moves 116. Anything that draws at the cursor must flush
        // first.
        float skipped = 0;
        auto flush = [&] {
            if (skipped > 0) ImGui::Dummy(ImVec2(width, skipped - kGap));
            skipped = 0;
        };
        // Anchor 0 stands before the first message and i + 1 right after message i, so anchors run
        // from 0 to messages.size(). Cards have no cached height here, so they are shown even out
        // of view and are handed the visible rectangle.
        auto draw_cards = [&](std::size_t anchor) {
            for (std::size_t c = 0; c < cards.size(); ++c) {
                if (cards[c].anchor != anchor || !cards[c].card) continue;
                flush();
                ActionCard& card = *cards[c].card;
                ImGui::PushID("chat-card");
                ImGui::PushID(int(c));
                // The group turns the whole card into one item, so the item rectangle read below
                // for scrolling covers all of it and not just its last widget.
                ImGui::BeginGroup();
                auto edit = card.show_at(p, loaded_video, capture_position, {visible.Min, visible.Max});
                ImGui::EndGroup();
                ImGui::PopID();
                ImGui::PopID();
                // If several cards return an edit in one frame, the last one wins.
                if (edit) out.composer_text = std::move(edit);
                if (card_target && *card_target == card.id)
                    ImGui::SetScrollFromPosY(ImGui::GetItemRectMin().y - window->Pos.y +
                                                 (ImGui::GetItemRectSize().y) * 0.5f,
                                             0.5f);
            }
        };
        draw_cards(0);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Message& m = messages[i];
            if (!m.text.empty()) {
                const std::uint64_t key = m.id;
                // Hashed from the message id and not its index, so a row keeps its id, and its
                // open blocks, when rows are added or removed before it.
                const ImGuiID row_id = ImHashData(&key, sizeof key, window->ID);
                const float h = layouts.height_of(m, width, row_id);
                // A height of 0 means the text gave nothing to draw, such as blank lines only; the
                // row then takes no gap either.
                if (h > 0) {
                    // The cursor has not yet moved past the skipped rows, so their height is added
                    // to find where this row really is.
                    const ImVec2 at = window->DC.CursorPos + ImVec2(0, skipped);
                    const ImRect row(at, at + ImVec2(width, h));
                    // A matched or requested row goes through show even when out of view; show
                    // still takes its space but paints nothing if clipped.
                    const bool marked = (current_match && *current_match == m.id) || (target && *target == m.id);
                    if (!marked && (row.Max.y < visible.Min.y || row.Min.y > visible.Max.y)) {
                        skipped += h + kGap;
                    } else {
                        flush();
                        message::show(m, row_id, layouts, width);
                    }
                    if (current_match && *current_match == m.id)
                        window->DrawList->AddRect(row.Min + ImVec2(2, 2), row.Max - ImVec2(2, 2), theme::to_u32(p.accent),
                                                  8, 0, 2);
                    if (target && *target == m.id)
                        ImGui::SetScrollFromPosY(row.Min.y - window->Pos.y + row.GetHeight() * 0.5f, 0.5f);
                }
            }
            if (cont && *cont == i) {
                flush();
                // While a turn, a stream or a history load is under way, the button keeps its
                // place but cannot be clicked.
                ImGui::BeginDisabled(!idle);
                if (widgets::button(i18n::t("Chat.Continue"), widgets::Kind::Plain, 0).clicked)
                    out.continue_clicked = true;
                ImGui::EndDisabled();
            }
            draw_cards(i + 1);
        }
        flush();
        if (thinking) {
            ImFont* plain = fonts::font_of(fonts::Family::Proportional);
            const std::string_view said = i18n::t("Chat.Thinking");
            const ImVec2 at = window->DC.CursorPos;
            text::draw(window->DrawList, plain, 13, at, theme::to_u32(p.muted), said);
            ImGui::Dummy(ImVec2(width, text::measure(plain, 13, said).y));
        }
        // Runs after the loop, when no reference to a cached layout is in use any more.
        layouts.keep_only(messages);
        // Ours to keep to the bottom: the toolkit has no such option.
        if (at_bottom && !target && !card_target) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    return out;
}

}  // namespace cw::app::ui::chat_view
