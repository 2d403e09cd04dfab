// What the application object hands the chat view (the target, the journal, the player's and
// the settings' facts) and the operations and questions it reaches the view through.
#include <algorithm>

#include "app/ui/chat_view/chat_view.h"
#include "core/paths.h"

namespace cw::app::ui::chat_view {

// ---- handed in ------------------------------------------------------------------------------

void ChatView::attach_keys(std::shared_ptr<secrets::SecretStore> keys) {
    // With no target set there is nowhere to put the store, and the call changes nothing in the
    // view.
    if (target) target->keys = std::move(keys);
}

void ChatView::set_journal(jobs::journal::Journal journal, std::shared_ptr<files::Trash> trash) {
    // emplace builds a fresh Undo, so the last recorded entry and the set of cards whose lines
    // failed to be recorded do not carry over from an earlier journal.
    undo.emplace(std::move(journal), std::move(trash));
}

void ChatView::set_companions(const chat::companions::Companions& found, bool scanned) {
    inputs.companions_scanned = scanned;
    if (!(inputs.companions == found)) inputs.companions = found;
}

void ChatView::set_speech_setting(const std::string& model_name, const std::optional<fs::path>& folder) {
    WhisperSetting& w = inputs.whisper;
    // Two missing folders count as equal and one missing folder as a difference. Two present
    // folders are compared by path components, so the setting is rebuilt only when the model name
    // or the folder really differs.
    const bool same_folder =
        (!folder && !w.folder) || (folder && w.folder && paths::same_components(*folder, *w.folder));
    if (model_name != w.model_name || !same_folder) w = WhisperSetting{model_name, folder};
}

void ChatView::set_presets(const std::vector<settings::Preset>& now) {
    if (!(now == inputs.presets)) inputs.presets = now;
}

void ChatView::set_suggestions(std::vector<std::pair<std::string, std::string>> now) {
    if (now != inputs.suggestions) inputs.suggestions = std::move(now);
}

// ---- asked and told -------------------------------------------------------------------------

bool ChatView::cards_busy() const {
    return std::any_of(cards.begin(), cards.end(), [](const Anchored& a) { return a.card && a.card->busy(); });
}

// The remembered id outlives its message when the list is rebuilt, so it is returned only while a
// message with that id is still on screen.
std::optional<std::uint64_t> ChatView::shown_reply() const {
    const auto& carried = last_answer.reply_id;
    if (!carried) return std::nullopt;
    const bool shown = std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.id == *carried; });
    return shown ? carried : std::nullopt;
}

// Puts the note behind its anchor and behind the Done and Failed rows directly after it, or at the
// end when the anchor is gone. With the anchor at index 0 and two Done rows after it, the note
// lands at index 3.
void ChatView::place_note(std::uint64_t anchor, Message note) {
    auto it = std::find_if(messages.begin(), messages.end(), [&](const Message& x) { return x.id == anchor; });
    std::size_t at = messages.size();
    if (it != messages.end()) {
        at = static_cast<std::size_t>(it - messages.begin()) + 1;
        while (at < messages.size() && (messages[at].role == Role::Done || messages[at].role == Role::Failed)) ++at;
    }
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(note));
    // A card's anchor counts the messages before it, so a card anchored exactly at the insertion
    // point stays above the note. The turn's reply is a message index, which is why it also moves
    // when equal.
    for (auto& c : cards)
        if (c.anchor > at) ++c.anchor;
    if (turn && turn->reply >= at) ++turn->reply;
}

void ChatView::each_card(const std::function<void(ActionCard&)>& visit) {
    for (auto& a : cards)
        if (a.card) visit(*a.card);
}

// The returned pointer is borrowed from the cards list and dies with its card, for instance when
// reset_conversation clears the list.
ActionCard* ChatView::find_card(const std::function<bool(const ActionCard&)>& which, bool newest) {
    auto accepted = [&](const Anchored& a) { return a.card && which(*a.card); };
    if (newest) {
        auto it = std::find_if(cards.rbegin(), cards.rend(), accepted);
        return it == cards.rend() ? nullptr : it->card.get();
    }
    auto it = std::find_if(cards.begin(), cards.end(), accepted);
    return it == cards.end() ? nullptr : it->card.get();
}

std::vector<log_view::Event> ChatView::take_card_events() {
    std::vector<log_view::Event> out;
    for (auto& a : cards) {
        if (!a.card) continue;
        for (auto& e : std::exchange(a.card->events, {})) out.push_back(std::move(e));
    }
    return out;
}

void ChatView::model_opens(const fs::path& file) {
    asked_video = file;
    if (pending_capture && pending_capture->purpose == CapturePurpose::ForModel) pending_capture->video = file;
}

void ChatView::model_open_failed(const fs::path& file) {
    if (!asked_video || !same_video(asked_video, file)) return;
    asked_video.reset();
    asked_open_failed = true;
}

bool ChatView::clear_conversation() {
    // Both facts are taken before the reset, because reset_conversation clears asked_open_failed.
    // It leaves shown_video alone, which still names the stored conversation to clear.
    const bool forget_key = !loaded_video && asked_open_failed;
    const std::optional<fs::path> key = shown_video;
    if (!reset_conversation()) return false;
    pending_send.reset();
    if (history && history->writer && key) history->writer->clear(*key);
    if (forget_key) shown_video.reset();
    return true;
}

void ChatView::stop_cards(std::chrono::steady_clock::time_point deadline, wait_clock::WaitClock& clock) {
    // Every run is told to stop before the first wait, so the runs wind down side by side and
    // share one deadline instead of using it up one after another.
    for (auto& c : cards)
        if (c.card) c.card->cancel_run();
    for (auto& c : cards)
        if (c.card) c.card->wait_run(deadline, clock);
}

void ChatView::settle_history_at_exit(wait_clock::WaitClock& clock) {
    if (!history) return;
    const auto deadline = clock.now() + kExitWait;
    // Adoption comes first because finishing it may queue a save with the writer; a flush before
    // it would miss that save. Both steps draw on the same kExitWait.
    settle_adoption(deadline, clock);
    // The writer counts on the steady clock: it is given what is left by ours.
    if (history->writer)
        history->writer->flush(std::chrono::steady_clock::now() + wait_clock::left_until(clock, deadline));
}

}  // namespace cw::app::ui::chat_view
