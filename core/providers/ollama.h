// Ollama's native API: the "chat", "tags" and "pull" endpoints under "/api/", answered by
// newline-delimited JSON; no key, no tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/openai_compat.h"
#include "core/providers/stream.h"

namespace cw::providers::ollama {

// One installed model of a "tags" answer.
struct OllamaModel {
    std::string name;                                        // never empty
    std::uint64_t size = 0;                                  // bytes; 0 when unknown
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> modified_at;  // UTC
    bool operator==(const OllamaModel&) const = default;
};

inline constexpr std::size_t kMaxModelName = 256;
inline constexpr std::chrono::seconds kPullTimeout{86'400};

enum class ChatLine { GoOn, Done, DoneCut };

// One progress line of a pull.
struct PullProgress {
    std::string status;
    std::optional<std::uint64_t> completed;
    std::optional<std::uint64_t> total;
};
using ProgressFn = std::function<void(const PullProgress&)>;

// "{base}/api/{name}", parsed, http or https; refuses an entry of another wire.
Result<std::string, ProviderError> api_url(const Endpoint& endpoint, std::string_view name);

// An element of the "models" list of a "tags" answer, or nothing when it names no model.
std::optional<OllamaModel> read_model(const nlohmann::json& element);

// A send to the server that got no answer: OllamaDown with the address's origin when the
// connection could not be made, else the shared status map.
ProviderError send_error(const net::NetError& e, std::string_view url);

// The trimmed name, when it cannot change the server's path.
Result<std::string, ProviderError> validate_model_name(std::string_view name);
nlohmann::json chat_body(std::string_view model, const std::vector<ChatMessage>& messages);
// One line of a chat answer: its text goes to on_text and the answer, its reasoning to on_activity.
Result<ChatLine, ProviderError> read_chat_line(const nlohmann::json& line, std::string& answer,
                                               const stream::TextFn& on_text, const stream::ActivityFn& on_activity);
// The error of an "error" member.
ProviderError stream_error(const nlohmann::json& error);
// One line of a pull answer; true once the pull has succeeded.
Result<bool, ProviderError> read_pull_line(const nlohmann::json& line, const ProgressFn& on_progress);

// Downloads a model into the server, reporting each progress line.
Result<void, ProviderError> pull(const net::HttpClient& client, const Endpoint& endpoint, std::string_view model,
                                 const ProgressFn& on_progress, std::stop_token stop);

Result<stream::StreamedAnswer, ProviderError> send_chat(const net::HttpClient& client, const Endpoint& endpoint,
                                                        const ChatRequest& request, const stream::TextFn& on_text,
                                                        const stream::ActivityFn& on_activity, std::stop_token stop);
Result<stream::StreamedAnswer, ProviderError> stream_chat_with(const net::HttpClient& client, const Endpoint& endpoint,
                                                               const ChatRequest& request, std::stop_token stop,
                                                               const stream::TextFn& on_text,
                                                               const stream::ActivityFn& on_activity);

// An RFC 3339 date and time with its offset ("2024-05-01T10:00:00.5+02:00"), in UTC. None
// when unreadable or outside what the nanosecond clock holds (1677-09-21 to 2262-04-11).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace cw::providers::ollama
