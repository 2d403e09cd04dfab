/*
 * Picks the sender for an endpoint's wire format and passes the streamed answer back in one shape.
 * The four public functions all end in on_wire(), which checks for a stop and then switches on the
 * wire. stream_chat() goes through stream_chat_with_activity() and stream_chat_with(), while
 * stream_chat_tools() calls on_wire() directly. No state is kept here: text reaches the caller
 * through on_text as it arrives, and the full answer comes back as the return value.
 */
#include "core/providers/session.h"

#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/ollama.h"

namespace cw::providers::session {

namespace {

// A null `tools` means a plain chat. The pointer is handed on as it is, so the tool input has to
// outlive the call.
Result<stream::StreamedAnswer, ProviderError> on_wire(const net::HttpClient& client, const Endpoint& endpoint,
                                                      const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                      const stream::TextFn& on_text,
                                                      const stream::ActivityFn& on_activity, std::stop_token stop) {
    if (stop.stop_requested()) return err(ProviderError::cancelled());
    switch (endpoint.spec.wire) {
        case catalog::Wire::OpenAiChat:
            return openai_compat::send(client, endpoint, request, tools, on_text, on_activity, std::move(stop));
        case catalog::Wire::AnthropicMessages:
            return anthropic::send(client, endpoint, request, tools, on_text, on_activity, std::move(stop));
        case catalog::Wire::Gemini:
            return gemini::send(client, endpoint, request, tools, on_text, on_activity, std::move(stop));
        case catalog::Wire::OllamaNative:
            // send_chat takes no tool input, so going on would drop the tools silently; the
            // request is refused here before anything is sent.
            if (tools) return err(ProviderError::unreadable("a wire format without tools"));
            return ollama::send_chat(client, endpoint, request, on_text, on_activity, std::move(stop));
    }
    return err(ProviderError::cancelled());
}

}  // namespace

Result<stream::StreamedAnswer, ProviderError> stream_chat_with(const net::HttpClient& client, const Endpoint& endpoint,
                                                               const ChatRequest& request, std::stop_token stop,
                                                               const stream::TextFn& on_text,
                                                               const stream::ActivityFn& on_activity) {
    return on_wire(client, endpoint, request, nullptr, on_text, on_activity, std::move(stop));
}

// Passes an empty ActivityFn, so signs of reasoning are not reported; Reading::activity() tests
// the function before calling it.
Result<stream::StreamedAnswer, ProviderError> stream_chat_tools(const net::HttpClient& client,
                                                                const Endpoint& endpoint, const ChatRequest& request,
                                                                std::stop_token stop, const stream::TextFn& on_text,
                                                                const chat::tools::ToolInput& tools) {
    return on_wire(client, endpoint, request, &tools, on_text, {}, std::move(stop));
}

// Keeps the text and the length flag and leaves out tool_calls, which ChatAnswer has no field for.
// On an error no partial answer is returned, though on_text may already have received fragments.
Result<ChatAnswer, ProviderError> stream_chat_with_activity(const net::HttpClient& client, const Endpoint& endpoint,
                                                            const ChatRequest& request, std::stop_token cancel,
                                                            const stream::TextFn& on_text,
                                                            const stream::ActivityFn& on_activity) {
    auto got = stream_chat_with(client, endpoint, request, std::move(cancel), on_text, on_activity);
    if (!got) return err(std::move(got).error());
    return ChatAnswer{std::move(got->text), got->cut_by_length};
}

Result<ChatAnswer, ProviderError> stream_chat(const net::HttpClient& client, const Endpoint& endpoint,
                                              const ChatRequest& request, std::stop_token cancel,
                                              const stream::TextFn& on_text) {
    return stream_chat_with_activity(client, endpoint, request, std::move(cancel), on_text, [] {});
}

}  // namespace cw::providers::session
