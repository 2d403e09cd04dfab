// The conversation of the loaded video with the model: the system prompt of the next turn,
// the messages so far, and the one turn that may be running. A turn's request holds the
// conversation trimmed to the context budget; its end stores the answer, keeps the last 200
// messages and turns attached pictures into text mentions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/client.h"
#include "core/providers/endpoint.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/stream.h"
#include "core/result.h"

namespace cw::chat::session {

using providers::ChatMessage;
using providers::ChatRequest;
using providers::ImageData;
using providers::ProviderError;

inline constexpr std::size_t kChatBudget = 32000;
inline constexpr std::size_t kMaxMessages = 200;
inline constexpr std::size_t kImageEstimate = 1000;
inline constexpr std::string_view kImageMention = "[image jointe]";

struct SessionError {
    enum class Kind { Busy, EmptyAnswer, Provider };
    Kind kind = Kind::Busy;
    ProviderError provider;  // Provider

    std::string message() const;
    bool operator==(const SessionError&) const = default;
};

// Code points divided by 4, rounded up.
std::size_t estimate(std::string_view text);
// The text's estimate plus 1000 per picture.
std::size_t estimate(const ChatMessage& message);
// The pictures of a message replaced by "[image jointe]" mentions in its text.
void mention_images(ChatMessage& message);

class ChatSession;

// The handle of one running turn. Dropping it unfinished ends the turn without an answer.
class Turn {
public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();

    // Closes the turn with the provider's result: a non-blank answer is stored as received.
    Result<std::string, SessionError> finish(Result<std::string, ProviderError> result) &&;

    ChatRequest request;
    std::stop_source token;  // the session holds the other copy
    std::uint64_t id = 0;
    ChatSession& session() const { return *session_; }
    bool finished() const { return finished_; }

private:
    friend class ChatSession;
    Turn(ChatSession& s, ChatRequest r, std::stop_source t, std::uint64_t i)
        : request(std::move(r)), token(std::move(t)), id(i), session_(&s) {}
    ChatSession* session_;
    bool finished_ = false;
};

class ChatSession {
public:
    explicit ChatSession(std::size_t budget = kChatBudget) : budget_(budget) {}
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    // Appends the user's message and opens a turn whose request fits the budget when it can.
    Result<Turn, SessionError> begin(std::string_view model, std::string text, std::vector<ImageData> images);
    // Closes the running turn `id`; any other id is a stale turn and changes nothing.
    void end(std::uint64_t id, std::optional<std::string> answer);
    // Fires the running turn's token; its owner ends the turn.
    void cancel();
    bool is_streaming() const;
    std::vector<ChatMessage> history() const;
    // Replaces the conversation with a stored one; false while a turn runs.
    bool restore(std::vector<ChatMessage> messages);

    void set_system_prompt(std::string text);
    std::string system_prompt() const;

    // Everything under the session's one lock, for callers that change several things at once.
    struct Guard {
        std::unique_lock<std::mutex> lock;
        std::string& system_prompt;
    };
    Guard lock();

    // The tool-less turn: begin, one streamed request under the turn's token, finish.
    Result<std::string, SessionError> send_reply(const net::HttpClient& client, const providers::Endpoint& endpoint,
                                                 std::string_view model, std::string text, std::vector<ImageData> images,
                                                 const providers::stream::TextFn& on_text);

private:
    mutable std::mutex mutex_;
    std::string system_prompt_;
    std::vector<ChatMessage> messages_;
    std::optional<std::stop_source> running_;
    std::uint64_t running_id_ = 0;
    std::uint64_t next_turn_ = 0;
    const std::size_t budget_;
};

}  // namespace cw::chat::session

namespace cw::chat {
using session::ChatSession;
}  // namespace cw::chat
