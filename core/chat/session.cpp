/*
 * Keeps one conversation and lets a single turn run against it at a time. begin stores the user's
 * message, copies a trimmed view of the conversation into a request and marks the session as
 * running; end closes that turn, storing the answer or taking the user's message back. Turn links
 * the two: finish, or its destructor when finish was never called, reaches end with the turn's id.
 * The mutex is not held while the answer streams, so cancel and history stay usable meanwhile.
 */
#include "core/chat/session.h"

#include <algorithm>

#include "core/providers/session.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace cw::chat::session {

using providers::Role;

std::string SessionError::message() const {
    switch (kind) {
        case Kind::Busy: return "an answer is already streaming";
        case Kind::EmptyAnswer: return "the model gave an empty answer";
        case Kind::Provider: return provider.message();
    }
    return {};
}

// Adding 3 before dividing rounds up: 5 code points give 8 / 4 = 2, and empty text gives 0.
std::size_t estimate(std::string_view text) { return (utf8::count(text) + 3) / 4; }

std::size_t estimate(const ChatMessage& message) {
    return estimate(message.content) + kImageEstimate * message.images.size();
}

// "Look" with two pictures becomes "Look", a line break, then "[image jointe] [image jointe]";
// without text the mentions stand alone.
void mention_images(ChatMessage& message) {
    if (message.images.empty()) return;
    std::string mentions;
    for (std::size_t i = 0; i < message.images.size(); ++i) {
        if (i) mentions += ' ';
        mentions += kImageMention;
    }
    message.content = message.content.empty() ? mentions : message.content + "\n" + mentions;
    message.images.clear();
}

namespace {

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

// Drops everything before the first user message.
void from_first_user(std::vector<ChatMessage>& m) {
    auto first = std::find_if(m.begin(), m.end(), [](const ChatMessage& x) { return x.role == Role::User; });
    m.erase(m.begin(), first);
}

}  // namespace

// ---- Turn --------------------------------------------------------------------------------

Turn::Turn(Turn&& other) noexcept
    : request(std::move(other.request)),
      token(std::move(other.token)),
      id(other.id),
      session_(other.session_),
      finished_(other.finished_) {
    // begin moves its Turn into the Result while the mutex is still held; without this mark the
    // emptied temporary's destructor would call end and lock the same mutex again.
    other.finished_ = true;  // the moved-from handle ends nothing
}

Turn::~Turn() {
    if (!finished_) session_->end(id, std::nullopt);
}

Result<std::string, SessionError> Turn::finish(Result<std::string, ProviderError> result) && {
    finished_ = true;
    if (!result) {
        session_->end(id, std::nullopt);
        return err(SessionError{SessionError::Kind::Provider, std::move(result.error())});
    }
    if (blank(*result)) {
        session_->end(id, std::nullopt);
        return err(SessionError{SessionError::Kind::EmptyAnswer, {}});
    }
    session_->end(id, *result);
    return std::move(*result);
}

// ---- ChatSession -------------------------------------------------------------------------

Result<Turn, SessionError> ChatSession::begin(std::string_view model, std::string text, std::vector<ImageData> images) {
    std::lock_guard lock(mutex_);
    if (running_) return err(SessionError{SessionError::Kind::Busy, {}});
    messages_.push_back({Role::User, std::move(text), std::move(images)});

    const std::size_t n = messages_.size();
    std::size_t total = estimate(system_prompt_);
    for (const auto& m : messages_) total += estimate(m);
    std::size_t start = 0;
    if (total > budget_ && n >= 3) {
        // Drops the oldest messages in pairs, from the request only; messages_ keeps them. With a
        // budget of 32000, a prompt of 1000 and messages of 20000, 8000, 6000, 3000 and 500, the
        // total of 38500 falls to 10500 after one pair. Needing 3 left keeps the new message in,
        // even when it exceeds the budget alone.
        while (total > budget_ && n - start >= 3) {
            total -= estimate(messages_[start]) + estimate(messages_[start + 1]);
            start += 2;
        }
    }

    ChatRequest request;
    request.model = std::string(model);
    request.messages.reserve(n - start + 1);
    if (!system_prompt_.empty()) request.messages.push_back({Role::System, system_prompt_, {}});
    for (std::size_t i = start; i < n; ++i) request.messages.push_back(messages_[i].clone());

    const std::uint64_t id = next_turn_++;
    std::stop_source token;
    running_ = token;
    running_id_ = id;
    return Turn(*this, std::move(request), std::move(token), id);
}

void ChatSession::end(std::uint64_t id, std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    if (!running_ || running_id_ != id) return;
    running_.reset();
    if (answer) {
        // Pictures are sent with their own turn only; later requests carry the mention, which
        // brings a picture's estimate from 1000 down to about 4.
        if (!messages_.empty() && messages_.back().role == Role::User) mention_images(messages_.back());
        messages_.push_back({Role::Assistant, std::move(*answer), {}});
        if (messages_.size() > kMaxMessages)
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(messages_.size() - kMaxMessages));
        from_first_user(messages_);
    } else if (!messages_.empty() && messages_.back().role == Role::User) {
        // Without an answer the question goes too, so the next begin does not put two user
        // messages in a row.
        messages_.pop_back();
    }
}

void ChatSession::cancel() {
    std::lock_guard lock(mutex_);
    // Stop callbacks run inside request_stop on this thread with the mutex held, so they must not
    // call back into the session. running_ stays set until end.
    if (running_) running_->request_stop();
}

bool ChatSession::is_streaming() const {
    std::lock_guard lock(mutex_);
    return running_.has_value();
}

std::vector<ChatMessage> ChatSession::history() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool ChatSession::restore(std::vector<ChatMessage> messages) {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    // begin adds the current prompt itself, so stored ones are dropped. The loop below removes an
    // unanswered question at the end, so the next user message follows an answer.
    std::erase_if(messages, [](const ChatMessage& m) { return m.role == Role::System; });
    for (auto& m : messages) mention_images(m);
    from_first_user(messages);
    while (!messages.empty() && messages.back().role != Role::Assistant) messages.pop_back();
    messages_ = std::move(messages);
    return true;
}

void ChatSession::set_system_prompt(std::string text) {
    std::lock_guard lock(mutex_);
    system_prompt_ = std::move(text);
}

std::string ChatSession::system_prompt() const {
    std::lock_guard lock(mutex_);
    return system_prompt_;
}

// The mutex is not recursive: a thread holding the guard must not call the session's other locking
// methods.
ChatSession::Guard ChatSession::lock() { return Guard{std::unique_lock(mutex_), system_prompt_}; }

Result<std::string, SessionError> ChatSession::send_reply(const net::HttpClient& client,
                                                          const providers::Endpoint& endpoint, std::string_view model,
                                                          std::string text, std::vector<ImageData> images,
                                                          const providers::stream::TextFn& on_text) {
    auto turn = begin(model, std::move(text), std::move(images));
    if (!turn) return err(std::move(turn.error()));
    // A dropped task stops the request as the turn's own cancel does.
    std::stop_callback follow(runtime::current_stop_token(), [source = turn->token]() mutable { source.request_stop(); });
    auto answer = providers::session::stream_chat(client, endpoint, turn->request, turn->token.get_token(), on_text);
    if (!answer) return std::move(*turn).finish(err(std::move(answer.error())));
    return std::move(*turn).finish(std::move(answer->text));
}

}  // namespace cw::chat::session
