// Google's Gemini API through streamGenerateContent with server-sent events.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/openai_compat.h"
#include "core/providers/stream.h"

namespace cw::providers::gemini {

// Compared with a detail's @type in a failure body to find the one that holds retryDelay.
inline constexpr std::string_view kRetryInfoType = "type.googleapis.com/google.rpc.RetryInfo";

// What one stream event yields.
struct Event {
    // Answer text in the order of its parts, thoughts left out; empty texts are not kept.
    std::vector<std::string> fragments;
    // Set by STOP and by MAX_TOKENS; cut_by_length tells which.
    bool finished = false;
    // At least one part with text was marked as thought.
    bool thought = false;
};

Result<std::string, ProviderError> stream_url(std::string_view base, std::string_view model);
Result<nlohmann::json, ProviderError> request_body(const ChatRequest& request);
// An error means the whole answer failed, not just this event.
Result<Event, ProviderError> read_event_parts(std::string_view data);
// One of "SAFETY", "RECITATION", ... as given, else "OTHER".
std::string_view block_reason(std::string_view reason);
bool cut_by_length(std::string_view data);
// Advances counter once per accepted call; pass the same one for every event of an answer.
Result<void, ProviderError> read_function_calls(std::string_view data, chat::tools::ToolCallAssembler& calls,
                                                std::uint64_t& counter);
// Nothing when the body is not JSON or holds no readable delay.
stream::RetryDelay body_retry_delay(std::string_view body);
ProviderError classify(std::uint16_t status, std::string_view body, stream::RetryDelay delay);
// Needs the body from request_body, whose contents it extends.
void add_tools(nlohmann::json& body, const chat::tools::ToolInput& tools);

// A null tools sends a plain chat.
Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop);
}  // namespace cw::providers::gemini
