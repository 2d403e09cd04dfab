// A turn's events taken on the window's thread: the deferred send once its video is open,
// the streamed text and the perception status lines that split it, the measures and the
// parsed actions, and the end turned into what the user sees, what the history keeps and
// what the dispatcher takes. Last, the history writer's notices.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/ui/chat_view/chat_view.h"
#include "core/chat/estimate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace {

using chat::session::SessionError;
using providers::ProviderError;

bool is_assistant_at(const std::vector<Message>& messages, std::size_t i) {
    return i < messages.size() && messages[i].role == Role::Assistant;
}

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

// The text without the white space at its start.
std::string_view trim_start(std::string_view s) {
    const std::string_view inner = utf8::trim(s);
    return inner.empty() ? s.substr(s.size()) : s.substr(static_cast<std::size_t>(inner.data() - s.data()));
}

// The local clock time `after` from now, "14:02:05".
std::string clock_after(std::chrono::nanoseconds after) {
    const auto at = std::chrono::system_clock::now() + std::chrono::ceil<std::chrono::seconds>(after);
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

i18n::Text error_line(const SessionError& e, std::string_view provider_name) {
    using i18n::Text;
    if (e.kind == SessionError::Kind::EmptyAnswer) return Text::of("Chat.EmptyAnswer");
    if (e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::NoKey)
        return Text::of("Chat.NoApiKey", {std::string(provider_name)});
    // Nothing sends again by itself: the line says when the user may.
    if (e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::RateLimited &&
        e.provider.retry_after) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(*e.provider.retry_after);
        const auto whole = static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 1));
        return Text::of("Chat.RateLimitedUntil", {chat::estimate::time_text(whole), clock_after(wait)});
    }
    // What failed below the session in our words; the error's own text is in the log.
    if (e.kind == SessionError::Kind::Provider) return Text::of("Chat.Error", {e.provider.shown()});
    return Text::of("Chat.Error", {e.message()});
}

bool is_cancelled(const SessionError& e) {
    return e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::Cancelled;
}

i18n::Text activity_text(const chat::perception::Activity& a) {
    using Kind = chat::perception::Activity::Kind;
    switch (a.kind) {
        case Kind::Analyzing: return i18n::Text::of("Chat.Analyzing", {a.name});
        case Kind::Looking: return i18n::Text::of("Chat.Looking", {std::to_string(a.count)});
        case Kind::ReadingTranscript: break;
    }
    return i18n::Text::of("Chat.ReadingTranscript");
}

}  // namespace

void ChatView::send_deferred() {
    if (inputs.video_opening || !pending_send || history_loading() || adoption.state != Adoption::State::None ||
        pending_history)
        return;
    PendingSend p = std::move(*pending_send);
    pending_send.reset();
    just_restored = false;
    capture_guard.clear();
    std::string question = p.text;
    start_turn(context, std::move(p.text), std::move(p.images), std::nullopt);  // its two messages stay
    if (turn) turn->question = std::move(question);
    forget_preview();
}

void ChatView::pump_turn() {
    if (!turn) return;
    Turn t = std::move(*turn);
    turn.reset();
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t taken = 0;; ++taken) {
        // A fast stream of small pieces would stretch the frame: the rest waits for the next.
        if (taken == kDrainEvents || (taken && std::chrono::steady_clock::now() - began >= kDrainTime)) {
            turn.emplace(std::move(t));
            if (context) context();
            return;
        }
        auto r = t.events.try_recv();
        if (r.status == RecvStatus::Empty) {
            turn.emplace(std::move(t));
            return;
        }
        if (!r.ok()) break;  // closed without Finished: stopped, cancelled or gone
        if (take_event(t, std::move(*r.value))) return;
    }
    if (!t.question.empty()) unanswered = std::move(t.question);
    finish(t.provider_name, t.reply, true, {}, std::nullopt, std::nullopt, false,
           err(SessionError{SessionError::Kind::Provider, ProviderError::cancelled()}));
}

bool ChatView::take_event(Turn& t, Event e) {
    if (auto* d = std::get_if<event::Delta>(&e)) {
        t.text += d->text;
        if (is_assistant_at(messages, t.reply)) {
            std::string& shown = messages[t.reply].text;
            shown += t.segment_start != 0 && shown.empty() ? trim_start(d->text) : std::string_view(d->text);
            ++messages[t.reply].revision;
        }
    } else if (auto* a = std::get_if<event::Activity>(&e)) {
        take_activity(t, a->activity);
    } else if (auto* m = std::get_if<event::Measures>(&e)) {
        take_measures(m->measures);
    } else if (auto* p = std::get_if<event::Parsed>(&e)) {
        t.parsed = std::move(p->parsed);
    } else if (std::holds_alternative<event::Truncated>(e)) {
        t.truncated = true;
    } else if (auto* f = std::get_if<event::Finished>(&e)) {
        take_finished(t, std::move(f->outcome));
        return true;
    }
    return false;
}

// A status line goes before the text that follows it: after a reply that has text, it
// splits the answer and a new reply takes the rest.
void ChatView::take_activity(Turn& t, const chat::perception::Activity& a) {
    Message status = Message::note(Role::Notice, activity_text(a));
    if (is_assistant_at(messages, t.reply) && !blank(messages[t.reply].text)) {
        const std::size_t at = t.reply + 1;
        messages.insert(messages.begin() + std::ptrdiff_t(at),
                        {std::move(status), Message::make(Role::Assistant, "")});
        for (auto& c : cards)
            if (c.anchor > t.reply) c.anchor += 2;
        t.reply += 2;
        t.segment_start = t.text.size();
        return;
    }
    const std::size_t at = std::min(t.reply, messages.size());
    messages.insert(messages.begin() + std::ptrdiff_t(at), std::move(status));
    for (auto& c : cards)
        if (c.anchor > at) ++c.anchor;
    t.reply = at + 1;
}

void ChatView::take_measures(const chat::perception::Measures& m) {
    if (!loaded_video || !paths::same_components(m.video, *loaded_video)) return;
    std::optional<FileStamp> stamp;
    const auto& facts = inputs.video_facts;
    if (facts && paths::same_components(facts->path, m.video)) stamp = facts->stamp;
    if (measures && paths::same_components(measures->video, m.video) && measures_stamp == stamp) {
        std::erase_if(measures->entries, [&](const VideoMeasures::Entry& e) { return e.kind == m.kind; });
    } else {
        measures = VideoMeasures{m.video, {}};
        measures_stamp = stamp;
    }
    measures->entries.push_back({m.kind, m.measures});
    outbox.measures = *measures;
}

const VideoMeasures* ChatView::measures_of(const fs::path& video) const {
    if (!measures || !paths::same_components(measures->video, video)) return nullptr;
    if (!inputs.video_facts || !paths::same_components(inputs.video_facts->path, video)) return nullptr;
    return measures_stamp == inputs.video_facts->stamp ? &*measures : nullptr;
}

void ChatView::take_finished(Turn& t, Outcome outcome) {
    if (!outcome) {
        // The session keeps no half of a failed exchange: the question goes back to the composer.
        if (!t.question.empty()) unanswered = std::move(t.question);
        finish(t.provider_name, t.reply, true, {}, std::move(t.parsed), std::move(t.video), t.truncated,
               std::move(outcome));
        return;
    }
    std::string final_text;
    if (t.segment_start == 0) {
        final_text = outcome->text;
    } else if (std::string_view(outcome->text).starts_with(std::string_view(t.text).substr(0, t.segment_start))) {
        final_text = trim_start(std::string_view(outcome->text).substr(t.segment_start));
    } else if (t.reply < messages.size()) {
        final_text = messages[t.reply].text;
    }
    const bool may_take = !blank(final_text);
    if (!may_take && is_assistant_at(messages, t.reply) && blank(messages[t.reply].text)) {
        messages.erase(messages.begin() + std::ptrdiff_t(t.reply));
        for (auto& c : cards)
            if (c.anchor > t.reply) --c.anchor;
        if (t.reply > 0) --t.reply;
    }
    finish(t.provider_name, t.reply, may_take, std::move(final_text), std::move(t.parsed), std::move(t.video),
           t.truncated, std::move(outcome));
}

void ChatView::finish(std::string_view provider_name, std::size_t reply, bool may_take, std::string final_text,
                      std::optional<chat::parser::Parsed> parsed, std::optional<fs::path> video, bool truncated,
                      Outcome outcome) {
    const std::optional<Retry> retry = std::exchange(turn_retry, std::nullopt);
    if (!outcome) {
        if (may_take && is_assistant_at(messages, reply) && blank(messages[reply].text))
            messages.erase(messages.begin() + std::ptrdiff_t(reply));
        if (is_cancelled(outcome.error())) {
            log::info(kTarget, "chat: turn stopped");
            messages.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.Stopped")));
        } else {
            log::warn(kTarget, "chat: turn failed: {}", outcome.error().message());
            messages.push_back(Message::note(Role::Error, error_line(outcome.error(), provider_name)));
        }
        return;  // a repair that fails ends its chain here
    }
    Answer& answer = *outcome;
    log::info(kTarget, "chat: answer received ({} chars)", utf8::count(answer.text));
    const bool reply_ok = is_assistant_at(messages, reply);
    if (may_take && reply_ok) {
        messages[reply].text = std::move(final_text);
        ++messages[reply].revision;
    }
    if (truncated) {
        log::info(kTarget, "chat: the answer was cut at the model's length limit");
        Message notice = Message::note(Role::Notice, i18n::Text::of("Chat.Truncated"));
        notice.offers_continue = true;
        const std::size_t at = may_take && !reply_ok ? messages.size() : std::min(reply + 1, messages.size());
        insert_message(at, reply, std::move(notice));
    }
    just_restored = false;
    store_last_exchange();
    if (retry) {
        finish_repair(*retry, answer, parsed, video);
        return;
    }
    last_answer = LastAnswer{reply < messages.size() ? std::optional(messages[reply].id) : std::nullopt,
                             std::move(answer.actions), std::move(parsed), std::move(video)};
}

// The answer of a repair turn: the card of its first accepted command, or the end of the
// retries. A tool-calling turn's own reading is taken, which knows the commands the model was
// told were refused.
void ChatView::finish_repair(const Retry& retry, const Answer& answer, const std::optional<chat::parser::Parsed>& parsed,
                             const std::optional<fs::path>& turn_video) {
    if (retry.card >= cards.size() || !cards[retry.card].card) return;
    const ActionCard& failed = *cards[retry.card].card;
    // Its paths were resolved beside the turn's video, which must be the failed card's.
    const bool read_for_card = parsed && turn_video && same_video(turn_video, failed.video);
    auto proposed = read_for_card ? chat::retry::first_ffmpeg(*parsed)
                                  : chat::retry::first_ffmpeg(answer.actions, failed.video);
    if (!proposed) {
        log::info(kTarget, "chat: the retry's answer holds no ffmpeg action");
        messages.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.RetryNoCommand")));
        return;
    }
    auto card = failed.repaired(*proposed, retry.attempt, retry.max, context);
    if (!card) return;
    cards.push_back({std::move(card), messages.size()});
    log::info(kTarget, "chat: ffmpeg retry {}/{} shown on a card", unsigned(retry.attempt), unsigned(retry.max));
}

// Inserts a message at `at`; the cards anchored after message `after` move down with it.
void ChatView::insert_message(std::size_t at, std::size_t after, Message m) {
    messages.insert(messages.begin() + std::ptrdiff_t(at), std::move(m));
    for (auto& c : cards)
        if (c.anchor > after) ++c.anchor;
}

// The request and the answer, as stored, appended to the shown conversation and written.
void ChatView::store_last_exchange() {
    const auto all = session->history();
    if (all.size() < 2) return;
    const auto now = std::max<std::int64_t>(chat::history_store::unix_now(), 0);
    for (std::size_t i = all.size() - 2; i < all.size(); ++i)
        if (auto s = StoredMessage::from_chat(all[i], now)) stored_shown.push_back(std::move(*s));
    const std::size_t cap = chat::history_store::kMaxMessages;
    if (stored_shown.size() > cap) stored_shown.erase(stored_shown.begin(), stored_shown.end() - std::ptrdiff_t(cap));
    save_shown();
}

void ChatView::show_history_notices() {
    if (turn || history_loading() || !history || !history->writer) return;
    using Kind = chat::history_store::HistoryNotice::Kind;
    const std::string folder = utf8::lossy(history->store.folder().native());
    for (const auto& n : history->writer->take_notices()) {
        const std::string name = n.video.has_filename() ? utf8::lossy(n.video.filename().native()) : std::string();
        const std::string key(n.text_key());
        i18n::Text line;
        Role role = Role::Error;
        switch (n.kind) {
            case Kind::CopiesKept:
                line = i18n::Text::of(key, {name, std::to_string(n.count), folder});
                role = Role::Notice;
                break;
            case Kind::NotSaved:
            case Kind::WriteFailed:
            case Kind::NotCleared: line = i18n::Text::of(key, {name, folder}); break;
        }
        if (!messages.empty() && messages.back().source == line) continue;
        messages.push_back(Message::note(role, std::move(line)));
    }
}

}  // namespace cw::app::ui::chat_view
