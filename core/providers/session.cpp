#include "core/providers/session.h"

#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/ollama.h"

namespace cw::providers::session {

Result<ChatAnswer, ProviderError> stream_chat_with_activity(const net::HttpClient& client, const Endpoint& endpoint,
                                                            const ChatRequest& request, std::stop_token cancel,
                                                            const stream::TextFn& on_text,
                                                            const stream::ActivityFn& on_activity) {
    Result<stream::StreamedAnswer, ProviderError> got = err(ProviderError::cancelled());
    switch (endpoint.spec.wire) {
        case catalog::Wire::OpenAiChat:
            got = openai_compat::stream_chat_with(client, endpoint, request, cancel, on_text, on_activity);
            break;
        case catalog::Wire::AnthropicMessages:
            got = anthropic::stream_chat_with(client, endpoint, request, cancel, on_text, on_activity);
            break;
        case catalog::Wire::Gemini:
            got = gemini::stream_chat_with(client, endpoint, request, cancel, on_text, on_activity);
            break;
        case catalog::Wire::OllamaNative:
            got = ollama::stream_chat_with(client, endpoint, request, cancel, on_text, on_activity);
            break;
    }
    if (!got) return err(std::move(got).error());
    return ChatAnswer{std::move(got->text), got->cut_by_length};
}

Result<ChatAnswer, ProviderError> stream_chat(const net::HttpClient& client, const Endpoint& endpoint,
                                              const ChatRequest& request, std::stop_token cancel,
                                              const stream::TextFn& on_text) {
    return stream_chat_with_activity(client, endpoint, request, std::move(cancel), on_text, [] {});
}

}  // namespace cw::providers::session
