// Test implementations of the ports through which the answer dispatcher reaches the chat
// view and the player view: they keep what they are given, in order.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/chat/dispatcher.h"
#include "core/chat/player_commands.h"

namespace cw::test {

// The fields down to chat_target are inputs that a test sets before the dispatcher runs; the lists
// below them collect what the dispatcher did. Nothing here is locked.
struct TestChatView final : chat::dispatcher::ChatViewPort {
    using Message = chat::dispatcher::Message;

    std::optional<std::string> answer;
    std::optional<chat::parser::Parsed> parsed;
    std::optional<std::filesystem::path> turn_video;
    std::optional<std::filesystem::path> loaded;
    bool capture_turn_flag = false;
    bool idle = true;
    std::optional<chat::cards::ChatTarget> chat_target;

    std::vector<Message> messages;
    std::vector<chat::cards::Anchored> cards;
    // Messages and cards as one list in the order they came: "done: ...", "failed: ...", "card @N: title",
    // the messages in the language current when they came.
    std::vector<std::string> entries;
    // The arguments of one start_capture call. No capture runs, so a test must supply any outcome
    // itself.
    struct Capture {
        std::optional<std::filesystem::path> ffmpeg, video;
        chat::dispatcher::Duration at;
    };
    std::vector<Capture> captures;

    // Taking hands the value over and leaves the field empty, so a second take gets nothing until
    // the test sets it again. The loaded video, by contrast, can be read any number of times.
    std::optional<std::string> take_answer() override { return std::exchange(answer, std::nullopt); }
    std::optional<chat::parser::Parsed> take_parsed() override { return std::exchange(parsed, std::nullopt); }
    std::optional<std::filesystem::path> take_turn_video() override { return std::exchange(turn_video, std::nullopt); }
    std::optional<std::filesystem::path> loaded_video() const override { return loaded; }
    bool capture_turn() const override { return capture_turn_flag; }
    void post(Message m) override {
        // The text is rendered before the message is moved away. Every kind other than ActionDone
        // is listed as failed.
        entries.push_back((m.kind == Message::Kind::ActionDone ? "done: " : "failed: ") + m.text.str());
        messages.push_back(std::move(m));
    }
    // Cards do not raise this count, though they do appear in entries.
    std::size_t message_count() const override { return messages.size(); }
    bool jobs_idle() const override { return idle; }
    void add_card(chat::cards::Anchored c) override {
        // A card titled "Trim" with anchor 2 is listed as "card @2: Trim".
        entries.push_back("card @" + std::to_string(c.anchor) + ": " + c.card.title);
        cards.push_back(std::move(c));
    }
    // Visits the stored cards themselves, in the order they were added, so changes stay. The lines
    // in entries keep the old titles.
    void each_card(const std::function<void(chat::cards::Card&)>& visit) override {
        for (auto& c : cards) visit(c.card);
    }
    std::optional<chat::cards::ChatTarget> target() const override { return chat_target; }
    void start_capture(const std::optional<std::filesystem::path>& ffmpeg, const std::optional<std::filesystem::path>& video,
                       chat::dispatcher::Duration at) override {
        captures.push_back({ffmpeg, video, at});
    }
};

// Queued commands and volume changes do not alter the facts: a test that wants the player to seem
// to react must change f itself.
struct TestPlayerView final : chat::player_commands::PlayerPort {
    chat::player_commands::PlayerFacts f;
    std::vector<chat::player_commands::Transport> queued;
    // Empty until the first set_volume, then only the latest value; queued keeps every command.
    std::optional<std::uint8_t> volume;
    chat::player_commands::PlayerFacts facts() const override { return f; }
    void queue(chat::player_commands::Transport c) override { queued.push_back(c); }
    void set_volume(std::uint8_t v) override { volume = v; }
};

}  // namespace cw::test
