// Which conversation the chat shows while the player's video changes: each video's stored
// conversation read on a short thread, shown with fresh ids, carried over when the model
// opened the video or when it began without one, and written back after every change.
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "app/ui/chat_view/chat_view.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/safety.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace store = chat::history_store;
using store::StoredRole;

// Two absent videos count as the same place, so a conversation without a video matches a player
// without one.
bool same_place(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    return paths::same_components(*a, *b);
}

// Unlike same_place, two absent videos are not the same here, and the files themselves are
// compared rather than the spelling of their paths.
bool same_video(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    return a && b && safety::same_file(*a, *b);
}

// ---- stored messages on screen and in the session --------------------------------------------

std::string shown_user_text(std::string_view stored) {
    constexpr std::string_view marker = chat::session::kImageMention;
    std::string_view rest = utf8::trim_end(stored);
    std::size_t count = 0;
    // Each image mention at the end is cut off and counted, with the white space before it. A text
    // followed by two mentions becomes the text, a line break and the label for 2; a mention in
    // the middle of the text stays as it is.
    while (rest.ends_with(marker)) {
        rest = utf8::trim_end(rest.substr(0, rest.size() - marker.size()));
        ++count;
    }
    // Without a mention the stored text is returned untouched, trailing white space included,
    // since only the trimmed copy was changed.
    if (count == 0) return std::string(stored);
    if (rest.empty()) return attached_label(count);
    return std::string(rest) + "\n" + attached_label(count);
}

namespace {

Message on_screen(const StoredMessage& s) {
    switch (s.role) {
        case StoredRole::User: return Message::make(Role::User, shown_user_text(s.text));
        case StoredRole::Assistant: return Message::make(Role::Assistant, s.text);
        case StoredRole::Action: return Message::make(Role::Done, s.text);
    }
    // Reached only for a role value outside the three cases; such a message is still shown, as a
    // Done row.
    return Message::make(Role::Done, s.text);
}

// The session knows no Action role here, so the result line of a job is given to the model as
// something the assistant said. Images are not stored, so the third field stays empty.
providers::ChatMessage for_session(const StoredMessage& s) {
    const auto role = s.role == StoredRole::User ? providers::Role::User : providers::Role::Assistant;
    return providers::ChatMessage{role, s.text, {}};
}

// Drops from the front, so the oldest messages go first once the list exceeds the store's limit.
void keep_last(std::vector<StoredMessage>& list) {
    const std::size_t cap = store::kMaxMessages;
    if (list.size() > cap) list.erase(list.begin(), list.end() - std::ptrdiff_t(cap));
}

}  // namespace

// Joins the video's kept conversation with the one on screen without writing a shared message
// twice. With kept a, b at times 1, 2 and shown b, c at times 2, 3, the lists overlap at b, and
// the result is a, b, c.
std::vector<StoredMessage> written_conversation(const std::vector<StoredMessage>& kept,
                                                const std::vector<StoredMessage>& shown) {
    std::vector<StoredMessage> kept_only;
    bool overlap = false;
    for (const auto& k : kept) {
        if (std::find(shown.begin(), shown.end(), k) != shown.end())
            overlap = true;
        else
            kept_only.push_back(k);
    }
    std::vector<StoredMessage> out;
    if (overlap) {
        out = shown;
        out.insert(out.end(), kept_only.begin(), kept_only.end());
        // The sort is stable and the shown messages were put in first, so at equal times they come
        // before the kept ones and keep their own order.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    } else {
        // With no message in common the shown conversation is a continuation: it follows the kept
        // one as a block, whatever the times say.
        out = kept;
        out.insert(out.end(), shown.begin(), shown.end());
    }
    // The limit is applied after the join, so two lists that each fit may still lose their oldest
    // messages together.
    keep_last(out);
    return out;
}

// ---- the load thread ----------------------------------------------------------------------

Result<Receiver<LoadAnswer>, IoError> spawn_history_load(const store::HistoryStore& history_store,
                                                         const fs::path& video, const LoadCounter& in_flight,
                                                         const Repaint& repaint) {
    // The thread works on its own clone of the store and its own copy of the path, so it depends
    // on nothing in the view staying alive. The caller polls the returned receiver.
    auto [tx, rx] = make_channel<LoadAnswer>();
    auto started = thread::start_detached(kLoadThread, [s = history_store.clone(), video, tx = std::move(tx),
                                                        slot = LoadSlot(in_flight), repaint]() mutable {
        // The order matters: the answer is sent, then the slot is given back, and only then is a
        // repaint asked for. The frame it causes can therefore find both the answer and a free
        // slot.
        tx.send(s.load(video));
        slot.release();
        if (repaint) repaint();
    });
    if (!started) return err(std::move(started).error());
    return std::move(rx);
}

// ---- the view's operations ------------------------------------------------------------------

void ChatView::set_history(store::HistoryStore s, std::unique_ptr<chat::history_writer::HistoryWriter> writer) {
    history.emplace(History{std::move(writer), std::move(s)});
}

// A conversation queued for writing is newer than its file, so callers ask here before they trust
// a load. No value means there is no writer or it holds nothing for this video.
std::optional<std::vector<StoredMessage>> ChatView::writer_pending(const fs::path& video) const {
    if (!history || !history->writer) return std::nullopt;
    return history->writer->pending(video);
}

// Brings the conversation in line with the player's video. It may be called again with the same
// video: a switch that had to wait is tried anew on each call, and the loads are polled here too.
void ChatView::set_loaded_video(const std::optional<fs::path>& video) {
    if (!same_place(video, loaded_video)) {
        loaded_video = video;
        outbox.measures.reset();
        just_restored = false;
    }
    if (!history) return;
    poll_history();
    // Another video was loaded than the one the model asked for, so the conversation must not be
    // carried over to it.
    if (asked_video && loaded_video && !same_video(asked_video, loaded_video)) asked_video.reset();
    if (loaded_video) asked_open_failed = false;
    // The screen already belongs to this video. The model's request is dropped as well, or it
    // would make a later change look like its own opening.
    if (shown_video && loaded_video && same_place(shown_video, loaded_video)) {
        asked_video.reset();
        return;
    }
    if (!shown_video && !loaded_video) return;
    // While the kept conversation of the shown video is still being read, the shown messages have
    // not been saved; switching now would lose them.
    if (adoption.state != Adoption::State::None) return;
    if (asked_video) {
        adopt();
        return;
    }
    // After a failed open by the model the conversation stays although the player is empty, and a
    // conversation with unfinished work is not replaced under it.
    if ((!loaded_video && asked_open_failed) || holds_unfinished_work()) return;
    // The load for this video is already under way or waiting to be shown, so poll_history
    // finishes it.
    if (pending_history && same_place(pending_history->video, loaded_video)) return;
    if (!loaded_video) {
        apply_history(std::nullopt, {});
        return;
    }
    if (auto unwritten = writer_pending(*loaded_video))
        apply_history(loaded_video, std::move(*unwritten));
    else
        start_history_load(loaded_video, false);
}

// The model opened the loaded video: the conversation on screen continues with it.
void ChatView::adopt() {
    asked_video.reset();
    std::optional<Receiver<LoadAnswer>> kept;
    // A load already running for this very video is reused by taking over its receiver. If its
    // answer was already taken into the list it is discarded, and the adoption reads the
    // conversation again.
    if (auto p = std::exchange(pending_history, std::nullopt); p && !p->list && same_place(p->video, loaded_video))
        kept = std::move(p->answer);
    just_restored = false;
    shown_video = loaded_video;
    kept_history.clear();
    // Needed means no read has been started yet. poll_adopted runs at once, so a copy still held
    // by the writer settles the adoption within this call.
    adoption = kept ? Adoption{Adoption::State::Loading, std::move(kept)} : Adoption{Adoption::State::Needed, {}};
    poll_adopted();
}

bool ChatView::history_loading() const {
    // During an adoption the shown and loaded videos are the same, so this is false: the
    // conversation is already on screen and only its older part is being read.
    if (same_place(shown_video, loaded_video) || asked_video || (!loaded_video && asked_open_failed)) return false;
    if (pending_history || adoption.state != Adoption::State::None) return true;
    return *loads_in_flight != 0;
}

void ChatView::start_history_load(const std::optional<fs::path>& video, bool show) {
    // An earlier load whose answer is not yet taken is let finish first: its answer is
    // ignored by the poll, never dropped unseen.
    if (!history || *loads_in_flight != 0 || pending_history) return;
    if (video) {
        auto rx = spawn_history_load(history->store, *video, loads_in_flight, context);
        if (rx) {
            pending_history = PendingHistory{std::move(*rx), video, std::nullopt, show};
            return;
        }
        log::warn(kTarget, "chat history: its load thread did not start ({}), reading on the window's thread",
                  rx.error().message());
    }
    // Reached without a video, which gives an empty list, or when the thread could not start; the
    // read then blocks the caller.
    auto list = video ? history->store.load(*video) : LoadAnswer{};
    if (show) {
        if (show_history(video, std::move(list))) just_restored = true;
    } else {
        apply_history(video, std::move(list));
    }
}

void ChatView::poll_history() {
    poll_adopted();
    if (!pending_history) return;
    // The answer is taken from the channel once and kept in the list, so it survives the calls in
    // which the conversation may not be replaced yet.
    if (!pending_history->list) {
        auto r = pending_history->answer.try_recv();
        if (r.status == RecvStatus::Empty) return;
        if (!r.ok()) {
            log::warn(kTarget, "chat history: its load thread ended without an answer");
            pending_history.reset();
            return;
        }
        pending_history->list = std::move(*r.value);
    }
    // The player moved on while the thread was reading; showing this answer would put one video's
    // conversation under another.
    if (!same_place(pending_history->video, loaded_video)) {
        log::info(kTarget, "chat history: the load of a video no longer loaded is ignored");
        pending_history.reset();
        return;
    }
    const bool show = pending_history->show;
    // Reading back on request waits for the lock that reset_conversation checks, while an ordinary
    // switch waits for unfinished work. The loaded list stays in pending_history until then.
    if (show ? conversation_locked() : holds_unfinished_work()) return;
    PendingHistory p = std::move(*pending_history);
    pending_history.reset();
    LoadAnswer list = std::move(*p.list);
    // A save may have been queued while the thread was reading the file, so the writer's copy is
    // asked for again and wins.
    if (p.video)
        if (auto unwritten = writer_pending(*p.video)) list = std::move(*unwritten);
    if (show) {
        show_history(p.video, std::move(list));
        // Set after show_history, since the reset inside it clears this flag.
        just_restored = true;
    } else {
        apply_history(p.video, std::move(list));
    }
}

void ChatView::apply_history(const std::optional<fs::path>& video, std::vector<StoredMessage> list) {
    // The screen is replaced when the video has a conversation of its own or the one shown belongs
    // to another video. Otherwise the messages stay and only change owner.
    if (!list.empty() || shown_video) {
        show_history(video, std::move(list));
        return;
    }
    // The conversation began without a video, and the video has none: it becomes its own.
    shown_video = video;
    if (history && history->writer && video && !stored_shown.empty()) history->writer->save(*video, stored_shown);
}

// Picks what a switch of conversation must not wipe from the screen: the messages of a send still
// waiting, and the failures shown while no video owned the conversation.
std::vector<Message> ChatView::carried_over() const {
    std::vector<Message> out;
    for (const auto& m : messages) {
        const bool deferred = pending_send && std::any_of(pending_send->shown.begin(), pending_send->shown.end(),
                                                          [&](const Message& s) { return s.id == m.id; });
        const bool failure = !shown_video && (m.role == Role::Error || m.role == Role::Failed);
        if (deferred || failure) out.push_back(m);
    }
    return out;
}

bool ChatView::show_history(const std::optional<fs::path>& video, std::vector<StoredMessage> list) {
    // Collected before the reset, which empties the messages. When the reset is refused nothing
    // has changed, and the copies are dropped.
    auto carried = carried_over();
    if (!reset_conversation()) return false;
    shown_video = video;
    std::vector<providers::ChatMessage> restored;
    restored.reserve(list.size());
    for (const auto& s : list) restored.push_back(for_session(s));
    // The session and the screen are filled from the same list, so the model knows what the user
    // sees. The carried messages go to the screen only, not to stored_shown.
    session->restore(std::move(restored));
    messages.clear();
    messages.reserve(list.size() + carried.size());
    for (const auto& s : list) messages.push_back(on_screen(s));
    stored_shown = std::move(list);
    messages.insert(messages.end(), std::make_move_iterator(carried.begin()), std::make_move_iterator(carried.end()));
    return true;
}

// Starts the load of the shown video's kept conversation; false while another load runs
// or when its thread could not start.
bool ChatView::start_adoption_load() {
    // The count covers loads of other videos too, so one read runs at a time; the adoption stays
    // Needed and the next poll tries again.
    if (*loads_in_flight != 0) return false;
    auto rx = spawn_history_load(history->store, *shown_video, loads_in_flight, context);
    if (!rx) {
        log::warn(kTarget, "chat history: its load thread did not start ({}), tried again", rx.error().message());
        return false;
    }
    adoption = Adoption{Adoption::State::Loading, std::move(*rx)};
    return true;
}

// Moves the adoption on: Needed becomes Loading once a thread runs, and either state ends in None
// when the kept conversation is known. It never blocks on the read.
void ChatView::poll_adopted() {
    if (adoption.state == Adoption::State::None) return;
    if (!history || !shown_video) {
        adoption = Adoption{};
        return;
    }
    std::optional<LoadAnswer> kept;
    if (adoption.state == Adoption::State::Needed) {
        kept = writer_pending(*shown_video);  // newer than the file
        if (!kept && !start_adoption_load()) return;
    }
    if (!kept) {
        // A load begun just above is usually still Empty here, and the state stays Loading until a
        // later poll.
        auto r = adoption.answer->try_recv();
        if (r.status == RecvStatus::Empty) return;
        if (r.ok()) {
            kept = std::move(*r.value);
        } else {
            log::warn(kTarget, "chat history: its load thread ended without an answer");
            // The thread ended without an answer, so what the file holds is unknown. The store is
            // told so before the shown conversation is saved with nothing in front of it.
            history->store.mark_unread(*shown_video);
            kept.emplace();
        }
    }
    if (auto unwritten = writer_pending(*shown_video)) kept = std::move(unwritten);
    // Back to None before saving, because save_shown refuses to write while an adoption is open.
    // Messages added in the meantime are written by this one save.
    adoption = Adoption{};
    kept_history = std::move(*kept);
    if (!stored_shown.empty()) save_shown();
}

void ChatView::save_shown() {
    // Writing before the kept conversation is known would replace the file with the shown part
    // alone.
    if (adoption.state != Adoption::State::None || !history || !history->writer || !shown_video) return;
    history->writer->save(*shown_video, written_conversation(kept_history, stored_shown));
}

bool ChatView::reset_conversation() {
    // The lock is checked before anything is touched, so a refusal leaves the conversation whole.
    // On success shown_video, pending_send and pending_history remain; callers deal with those
    // themselves.
    if (conversation_locked()) return false;
    just_restored = false;
    asked_open_failed = false;
    adoption = Adoption{};
    kept_history.clear();
    stored_shown.clear();
    session = new_session();
    messages.clear();
    cards.clear();
    queue.clear();
    retries.clear();
    last_answer = LastAnswer{};
    turn_retry.reset();
    return true;
}

bool ChatView::settle_adoption(std::chrono::steady_clock::time_point deadline, wait_clock::WaitClock& clock) {
    poll_adopted();
    while (adoption.state != Adoption::State::None) {
        const auto left = wait_clock::left_until(clock, deadline);
        // The adoption is checked before the time, so one that is already settled succeeds even
        // with a deadline that has passed.
        if (left == left.zero()) {
            log::warn(kTarget,
                      "chat history: the video's kept conversation was not read in time, the one shown is not written");
            return false;
        }
        std::this_thread::sleep_for(clock.slice(std::min<std::chrono::steady_clock::duration>(left, kAdoptionPoll)));
        poll_adopted();
    }
    return true;
}

// True means the stored conversation is shown or on its way, false that nothing was started and
// the caller may ask again. The checks come before any change.
bool ChatView::read_back_history() {
    using K = action_card::CardStatus::Kind;
    // The chat must be idle.
    bool idle = history && !turn_under_way() && !session->is_streaming() && !pending_capture;
    for (const auto& a : cards) {
        if (!a.card) continue;
        const auto k = a.card->status().kind;
        if (k == K::Checking || k == K::Running || a.card->has_background_work()) idle = false;
    }
    if (!idle) return false;
    // Already read back, or about to be.
    const std::optional<fs::path>& video = loaded_video;
    // just_restored is cleared by new results and by a change of video, so it holds only while the
    // screen still matches what was read back.
    const bool shown = just_restored && (video ? same_video(shown_video, video) : !shown_video);
    const bool pending = video && pending_history && pending_history->show && same_place(pending_history->video, video);
    if (shown || pending) return true;
    // A conversation still being read, or one carried over whose write waits for its video's
    // kept conversation. What the writer has queued but not yet written is read from its
    // pending copies below, so it needs no wait.
    if (pending_history || adoption.state != Adoption::State::None || *loads_in_flight != 0) return false;
    pending_history.reset();
    if (!video) {
        if (!show_history(std::nullopt, {})) return false;
        just_restored = true;
        return true;
    }
    if (auto unwritten = history->writer ? history->writer->pending(*video) : std::nullopt) {
        if (!show_history(video, std::move(*unwritten))) return false;
        just_restored = true;
        return true;
    }
    if (!reset_conversation()) return false;
    // With the owner cleared the emptied screen cannot be saved over the file being read. The load
    // is marked to be shown, so poll_history sets just_restored when it arrives.
    shown_video.reset();
    start_history_load(video, true);
    return true;
}

}  // namespace cw::app::ui::chat_view
