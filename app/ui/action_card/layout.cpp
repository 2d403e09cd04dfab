// One card in the chat's list: its frame and, top to bottom, the title, the attempt, the command
// (an assembly's inputs, its command on demand), a cut list's passages, the status lines, a
// batch's lines, FFmpeg's details, the preview's note, the buttons and the preset editor. The
// per-card steps the list owes each card it draws (the subtitle check's and the room's
// answers, the room's next look, the repaint while the card waits on a worker) run here too.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>

#include <imgui_internal.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;

// Floor for the card's width, so a very narrow window still gives the content a positive width to
// lay out in.
constexpr float kLeast = 120;
constexpr float kMargin = 12;
constexpr float kRadius = 12;
constexpr double kBusyRepaint = 0.1;

// Edges count as inside: a card that ends at y 100 overlaps an area that begins at y 100.
bool overlaps(const records::Rect& a, const records::Rect& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

// Its own id stack for each card: cards share their labels ("Run", "Cancel").
struct CardId {
    // PushID takes an int, so the 64-bit id goes in as two halves. Ids 5 and 0x100000005 share the
    // low half 5 and differ only in the second push, 0 against 1.
    explicit CardId(std::uint64_t id) {
        ImGui::PushID(static_cast<int>(static_cast<std::uint32_t>(id)));
        ImGui::PushID(static_cast<int>(static_cast<std::uint32_t>(id >> 32)));
    }
    // One pop for each push of the constructor. A copy would pop the same two ids again, hence the
    // deleted copy operations.
    ~CardId() {
        ImGui::PopID();
        ImGui::PopID();
    }
    CardId(const CardId&) = delete;
    CardId& operator=(const CardId&) = delete;
};

}  // namespace

std::optional<std::string> ActionCard::show_at(const theme::Palette& palette, const std::optional<fs::path>& loaded_video,
                                               std::optional<card::Duration> shown_position, records::Rect visible,
                                               Instant now) {
    // These steps come before the off-screen return, so a card scrolled out of sight still gets
    // its answers, and before drawn_key, so a state they change already counts in this frame's
    // key.
    poll_subtitle_qa();
    poll_free_check(now);
    start_free_check(now);
    // ModelAsked counts only once the download was asked for; until then the card waits on the
    // user and needs no timed repaint.
    const bool waits_on_worker = std::holds_alternative<ph::Checking>(phase) ||
                                 std::holds_alternative<ph::ReadingSubtitles>(phase) ||
                                 (std::holds_alternative<ph::ModelAsked>(phase) && model_download_asked) ||
                                 std::holds_alternative<ph::ModelDownloading>(phase) ||
                                 std::holds_alternative<ph::Running>(phase) || batch_job || preview_run;
    if (waits_on_worker) kit::request_repaint(kBusyRepaint);

    const float width = std::max(ImGui::GetContentRegionAvail().x, kLeast);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    Drawn key = drawn_key(width);
    // Off screen, a card drawn before at this width and in this state takes its height again.
    if (drawn_.height > 0 && drawn_ == key && (at.y > visible.max.y || at.y + drawn_.height < visible.min.y)) {
        // The placeholder keeps the cards below and the scroll range where they were. With 0 to
        // 800 visible, a card at y -300 of height 200 ends at -100 and is skipped.
        ImGui::Dummy(ImVec2(width, drawn_.height));
        return std::nullopt;
    }

    CardId scope(id);
    std::optional<std::string> edit;
    const records::Rect drawn = card::framed(width, kMargin, kRadius, palette.raised, palette.line, [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
        content(palette, loaded_video, shown_position, now, edit);
        ImGui::PopStyleVar();
    });
    // The key was taken before the content ran. If a click in there changes the state, the next
    // frame's key differs, and the card is drawn in full instead of reusing this height.
    key.height = drawn.max.y - drawn.min.y;
    drawn_ = key;

    // The phase is read again after the content, which may have changed it. The check starts only
    // for a finished card that is in sight.
    if (std::holds_alternative<ph::Done>(phase) && result && overlaps(drawn, visible)) start_result_check(now);
    return edit;
}

// Gathers what the card's height depends on besides its width. A new state that adds or removes a
// block belongs here too, or an off-screen card would keep an outdated height.
ActionCard::Drawn ActionCard::drawn_key(float width) const {
    const auto* confirm = std::get_if<ph::Confirm>(&phase);
    const bool parts[] = {drawing.command_shown,     drawing.details_open,      drawing.preset.has_value(),
                          !error_lines.empty(),      preview_error.has_value(), preview_run.has_value(),
                          output_metadata.has_value(), picture_lost,          reencode.no_answer,
                          result_note.has_value(),   qa_issues.has_value(),     picture.at_risk,
                          cost.has_value(),          confirm && confirm->for_room, attempt.has_value()};
    std::uint32_t shown = 0;
    // One bit for each flag: the command shown and the details open, with nothing else, give 1 + 2
    // = 3. A 32-bit value holds at most 32 flags.
    for (std::size_t i = 0; i < std::size(parts); ++i) shown |= std::uint32_t(parts[i]) << i;
    // The height stays 0 here; show_at fills it in once the card has been drawn.
    return {width, 0, phase.index(), rows.size(), shown};
}

void ActionCard::content(const theme::Palette& palette, const std::optional<fs::path>& loaded_video,
                         std::optional<card::Duration> shown_position, Instant now, std::optional<std::string>& edit) {
    card::paint_label(fonts::font_of(fonts::Family::Strong), 14, palette.text, card::shown_bounded(shown_title()));
    if (auto attempt = attempt_label())
        card::paint_label(fonts::font_of(fonts::Family::Proportional), 13, palette.muted, *attempt);
    command_block(palette);
    if (auto list = cut_passages(); !list.empty()) card::passage_strip(list);
    state_line();
    if (const auto* b = std::get_if<ph::Batch>(&phase); b && b->batch) {
        const auto& batch_rows = b->batch->rows;
        card::sunken([&] { batch_lines(batch_rows, palette); });
    }
    details_block(palette);
    preview_note(palette);
    edit = draw_buttons(button_specs(shown_position.has_value()), loaded_video, shown_position, now);
    if (drawing.preset) preset_block();
}

void ActionCard::command_block(const theme::Palette&) {
    // A view of the one string without a copy, or an empty span when there is no command, so no
    // empty box is drawn.
    const std::span<const std::string> line(&command_line, command_line.empty() ? 0 : 1);
    if (!assembly) {
        if (!line.empty()) card::sunken_lines(line);
        return;
    }
    card::sunken_lines(card::assembly_lines(*assembly));
    const char* label = drawing.command_shown ? "Card.HideCommand" : "Card.ShowCommand";
    // The flag flips before the next line reads it, so the command appears or goes in the frame of
    // the click; the label follows one frame later.
    if (widgets::button(i18n::t(label), widgets::Kind::Plain, 0).clicked) drawing.command_shown = !drawing.command_shown;
    if (drawing.command_shown && !line.empty()) card::sunken_lines(line);
}

void ActionCard::details_block(const theme::Palette& palette) {
    if (error_lines.empty()) return;
    if (widgets::button(i18n::t("Card.Details"), widgets::Kind::Plain, 0).clicked)
        drawing.details_open = !drawing.details_open;
    if (!drawing.details_open) return;
    // The cached outcome is rebuilt when the error lines or the run's serial change, which also
    // drops the text and the rows wrapped below.
    Outcome& o = outcome();
    if (!o.details) o.details = card::details_text(o.lines);
    ImFont* mono = fonts::font_of(fonts::Family::Monospace);
    constexpr float kSize = 12;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The scrollbar's width is set aside even when none shows, so its appearance cannot change the
    // wrapping. A width of 400 with a 14 wide scrollbar wraps at 384.
    const float wrap_at = std::max(width - ImGui::GetStyle().ScrollbarSize - 2, 1.0f);
    // Wrapping is repeated only when the width changes, not each frame.
    if (o.rows_width != wrap_at) {
        o.rows = text::wrap(mono, kSize, *o.details, wrap_at, 0);
        o.rows_width = wrap_at;
    }
    // At least one row, because BeginChild takes a height of 0 as all the space left.
    const int shown_rows = std::clamp(static_cast<int>(o.rows.size()), 1, card::kDetailsRows);
    // A scroll area of at most twelve rows that draws only the rows in sight.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool open = ImGui::BeginChild(kit::id_of("details"), ImVec2(width, kSize * float(shown_rows)), false,
                                        ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    if (open) {
        // Without spacing each row advances by exactly kSize, the row height the clipper is given.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImDrawList* painter = ImGui::GetWindowDrawList();
        const ImU32 colour = theme::to_u32(palette.text_secondary);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(o.rows.size()), kSize);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const ImVec2 row_at = ImGui::GetCursorScreenPos();
                text::draw(painter, mono, kSize, row_at, colour, o.rows[static_cast<std::size_t>(i)]);
                // Drawing through the draw list does not move the cursor; this item does, so the
                // next row lands below.
                ImGui::Dummy(ImVec2(wrap_at, kSize));
            }
        ImGui::PopStyleVar();
    }
    // Needed even when BeginChild returned false.
    ImGui::EndChild();
}

void ActionCard::preview_note(const theme::Palette& palette) const {
    ImFont* f = fonts::font_of(fonts::Family::Proportional);
    // An error takes precedence over the note that a preview is running.
    if (preview_error) card::paint_label(f, 13, palette.danger, card::shown_bounded(i18n::tf("Card.PreviewFailed", {preview_error->str()})));
    else if (preview_run) card::paint_label(f, 13, palette.muted, i18n::t("Card.Previewing"));
}

std::vector<card::Passage> ActionCard::cut_passages() const {
    // Without a known, non-zero duration the spans have nothing to be measured against; the empty
    // list makes content leave out the strip.
    if (!request.kept || request.kept->spans.empty() || !duration || duration->is_zero()) return {};
    return card::passages(request.kept->spans, duration->as_nanoseconds());
}

}  // namespace cw::app::ui
