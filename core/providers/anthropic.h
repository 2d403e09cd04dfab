// Anthropic's Messages API: one POST of a JSON body to "{base}/messages", answered by
// server-sent events whose JSON "type" says what each carries.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/openai_compat.h"
#include "core/providers/stream.h"

namespace cw::providers::anthropic {

inline constexpr int kMaxTokens = 4096;
inline constexpr const char* kVersion = "2023-06-01";

// What one stream event yields.
struct Step {
    enum class Kind { Text, Thinking, Cut, Stop, Skip };
    Kind kind = Kind::Skip;
    std::string text;  // Text
    bool operator==(const Step&) const = default;
};

std::string messages_url(std::string_view base);
Result<nlohmann::json, ProviderError> request_body(const ChatRequest& request);
nlohmann::json image_block(const ImageData& image);
Result<Step, ProviderError> read_event(std::string_view data);
void add_tools(nlohmann::json& body, const chat::tools::ToolInput& tools);
Result<void, ProviderError> read_tool_event(std::string_view data, chat::tools::ToolCallAssembler& calls);

Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop);
}  // namespace cw::providers::anthropic
