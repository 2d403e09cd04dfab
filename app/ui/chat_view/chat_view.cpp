/*
 * Builds a turn's target from the settings and runs the chat view's work for each frame. Poll
 * stores the repaint handle, then goes through dropped pictures, history, the deferred send, the
 * running turn and the history notices in that order. Dropped files are read through receivers
 * kept in drops, and each result ends up as an attachment or a notice in the conversation. Two
 * predicates tell whether the conversation is locked or still has work open.
 */
#include "app/ui/chat_view/chat_view.h"

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "app/ui/kit/title.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace catalog = providers::catalog;

Target Target::from_settings(const settings::Settings& s) {
    Target t;
    t.spec = catalog::find(s.active_provider);
    // An unknown provider id falls back to the first entry, so the catalogue must not be empty.
    if (!t.spec) t.spec = &catalog::entries().front();
    auto saved = s.provider_models.find(std::string(t.spec->id));
    // A saved model of only spaces counts as unset and gives way to the entry's default; with
    // neither, model stays empty.
    if (saved != s.provider_models.end() && !utf8::trim(saved->second).empty())
        t.model = saved->second;
    else if (t.spec->default_model)
        t.model = std::string(*t.spec->default_model);
    t.address = s.ollama_base_url;
    if (auto own = catalog::user_address(*t.spec, s.custom_base_url)) t.endpoint = std::string(*own);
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


// ---- every frame ----------------------------------------------------------------------------

void ChatView::poll(Repaint repaint) {
    context = std::move(repaint);
    take_dropped_pictures();
    if (history) poll_history();
    send_deferred();
    pump_turn();
    show_history_notices();
}

void ChatView::poll_unless_polled(Repaint repaint) {
    // The exchange also clears the flag, so a poll made in the pass suppresses just one call here.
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
        // A card waiting for the user counts only while its video is the loaded one.
        return a.card && a.card->waits_for_user() && same_video(a.card->video, loaded_video);
    });
}

// ---- dropped pictures ----------------------------------------------------------------------

void ChatView::attach_dropped(std::vector<fs::path> pictures) {
    if (pictures.empty()) return;
    // The paths are not moved in, because the fallback below still needs them if the start fails.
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
        // Empty means the reader may still answer, so its receiver stays; any other status here
        // ends it, and erase already yields the next element.
        it = r.status == RecvStatus::Empty ? it + 1 : drops.erase(it);
    }
}

void ChatView::take_dropped(picture_drop::Dropped d) {
    if (d.read) {
        // Padded Base64 length, for the log: 4 bytes give (4 + 2) / 3 * 4 = 8. It is computed
        // before the image is moved away.
        const std::size_t encoded = (d.read->image.bytes.size() + 2) / 3 * 4;
        log::info(kTarget, "chat: image dropped ({}, {} bytes)", d.read->image.mime_type, encoded);
        attachments.push(std::move(d.read->image), std::move(d.read->thumbnail));
        return;
    }
    log::info(kTarget, "chat: dropped file refused: {}", d.read.error().message());
    std::string name = d.path.has_filename() ? utf8::lossy(d.path.filename().native()) : std::string();
    messages.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.NotAnImage", {name})));
}

}  // namespace cw::app::ui::chat_view
