// A finished answer of the model handed to the action dispatcher: the chat view as the
// dispatcher reaches it, and the call the pass makes once per frame without a preview.
#include <memory>

#include "app/application/app.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"

namespace cw::app {

namespace {

namespace dispatcher = chat::dispatcher;
using ui::message::Message;
using ui::message::Role;

struct ChatPort final : dispatcher::ChatViewPort {
    ui::ChatView& chat;
    ui::shell::Waker waker;

    ChatPort(ui::ChatView& c, ui::shell::Waker w) : chat(c), waker(std::move(w)) {}

    std::optional<std::string> take_answer() override { return chat.take_answer_text(); }
    std::optional<chat::parser::Parsed> take_parsed() override { return chat.take_answer_parsed(); }
    std::optional<fs::path> take_turn_video() override { return chat.take_answer_video(); }
    std::optional<fs::path> loaded_video() const override { return chat.loaded(); }
    // The running turn is the follow-up of a frame captured for the model: a capture it asks
    // for is refused, so a model that always asks for one cannot loop.
    bool capture_turn() const override { return chat.capture_turn(); }
    void post(dispatcher::Message m) override {
        chat.add_message(Message::note(m.kind == dispatcher::Message::Kind::ActionDone ? Role::Done : Role::Failed,
                                       std::move(m.text)));
    }
    std::size_t message_count() const override { return chat.conversation().size(); }
    bool jobs_idle() const override { return chat.jobs_idle(); }
    void add_card(chat::cards::Anchored a) override {
        auto card = std::make_unique<ui::ActionCard>(ui::ActionCard::adopted(std::move(a.card), waker));
        chat.add_card(std::move(card), a.anchor);
    }
    // The chat's cards are its own records once adopted: a transcription card that has not
    // run is shown to the dispatcher as the record it was made from, so that a changed cloud
    // service reaches it by the dispatcher's own rule, and takes back its engine and phase.
    void each_card(const std::function<void(chat::cards::Card&)>& visit) override {
        namespace ph = ui::action_card::phase;
        using Kind = chat::cards::Phase::Kind;
        chat.each_card([&](ui::ActionCard& card) {
            const auto* t = std::get_if<ui::action_card::work::Transcription>(&card.work);
            const bool asks = std::holds_alternative<ph::ModelAsked>(card.phase) && !card.model_download_asked;
            if (!t || (!asks && !std::holds_alternative<ph::Ready>(card.phase))) return;
            chat::cards::Card record;
            record.work = chat::cards::TranscribeRequest{t->video, t->language};
            record.phase.kind = asks ? Kind::AskDownload : Kind::Ready;
            record.model = t->model;
            record.ffmpeg = card.ffmpeg;
            record.cloud = card.cloud_engine;
            visit(record);
            card.cloud_engine = std::move(record.cloud);
            if (record.phase.kind == Kind::AskDownload && !asks) card.phase = ph::ModelAsked{};
            else if (record.phase.kind == Kind::Ready && asks) card.phase = ph::Ready{};
        });
    }
    std::optional<chat::cards::ChatTarget> target() const override {
        const auto& to = chat.current_target();
        if (!to || !to->spec) return std::nullopt;
        return chat::cards::ChatTarget{std::string(to->spec->id), to->model.value_or(std::string()), to->endpoint,
                                       to->address};
    }
    void start_capture(const std::optional<fs::path>& ffmpeg, const std::optional<fs::path>& video,
                       dispatcher::Duration at) override {
        const ui::shell::Waker w = waker;
        chat.start_capture([w] { w.repaint(); }, ui::chat_view::CapturePurpose::ForModel, ffmpeg, video, at);
    }
};

}  // namespace

bool App::dispatch(const ui::shell::Waker& waker) {
    if (!chat_actions) return false;
    ChatPort port(main->chat, waker);
    return chat_actions->run(port, main->player, settings, secrets);
}

}  // namespace cw::app
