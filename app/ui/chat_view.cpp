/*
 * Picks where a turn is sent from the settings, and swaps or empties the conversation the panel
 * shows. Messages, cards and the session are replaced together, so that what the user reads and
 * what the session holds start from the same point. Stored history is split on the way in: every
 * entry becomes a shown message, while action outcomes stay out of the conversation handed to the
 * session.
 */
#include "app/ui/chat_view.h"

#include <cstdlib>

#include "app/ui/title.h"
#include "core/files.h"
#include "core/i18n.h"

namespace cw::app::ui::chat_view {

namespace catalog = providers::catalog;

Target Target::from_settings(const settings::Settings& s) {
    Target t;
    t.provider = catalog::find(s.active_provider);
    // An unknown provider id falls back to the first entry, because the lines below dereference
    // the pointer. This needs a catalogue with at least one entry.
    if (!t.provider) t.provider = &catalog::entries().front();
    auto saved = s.provider_models.find(std::string(t.provider->id));
    if (saved != s.provider_models.end()) t.model = saved->second;
    else if (t.provider->default_model) t.model = std::string(*t.provider->default_model);
    t.local_address = s.ollama_base_url;
    t.speech_model = s.whisper_model_name;
    return t;
}

// The comparison is lexical and does not consult the disk, so "a/b" and "a/./b" count as
// different; no path on the left gives false.
bool same_video(const std::optional<fs::path>& a, const fs::path& b) { return a && a->compare(b) == 0; }

std::optional<fs::path> find_notifier() {
    const char* path = std::getenv("PATH");
    // getenv returns a null pointer when PATH is unset, so it is tested before it is passed on.
    return files::find_program("notify-send", path ? path : "");
}

void ChatView::show() { view_title("Chat.Title"); }

bool ChatView::send_with(const shell::Waker&, std::string_view, bool) {
    if (history_loading) {
        const std::string_view notice = i18n::text_at(i18n::CURRENT.load(), "Chat.HistoryLoading");
        const bool shown = !messages.empty() && messages.back().kind == message::Kind::Notice &&
                           messages.back().text == notice;
        if (!shown) messages.push_back(message::Message::make(std::string(notice), message::Kind::Notice));
        return false;
    }
    // Turns come with the chat's own work: until then a question is not taken.
    return false;
}

bool ChatView::reset_conversation() {
    if (turn_running || session->is_streaming() || capture_in_progress || acting_on) return false;
    messages.clear();
    cards.clear();
    session->restore({});
    return true;
}

void ChatView::show_history(const std::optional<fs::path>& video, std::vector<chat::history_store::StoredMessage> stored) {
    using chat::history_store::StoredRole;
    messages.clear();
    cards.clear();
    std::vector<providers::ChatMessage> conversation;
    for (auto& m : stored) {
        // The text is copied here because the same string is moved into the shown message below. A
        // stored user, action, assistant sequence gives three messages but two conversation
        // entries.
        if (m.role != StoredRole::Action)
            conversation.push_back({m.role == StoredRole::User ? providers::Role::User : providers::Role::Assistant,
                                    m.text, {}});
        const message::Kind kind = m.role == StoredRole::User        ? message::Kind::User
                                   : m.role == StoredRole::Assistant ? message::Kind::Assistant
                                                                     : message::Kind::ActionOutcome;
        messages.push_back(message::Message::make(std::move(m.text), kind));
    }
    session->restore(std::move(conversation));
    history_video = video;
}

// Loading on a thread, and showing what arrives, come with the chat history's own work.
void ChatView::start_history_load(const fs::path&, bool) {}

}  // namespace cw::app::ui::chat_view
