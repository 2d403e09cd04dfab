// A chat-completions service on 127.0.0.1 for the chat view's turns, serving a table of
// cases: the newest user message of a request picks its case, and the case answers each of
// its rounds (a tool-calling turn asks again after its calls) with a scripted reply. A
// question no case names gets a 404. Every request is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/model_server.h"

namespace cw::test {

class ChatCaseServer {
public:
    // The answer to round `round` (from 0) of the case.
    using Script = std::function<HttpResponse(const HttpRequest& request, std::size_t round)>;
    struct Case {
        std::string question;
        Script script;
    };

    explicit ChatCaseServer(std::vector<Case> cases);

    // "http://127.0.0.1:PORT/v1"
    std::string base_url() const { return server_.url("/v1"); }
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    // The newest user message of each request, in arrival order.
    std::vector<std::string> questions() const { return server_.questions(); }
    // A streamed answer ended because the client hung up.
    bool wait_hang_up(std::chrono::milliseconds limit) const { return server_.wait_hang_up(limit); }

    // ---- replies ----
    // Each piece one streamed delta, then the finish reason and the end marker.
    // The body goes out in chunks of `chunk` bytes.
    static HttpResponse answer(const std::vector<std::string>& pieces, std::string_view finish = "stop",
                               std::size_t chunk = 61);
    // Some text, then whole tool calls (name, arguments), then the "tool_calls" finish.
    static HttpResponse calls(std::string_view text, const std::vector<std::pair<std::string, nlohmann::json>>& calls);
    // The 400 of a server whose model takes no tools.
    static HttpResponse refuses_tools();
    static HttpResponse status(int status, std::string body);
    // A stream that never ends: `piece` as one delta, again and again.
    static HttpResponse endless(std::string piece);

private:
    model::ModelServer server_;
    std::mutex mu_;
    std::map<std::string, std::size_t> rounds_;  // by question
};

}  // namespace cw::test
