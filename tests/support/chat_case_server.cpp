/*
 * Routes every chat-completions request to the first case whose question equals the newest user
 * message, and passes that case's script the round number. The static functions build the replies
 * scripts return, as event streams in the OpenAI shape or as plain errors. The round counters are
 * the state that requests change here, guarded by the mutex.
 */
#include "support/chat_case_server.h"

#include <memory>

namespace cw::test {

namespace {

using nlohmann::json;
using namespace model;

}  // namespace

ChatCaseServer::ChatCaseServer(std::vector<Case> cases) {
    auto table = std::make_shared<std::vector<Case>>(std::move(cases));
    server_.http().route("*", "/v1/chat/completions", [this, table](const HttpRequest& req) {
        const std::string q = newest_question(req.body);
        for (const auto& c : *table) {
            if (c.question != q) continue;
            std::size_t round = 0;
            {
                std::lock_guard lock(mu_);
                // A question's first request gets 0, the one after its tool calls 1. The count
                // goes by question alone, so asking the same thing again later carries on from
                // there. The script runs after the lock is released, so a slow one does not hold
                // up other requests.
                round = rounds_[q]++;
            }
            return c.script(req, round);
        }
        return status(404, openai_error("no such case", "invalid_request_error", "model_not_found"));
    });
}

HttpResponse ChatCaseServer::answer(const std::vector<std::string>& pieces, std::string_view finish,
                                    std::size_t chunk) {
    std::vector<std::string> events;
    for (const auto& p : pieces) events.push_back(sse(openai_text(p)));
    events.push_back(sse(openai_finish(finish)));
    events.push_back(kDone);
    return response_of(Reply::stream(events, chunk));
}

HttpResponse ChatCaseServer::calls(std::string_view text, const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<std::string> events;
    if (!text.empty()) events.push_back(sse(openai_text(text)));
    // Each call is an event of its own, with ids "call0", "call1" and so on; the arguments travel
    // as JSON text inside a string, not as an object.
    for (std::size_t i = 0; i < calls.size(); ++i)
        events.push_back(sse(openai_tool_calls(json::array(
            {{{"index", i}, {"id", "call" + std::to_string(i)},
              {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}}}))));
    events.push_back(sse(openai_finish("tool_calls")));
    events.push_back(kDone);
    return response_of(Reply::stream(events, 61));
}

HttpResponse ChatCaseServer::refuses_tools() {
    return status(400, R"({"error":{"message":"This model does not support tools"}})");
}

HttpResponse ChatCaseServer::status(int code, std::string body) { return response_of(Reply::error(code, std::move(body))); }

HttpResponse ChatCaseServer::endless(std::string piece) {
    HttpResponse out;
    out.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    out.chunked = true;
    const std::string event = sse(openai_text(piece));
    std::string batch;
    while (batch.size() < 16 * 1024) batch += event;
    // Never returns nullopt, so the body has no end of its own. The batch holds whole events: at
    // 100 bytes each, 164 of them.
    out.pieces = [batch](std::size_t) -> std::optional<std::string> { return batch; };
    return out;
}

}  // namespace cw::test
