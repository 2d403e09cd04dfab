// What the chat view's tests share: a stand-in action card, a turn started the way the send
// path starts one (the user's message, the empty reply, the channel) with the test playing
// the turn task through the real Reporter, and frames run as the application object runs them.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"

namespace cw::test::chat {

namespace fs = std::filesystem;
namespace chat_view = app::ui::chat_view;
using app::ui::ChatView;
using app::ui::message::Message;
using app::ui::message::Role;

// Only what the chat view reads of a card.
struct StandInCard final : app::ui::ActionCard {
    bool is_busy = false;
    bool waiting = false;

    std::optional<app::ui::MadeFile> made;
    // The repaired cards asked of this one: the command's output and the chain.
    mutable std::vector<std::tuple<fs::path, std::uint8_t, std::uint8_t>> repairs;

    bool busy() const override { return is_busy; }
    bool waits_for_user() const override { return waiting; }
    std::optional<app::ui::MadeFile> made_file() const override { return made; }
    std::unique_ptr<app::ui::ActionCard> repaired(const cw::chat::retry::Proposed& command, std::uint8_t attempt,
                                                  std::uint8_t max, std::function<void()>) const override {
        repairs.emplace_back(command.path, attempt, max);
        auto card = std::make_unique<StandInCard>();
        card->id = id + 1000;
        card->video = video;
        return card;
    }
    // What the scripted runs read of a card; the chat view itself reads none of it.
    app::ui::CardStatus status() const override { return {}; }
    bool has_background_work() const override { return false; }
    std::optional<std::string> attempt_label() const override { return std::nullopt; }
    void run(const std::optional<fs::path>&) override {}
};

// A running turn, as the send path leaves it; `repaints` counts the reporter's repaints.
struct RigTurn {
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<chat_view::Reporter> reporter;
    std::string request;
};

inline RigTurn start_turn(ChatView& view, std::string request) {
    RigTurn t;
    t.request = request;
    view.messages.push_back(Message::make(Role::User, request));
    view.messages.push_back(Message::make(Role::Assistant, ""));
    auto [tx, rx] = make_channel<chat_view::Event>();
    t.reporter = std::make_unique<chat_view::Reporter>(std::move(tx), [n = t.repaints] { ++*n; });
    chat_view::Turn turn;
    turn.events = std::move(rx);
    turn.video = view.loaded_video ? view.loaded_video : view.asked_video;
    turn.provider_name = "OpenAI";
    turn.reply = view.messages.size() - 1;
    view.turn.emplace(std::move(turn));
    return t;
}

// The task's side of the end of a plain answer: the session's exchange, then Finished with
// the whole text (which the reply takes, whatever was streamed).
inline void answer(ChatView& view, RigTurn& t, const std::string& text) {
    auto begun = view.session->begin("model", t.request, {});
    if (begun) (void)std::move(*begun).finish(text);
    t.reporter->finish(chat_view::Answer{text, text});
}

// One frame: the application object's hand-over, its poll and the polled mark.
inline void frame(ChatView& view, const std::optional<fs::path>& loaded) {
    view.set_loaded_video(loaded);
    view.poll([] {});
    view.polled = true;
    view.poll_unless_polled([] {});
}

// Frames until `done` holds; false when it never does (a hang guard, not a time limit
// that the behaviour must meet).
inline bool frames_until(ChatView& view, const std::optional<fs::path>& loaded, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        frame(view, loaded);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace cw::test::chat
