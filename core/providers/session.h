// One conversation sent to the service of a catalogue entry with the answer streamed back: a
// dispatch over the wire formats. Blocking; run it in a runtime task.
#pragma once

#include <stop_token>
#include <string>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/openai_compat.h"
#include "core/providers/stream.h"

namespace cw::providers::session {

// One request on the endpoint's wire, its answer streamed: Cancelled, and nothing sent, when
// `stop` has already fired.
Result<stream::StreamedAnswer, ProviderError> stream_chat_with(const net::HttpClient& client, const Endpoint& endpoint,
                                                               const ChatRequest& request, std::stop_token stop,
                                                               const stream::TextFn& on_text,
                                                               const stream::ActivityFn& on_activity);
// The same with the tool input, on the wires that take tools.
Result<stream::StreamedAnswer, ProviderError> stream_chat_tools(const net::HttpClient& client,
                                                                const Endpoint& endpoint, const ChatRequest& request,
                                                                std::stop_token stop, const stream::TextFn& on_text,
                                                                const chat::tools::ToolInput& tools);

struct ChatAnswer {
    std::string text;
    bool cut_by_length = false;
};

Result<ChatAnswer, ProviderError> stream_chat(const net::HttpClient& client, const Endpoint& endpoint,
                                              const ChatRequest& request, std::stop_token cancel,
                                              const stream::TextFn& on_text);
// stream_chat that also reports each sign of the model's reasoning.
Result<ChatAnswer, ProviderError> stream_chat_with_activity(const net::HttpClient& client, const Endpoint& endpoint,
                                                            const ChatRequest& request, std::stop_token cancel,
                                                            const stream::TextFn& on_text,
                                                            const stream::ActivityFn& on_activity);

}  // namespace cw::providers::session
