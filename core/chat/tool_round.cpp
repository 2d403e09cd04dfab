/*
 * Runs one streamed request with tools, passing each piece of text to the caller and to the
 * round's buffer, then returns the assembled calls. Unsupported wire formats and turns already
 * stopped end before anything is sent.
 */
#include "core/chat/tool_round.h"

#include "core/providers/session.h"

namespace cw::chat::tools {

using providers::ProviderError;
using providers::catalog::Wire;

bool is_tools_refusal(const ProviderError& e) {
    return e.kind == ProviderError::Kind::NotSent && e.reason == kRefusesTools;
}

Result<RoundAnswer, ProviderError> stream_chat_tools(const ToolInput& tools, std::string& round_buffer,
                                                     std::string_view shown, const providers::stream::TextFn& on_text,
                                                     const net::HttpClient& client,
                                                     const providers::Endpoint& endpoint,
                                                     const providers::ChatRequest& request, std::stop_token stop) {
    if (endpoint.spec.wire == Wire::OllamaNative) return err(ProviderError::unreadable("a wire format without tools"));
    if (stop.stop_requested()) return err(ProviderError::cancelled());

    const bool needs_separator = !shown.empty() && shown.back() != '\n';
    auto piece = [&](std::string_view text) {
        // An empty buffer marks the round's first piece, so this test must come before the append
        // and the caller must clear the buffer between rounds. After "Hi" the callback gets "\n\n"
        // first; after "Hi\n" it gets none.
        if (round_buffer.empty() && !text.empty() && needs_separator && on_text) on_text(kRoundSeparator);
        round_buffer.append(text);
        if (on_text) on_text(text);
    };
    auto r = providers::session::stream_chat_tools(client, endpoint, request, std::move(stop), piece, tools);
    if (!r) return err(std::move(r.error()));
    return RoundAnswer{std::move(r.value().text), std::move(r.value().tool_calls), r.value().cut_by_length};
}

}  // namespace cw::chat::tools
