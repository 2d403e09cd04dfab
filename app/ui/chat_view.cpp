#include "app/ui/chat_view.h"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "app/ui/title.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace catalog = providers::catalog;
using providers::ProviderError;
using chat::session::SessionError;

Target Target::from_settings(const settings::Settings& s) {
    Target t;
    t.spec = catalog::find(s.active_provider);
    if (!t.spec) t.spec = &catalog::entries().front();
    auto saved = s.provider_models.find(std::string(t.spec->id));
    if (saved != s.provider_models.end() && !utf8::trim(saved->second).empty())
        t.model = saved->second;
    else if (t.spec->default_model)
        t.model = std::string(*t.spec->default_model);
    t.address = s.ollama_base_url;
    t.max_retries = s.max_ffmpeg_retries;
    return t;
}

std::shared_ptr<chat::ChatSession> ChatView::new_session() {
    return std::make_shared<chat::ChatSession>(chat::session::kChatBudget);
}

std::optional<fs::path> find_notifier() {
    const char* path = std::getenv("PATH");
    return files::find_program("notify-send", path ? path : "");
}

std::string attached_label(std::size_t count) {
    if (count == 1) return std::string(i18n::text_at(i18n::CURRENT, "Chat.ImageAttached"));
    return i18n::tf("Chat.ImagesAttached", {std::to_string(count)});
}

void ChatView::show() { view_title("Chat.Title"); }

// ---- every frame ----------------------------------------------------------------------------

void ChatView::poll(Repaint repaint) {
    context = std::move(repaint);
    take_dropped_pictures();
    if (history) poll_history();
    pump_turn();
}

void ChatView::poll_unless_polled(Repaint repaint) {
    if (!std::exchange(polled, false)) poll(std::move(repaint));
}

bool ChatView::conversation_locked() const {
    if (turn || session->is_streaming() || pending_capture) return true;
    return std::any_of(cards.begin(), cards.end(), [](const Anchored& a) { return a.card && a.card->busy(); });
}

bool ChatView::holds_unfinished_work() const {
    if (conversation_locked() || queue.running_id || !queue.jobs.empty()) return true;
    if (last_answer.text || !retries.empty() || turn_retry) return true;
    return std::any_of(cards.begin(), cards.end(), [&](const Anchored& a) {
        return a.card && a.card->waits_for_user() && same_video(a.card->video(), loaded_video);
    });
}

// ---- the turn's events ------------------------------------------------------------------------

namespace {

bool is_assistant_at(const std::vector<Message>& messages, std::size_t i) {
    return i < messages.size() && messages[i].role == Role::Assistant;
}

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

std::string text(std::string_view key) { return std::string(i18n::text_at(i18n::CURRENT, key)); }

std::string error_line(const SessionError& e, std::string_view provider_name) {
    if (e.kind == SessionError::Kind::EmptyAnswer)
        return text("Chat.EmptyAnswer");
    if (e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::NoKey)
        return i18n::tf("Chat.NoApiKey", {provider_name});
    return i18n::tf("Chat.Error", {e.message()});
}

bool is_cancelled(const SessionError& e) {
    return e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::Cancelled;
}

}  // namespace

void ChatView::pump_turn() {
    if (!turn) return;
    Turn t = std::move(*turn);
    turn.reset();
    for (;;) {
        auto r = t.events.try_recv();
        if (r.status == RecvStatus::Empty) {
            turn.emplace(std::move(t));
            return;
        }
        if (r.status != RecvStatus::Value) break;  // closed without Finished
        if (auto* d = std::get_if<event::Delta>(&*r.value)) {
            t.text += d->text;
            if (is_assistant_at(messages, t.reply)) messages[t.reply].text += d->text;
        } else if (auto* p = std::get_if<event::Parsed>(&*r.value)) {
            t.parsed = std::move(p->parsed);
        } else if (std::holds_alternative<event::Truncated>(*r.value)) {
            t.truncated = true;
        } else if (auto* f = std::get_if<event::Finished>(&*r.value)) {
            finish(t.provider_name, t.reply, true, std::move(t.parsed), std::move(t.video), t.truncated,
                   std::move(f->outcome));
            return;
        }
        // Perception status lines and measures are not taken in yet.
    }
    finish(t.provider_name, t.reply, true, std::nullopt, std::nullopt, false,
           err(SessionError{SessionError::Kind::Provider, ProviderError::cancelled()}));
}

void ChatView::finish(std::string_view provider_name, std::size_t reply, bool may_take,
                      std::optional<chat::parser::Parsed> parsed, std::optional<fs::path> video, bool truncated,
                      Outcome outcome) {
    const bool repair = std::exchange(turn_retry, std::nullopt).has_value();
    if (!outcome) {
        if (may_take && is_assistant_at(messages, reply) && blank(messages[reply].text))
            messages.erase(messages.begin() + std::ptrdiff_t(reply));
        if (is_cancelled(outcome.error())) {
            log::info(kTarget, "chat: turn stopped");
            messages.push_back(Message::make(Role::Notice, text("Chat.Stopped")));
        } else {
            log::warn(kTarget, "chat: turn failed: {}", outcome.error().message());
            messages.push_back(Message::make(Role::Error, error_line(outcome.error(), provider_name)));
        }
        return;
    }
    Answer& answer = *outcome;
    log::info(kTarget, "chat: answer received ({} chars)", utf8::count(answer.text));
    const bool reply_ok = is_assistant_at(messages, reply);
    if (may_take && reply_ok) messages[reply].text = answer.text;
    if (truncated) {
        log::info(kTarget, "chat: the answer was cut at the model's length limit");
        Message notice = Message::make(Role::Notice, text("Chat.Truncated"));
        notice.offers_continue = true;
        const std::size_t at = may_take && !reply_ok ? messages.size() : std::min(reply + 1, messages.size());
        insert_message(at, reply, std::move(notice));
    }
    just_restored = false;
    store_last_exchange();
    if (repair) return;
    last_answer = LastAnswer{reply < messages.size() ? std::optional(messages[reply].id) : std::nullopt,
                             std::move(answer.actions), std::move(parsed), std::move(video)};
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
    const auto now = chat::history_store::unix_now();
    for (std::size_t i = all.size() - 2; i < all.size(); ++i)
        if (auto s = StoredMessage::from_chat(all[i], now)) stored_shown.push_back(std::move(*s));
    const std::size_t cap = chat::history_store::kMaxMessages;
    if (stored_shown.size() > cap) stored_shown.erase(stored_shown.begin(), stored_shown.end() - std::ptrdiff_t(cap));
    save_shown();
}

// ---- dropped pictures ----------------------------------------------------------------------

void ChatView::attach_dropped(std::vector<fs::path> pictures) {
    if (pictures.empty()) return;
    auto rx = picture_drop::start(pictures, context);
    if (rx) {
        drops.push_back(std::move(*rx));
        return;
    }
    log::warn(kTarget, "chat: the dropped pictures' reader did not start ({}), reading on the window's thread",
              rx.error().message());
    for (const auto& p : pictures) take_dropped(picture_drop::read(p));
}

void ChatView::take_dropped_pictures() {
    for (auto it = drops.begin(); it != drops.end();) {
        auto r = it->try_recv();
        while (r.ok()) {
            take_dropped(std::move(*r.value));
            r = it->try_recv();
        }
        it = r.status == RecvStatus::Empty ? it + 1 : drops.erase(it);
    }
}

void ChatView::take_dropped(picture_drop::Dropped d) {
    if (d.read) {
        const std::size_t encoded = (d.read->image.bytes.size() + 2) / 3 * 4;
        log::info(kTarget, "chat: image dropped ({}, {} bytes)", d.read->image.mime_type, encoded);
        attachments.push(std::move(d.read->image), std::move(d.read->thumbnail));
        return;
    }
    log::info(kTarget, "chat: dropped file refused: {}", d.read.error().message());
    std::string name = d.path.has_filename() ? utf8::lossy(d.path.filename().native()) : std::string();
    messages.push_back(Message::make(Role::Notice, i18n::tf("Chat.NotAnImage", {name})));
}

}  // namespace cw::app::ui::chat_view
