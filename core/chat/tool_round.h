// One request round of a tool-calling turn: the request in the wire format of the endpoint's
// entry, with the turn's tools and earlier rounds, its text streamed to the caller and its tool
// calls assembled.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/endpoint.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/stream.h"
#include "core/result.h"

namespace cw::chat::tools {

inline constexpr std::string_view kRefusesTools = "a model that does not support tools";
inline constexpr std::string_view kRoundSeparator = "\n\n";

struct RoundAnswer {
    std::string text;  // the round's pieces joined, no separator
    std::vector<ToolCall> calls;
    bool truncated = false;
};

// The error of a provider that refuses tools: the one failure a turn answers by retrying
// without them.
bool is_tools_refusal(const providers::ProviderError& e);

// Every piece goes to `on_text` and `round_buffer`; the first non-empty piece of the round is
// preceded, for the callback only, by "\n\n" when `shown` is neither empty nor ends a line.
// `tools` holds the definitions and the earlier rounds. Blocking; cancelled by `stop`.
Result<RoundAnswer, providers::ProviderError> stream_chat_tools(
    const ToolInput& tools, std::string& round_buffer,
    std::string_view shown, const providers::stream::TextFn& on_text, const net::HttpClient& client,
    const providers::Endpoint& endpoint, const providers::ChatRequest& request, std::stop_token stop);

}  // namespace cw::chat::tools
