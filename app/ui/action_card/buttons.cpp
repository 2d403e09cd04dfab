// The row of buttons at a card's foot: which buttons the card's phase offers, in their order;
// their layout in rows; the hover note of a result button whose file is not known to be
// there; and what a click on each does. A click whose effect lies outside the card leaves a
// request the chat view takes.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>

#include <imgui_internal.h>

#include "app/platform/desktop.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "core/ffmpeg/gate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/extensions.h"
#include "core/safety.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using card::Action;
using card::CardButtonSpec;
using RK = card::RowState::Kind;

constexpr std::string_view kLog = "Clipwright::ui::action_card";

// Run, the model's download and Re-encode start work: the main kind. Every other is plain.
CardButtonSpec spec(std::string_view key, Action action, bool enabled = true) {
    // Stored inverted in the result, because the spec holds `secondary` and not `main`.
    const bool main = action == Action::Run || action == Action::DownloadModel || action == Action::Reencode;
    return {i18n::t(key), action, !main, enabled};
}

// The refusal names the output's folder: a folder the user picks may take the output.
bool about_output_folder(std::string_view refusal) {
    // Whole messages are compared, so the blocked card's text has to equal one of these two
    // exactly for "save elsewhere" to be offered.
    return refusal == ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::Confined, "output").message() ||
           refusal == safety::PathError{safety::PathError::Kind::OutsideFolder}.message();
}

// True when the phase holds one of the listed alternatives; the fold expands to one test per type
// joined by "or".
template <typename... P>
bool in(const card::Phase& phase) {
    return (std::holds_alternative<P>(phase) || ...);
}

}  // namespace

// Builds the row afresh from the card's state and changes nothing. The order of the push_back
// calls is the order on screen, and draw_buttons() keeps it.
std::vector<CardButtonSpec> ActionCard::button_specs(bool position_shown) const {
    std::vector<CardButtonSpec> out;
    const bool ffmpeg_card = std::holds_alternative<card::work::Ffmpeg>(work);
    const auto* batch = std::get_if<ph::Batch>(&phase);

    // The buttons in the order the card shows them. First, a done card's result.
    if (std::holds_alternative<ph::Done>(phase)) {
        const auto path = result_path();
        // An unknown existence counts as absent. finished() clears result_exists, so on a newly
        // done card the result buttons start disabled until the file is known to be there.
        const bool there = path && result_exists.value_or(false) && result_fate == card::ResultFate::Own;
        if (path && media::extensions::kind_of(*path) == media::MediaKind::Video) {
            out.push_back(spec("Card.Read", Action::Read, there));
            out.push_back(spec("Card.Compare", Action::Compare, there));
        }
        out.push_back(spec("Card.Open", Action::Open, there));
        out.push_back(spec("Card.ShowInFolder", Action::ShowInFolder, there));
        if (reencoded_request()) {
            // A re-encode being looked up has both a name and a deadline. While it is, or while
            // one has been asked for or still sits in the outbox, the button stays in its place
            // but is disabled, so that a second click cannot start another.
            const bool looking = reencode.name && reencode.deadline;
            out.push_back(spec("Card.Reencode", Action::Reencode,
                               result_fate == card::ResultFate::Own && !reencode.asked && !looking &&
                                   !outbox.reencode));
        }
    }
    // Run.
    if (!batch) {
        // A confirmation is either about room or about replacing a file. Both labels carry
        // Action::Run, and press() tells them apart by `for_room`.
        if (std::holds_alternative<ph::Confirm>(phase))
            out.push_back(spec(std::get<ph::Confirm>(phase).for_room ? "Card.ConfirmRunAnyway" : "Card.Replace",
                               Action::Run));
        else if (std::holds_alternative<ph::Ready>(phase))
            out.push_back(spec(room_short() ? "Card.RunAnyway" : "Card.Run", Action::Run));
    } else {
        // The batch may not be there yet; it then counts as zero files and no Run is offered.
        const std::size_t files = batch->batch ? batch->batch->rows.size() : 0;
        bool runnable = false;
        // One row that can run is enough, and the search stops at it. The bounds cover both lists,
        // as either may be the shorter. With three rows that would all replace a file, Run is
        // missing until the replacement is ticked.
        for (std::size_t i = 0; i < files && i < rows.size() && !runnable; ++i) {
            const RK k = rows[i].kind;
            runnable = batch->batch->rows[i].runnable() &&
                       (k == RK::Ready || (batch->replace_confirmed && k == RK::WouldReplace));
        }
        // The two ticks are independent: a wide batch needs the count confirmed even when nothing
        // would be replaced.
        if (runnable && (files <= card::kBatchConfirmAbove || batch->count_confirmed)) out.push_back(spec("Card.Run", Action::Run));
    }
    // The speech model a transcription needs: asked for at first, and again after a refusal.
    if (const auto* t = std::get_if<card::work::Transcription>(&work);
        t && !t->model.installed && t->model.row &&
        (std::holds_alternative<ph::Refused>(phase) || (std::holds_alternative<ph::ModelAsked>(phase) && !model_download_asked)))
        out.push_back(spec("Transcribe.DownloadModel", Action::DownloadModel));
    // What an ffmpeg card offers besides.
    if (ffmpeg_card) {
        const bool waiting = in<ph::Ready, ph::Confirm>(phase);
        // A preview needs a checked command, a loaded video and a position on show, and no other
        // preview under way.
        if (waiting && position_shown && validated && video && !preview_run)
            out.push_back(spec("Card.Preview", Action::Preview));
        // Edit is also offered after a block, a failure or a dismissal, because it just hands the
        // command's text back and starts nothing.
        if (!batch && in<ph::Ready, ph::Confirm, ph::Blocked, ph::Failed, ph::Dismissed>(phase))
            out.push_back(spec("Card.Edit", Action::Edit));
        out.push_back(spec("Card.Copy", Action::Copy));
        if (const auto* blocked = std::get_if<ph::Blocked>(&phase); blocked && about_output_folder(blocked->text.str()))
            out.push_back(spec("Card.SaveElsewhere", Action::SaveElsewhere));
    }
    // Cancel.
    // A refused transcription keeps a way to close it beside the download's new try.
    const bool refused_transcription =
        std::holds_alternative<ph::Refused>(phase) && std::holds_alternative<card::work::Transcription>(work);
    // A batch can be cancelled while one of its rows is still open. Once the rows are all Done or
    // NotRun there is nothing left to stop, and the button goes.
    const bool cancellable =
        in<ph::Checking, ph::ReadingSubtitles, ph::Ready, ph::ModelAsked, ph::ModelDownloading, ph::Confirm, ph::Queued,
           ph::Running>(phase) ||
        refused_transcription ||
        (batch && std::any_of(rows.begin(), rows.end(), [](const card::RowState& r) {
             return r.kind == RK::Ready || r.kind == RK::WouldReplace || r.kind == RK::Waiting || r.kind == RK::Running;
         }));
    if (cancellable) out.push_back(spec("Card.Cancel", Action::Cancel));
    // Last, saving the command as a preset.
    if (ffmpeg_card && !batch && in<ph::Ready, ph::Done>(phase)) out.push_back(spec("Card.SavePreset", Action::SavePreset));
    return out;
}

// Lays out the row, draws it and carries out at most one click. The returned text is the command
// to edit, passed on from press(); other clicks return nothing.
std::optional<std::string> ActionCard::draw_buttons(const std::vector<CardButtonSpec>& specs,
                                                    const std::optional<fs::path>& loaded_video,
                                                    std::optional<card::Duration> shown_position, Instant now) {
    if (specs.empty()) return std::nullopt;
    std::vector<float> widths;
    widths.reserve(specs.size());
    // Widths are measured for the whole row beforehand, since the flow has to know them to decide
    // where rows break.
    for (const auto& s : specs) widths.push_back(widgets::button_width(s.label, 0));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const widgets::Flow flow = widgets::flow(widths, available, 34, style.ItemSpacing.x, style.ItemSpacing.y);
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    std::optional<Action> clicked;
    for (std::size_t i = 0; i < specs.size() && i < flow.items.size(); ++i) {
        const auto& s = specs[i];
        // The flow's positions are relative to the row's start, so each button is placed from
        // `origin` and not from where the previous one left the cursor.
        ImGui::SetCursorScreenPos(origin + ImVec2(flow.items[i].x, flow.items[i].y));
        const widgets::Response r = card::CardButton{s.label, s.secondary}.show(s.enabled);
        // The click is only noted here and acted on after the loop. press() may change the phase,
        // and the row is finished before that happens.
        if (r.clicked && !clicked) clicked = s.action;
        // Dear ImGui does not by default report hover on a disabled item, so the button's
        // rectangle is tested directly. The window test keeps the note away when another window
        // covers the card.
        if (!s.enabled && card::about_result(s.action) && ImGui::IsMouseHoveringRect(r.min, r.max) &&
            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
            records::LayerScope over(records::Layer::Foreground);
            ImGui::BeginTooltip();
            text::label(i18n::t("Card.FileMissing"));
            ImGui::EndTooltip();
        }
    }
    // The cursor returns to the start and one item claims the whole flow, so what follows begins
    // below the last row wherever the last button ended.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(available, flow.height));
    if (!clicked) return std::nullopt;
    return press(*clicked, loaded_video, shown_position, now);
}

// Carries out one action. Effects outside the card are left in `outbox`, those on the card change
// its phase or start its work, and a text comes back for Edit alone.
std::optional<std::string> ActionCard::press(Action action, const std::optional<fs::path>& loaded_video,
                                             std::optional<card::Duration> shown_position, Instant now) {
    // Looked up again at the click; without a path the four result actions do nothing.
    const auto path = result_path();
    switch (action) {
        case Action::Read:
            if (path) outbox.read = *path;
            break;
        case Action::Compare:
            if (path) outbox.compare = std::pair{*path, request.action.arguments};
            break;
        case Action::Open:
        case Action::ShowInFolder:
            if (path) {
                std::error_code ec;
                // The overload with an error code does not throw. If the path cannot be made
                // absolute, it is passed on as it stands.
                fs::path absolute = fs::absolute(*path, ec);
                if (ec) absolute = *path;
                platform::run(action == Action::Open ? platform::Action::Open : platform::Action::Reveal, absolute);
            }
            break;
        case Action::Run:
            // With too little room the first press only turns the card into a confirmation, and
            // the second press arrives in the branch below. When the room suffices, a Ready card
            // goes straight to run().
            if (std::holds_alternative<ph::Ready>(phase) && room_short()) {
                log::info(kLog, "chat: ffmpeg action asks to confirm running past the estimated room");
                phase = ph::Confirm{true};
            } else if (const auto* confirm = std::get_if<ph::Confirm>(&phase)) {
                // Passes true after a "Replace" confirmation and false after one about room, so
                // the two consents stay distinct in the call.
                enqueue(!confirm->for_room, loaded_video);
            } else {
                // Reached by a Ready card with enough room and by a batch, whose ticks
                // button_specs() has already required.
                run(loaded_video);
            }
            break;
        case Action::DownloadModel: ask_model_download(); break;
        case Action::Preview: start_preview(loaded_video, shown_position); break;
        // The line kept with the request comes before the card's own command line.
        case Action::Edit: return request.kept ? request.kept->line : command_line;
        case Action::Copy: ImGui::SetClipboardText(command_line.c_str()); break;
        case Action::SaveElsewhere: outbox.save_elsewhere = true; break;
        case Action::Reencode: start_reencode(now); break;
        case Action::SavePreset:
            // Starts the preset afresh, dropping whatever an earlier press had left in it.
            drawing.preset.emplace();
            break;
        case Action::Cancel: cancel(); break;
    }
    return std::nullopt;
}

}  // namespace cw::app::ui
