// A finished answer of the model handed to the action dispatcher: the chat view as the
// dispatcher reaches it, and the call the pass makes once per frame without a preview.
#include <memory>

#include "app/app.h"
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

    std::optional<std::string> take_answer() override { return std::exchange(chat.last_answer.text, std::nullopt); }
    std::optional<chat::parser::Parsed> take_parsed() override {
        return std::exchange(chat.last_answer.parsed, std::nullopt);
    }
    std::optional<fs::path> take_turn_video() override { return std::exchange(chat.last_answer.video, std::nullopt); }
    std::optional<fs::path> loaded_video() const override { return chat.loaded_video; }
    bool capture_turn() const override { return false; }
    void post(dispatcher::Message m) override {
        chat.messages.push_back(Message::make(
            m.kind == dispatcher::Message::Kind::ActionDone ? Role::Done : Role::Failed, std::move(m.text)));
    }
    std::size_t message_count() const override { return chat.messages.size(); }
    bool jobs_idle() const override { return !chat.queue.busy() && chat.queue.jobs.empty(); }
    void add_card(chat::cards::Anchored a) override {
        auto card = std::make_unique<ui::ActionCard>(ui::ActionCard::adopted(std::move(a.card), waker));
        chat.cards.push_back({std::move(card), a.anchor});
    }
    // The chat's cards are its own records once adopted; the dispatcher's engine refresh
    // reaches the cards it makes from now on.
    void each_card(const std::function<void(chat::cards::Card&)>&) override {}
    std::optional<chat::cards::ChatTarget> target() const override {
        if (!chat.target || !chat.target->spec) return std::nullopt;
        return chat::cards::ChatTarget{std::string(chat.target->spec->id), chat.target->model.value_or(std::string()),
                                       chat.target->endpoint};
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
