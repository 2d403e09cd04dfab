// The OpenAI chat-completions format, spoken by thirteen catalogue entries: one POST of a
// JSON body to "{base}/chat/completions", answered by server-sent events of JSON chunks.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/chat/tools.h"
#include "core/net/client.h"
#include "core/providers/catalog.h"
#include "core/providers/endpoint.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/providers/stream.h"
#include "core/secret_text.h"

namespace cw::providers::openai_compat {

using providers::Endpoint;

// One chunk of the stream: an optional text fragment and whether it carried reasoning.
struct Chunk {
    std::optional<std::string> text;
    bool reasoning = false;
};

nlohmann::json request_body(const ChatRequest& request);
// Adds the earlier rounds and the tool definitions to a body made by request_body.
void add_tools(nlohmann::json& body, const chat::tools::ToolInput& tools);
// Reads one event's data; sets `finished` (never clears it) on a finish reason.
Result<Chunk, ProviderError> read_chunk(std::string_view data, bool& finished);
bool cut_by_length(std::string_view data);
Result<void, ProviderError> read_tool_calls(std::string_view data, chat::tools::ToolCallAssembler& calls);
ProviderError classify(std::uint16_t status, std::string_view body, stream::RetryDelay delay);
ProviderError send_error(const net::NetError& e, const Endpoint& endpoint, std::string_view url);

// One request: prepares it (checks in order, nothing sent on a failure), sends it and reads
// the answer. `tools` adds the tool input.
Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop);

// The pieces every wire shares when it prepares a request.
namespace prepare {
// The address, parsed, with an http or https scheme; Network(Url) otherwise.
Result<std::string, ProviderError> address(std::string url);
// The body as compact JSON; "a request that cannot be written" when it cannot be.
Result<std::string, ProviderError> serialise(const nlohmann::json& body);
// Adds the key header; "an API key with characters a header cannot carry" when it cannot.
Result<void, ProviderError> key_header(net::client::Headers& headers, std::string_view name, std::string value);

// A request's key and the header that carries it.
struct KeyHeader {
    std::string_view name;
    std::string value;  // wiped when it cannot be sent; else the exchange's headers wipe it
};

// A chat request whose answer streams as server-sent events, as a wire shapes it.
struct EventStream {
    std::string url;
    net::client::Headers headers;  // sent after "Accept: text/event-stream"
    std::optional<KeyHeader> key;  // none: the request carries no key
    std::string_view key_owner;    // the provider the key belongs to
    bool with_tools = false;
    std::function<ProviderError(const net::NetError&)> send_error;
    std::function<ProviderError(std::uint16_t status, std::string_view body, stream::RetryDelay delay)> classify;
};
// Sends the body as compact JSON with the chat time limit and reads the answer with the
// wire's rules. Fails as serialise and key_header do, with nothing sent.
Result<stream::StreamedAnswer, ProviderError> event_stream(const net::HttpClient& client, EventStream call,
                                                           const nlohmann::json& body, stream::WireRules& rules,
                                                           const stream::TextFn& on_text,
                                                           const stream::ActivityFn& on_activity,
                                                           std::stop_token stop);
}  // namespace prepare

}  // namespace cw::providers::openai_compat
