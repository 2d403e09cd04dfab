// A scripted AI service on 127.0.0.1 for the provider tests: each path answers with a
// scripted reply (a status, headers, a body in small pieces with pauses, a stall), and
// every request is kept so that a test can check where the key travelled. Helpers below
// write the events and error bodies of each wire format.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/providers/error.h"
#include "support/http_server.h"

namespace cw::test::model {

using nlohmann::json;
using namespace std::chrono_literals;

// --- Framing ---
std::string sse(std::string_view data);                             // "data: {data}\n\n"
std::string sse(std::string_view event, std::string_view data);     // with "event: {event}"
inline const std::string kDone = "data: [DONE]\n\n";
std::string ndjson(const json& line);                               // one line with its "\n"
// The events joined into one body.
std::string joined(const std::vector<std::string>& events);
// A body cut into pieces of at most n bytes (n = 0: one piece).
std::vector<std::string> pieces_of(std::string_view body, std::size_t n);

// --- OpenAI chat completions: the data of one chunk ---
std::string openai_text(std::string_view text);
std::string openai_reasoning(std::string_view text);
std::string openai_finish(std::string_view reason);
// A chunk whose delta carries these tool-call fragments (objects with index, id, function).
std::string openai_tool_calls(const json& calls);
// The error body OpenAI-style services send with an error status.
std::string openai_error(std::string_view message, std::string_view type, const json& code);
// A model list page ({"object": "list", "data": [{"id": ...}]}).
json openai_models(const std::vector<std::string>& ids);
// The newest user message of a chat-completions request body (its text parts joined); empty
// when there is none.
std::string newest_question(const std::string& body);

// --- Anthropic Messages: whole events (framing included) ---
std::string anthropic_start(std::string_view model = "claude-test");   // message_start
std::string anthropic_text(std::string_view text, int index = 0);     // a text_delta
std::string anthropic_thinking(std::string_view text, int index = 0); // a thinking_delta
std::string anthropic_tool_start(int index, std::string_view id, std::string_view name);
std::string anthropic_tool_json(int index, std::string_view partial_json);
std::string anthropic_block_stop(int index);
std::string anthropic_delta(std::string_view stop_reason);            // message_delta
std::string anthropic_stop();                                         // message_stop
std::string anthropic_error_event(std::string_view type, std::string_view message);
std::string anthropic_error(std::string_view type, std::string_view message);  // an error status's body

// --- Gemini: the data of one streamed generateContent answer ---
// Parts are objects such as {"text": ...}, {"text": ..., "thought": true}, {"functionCall": ...}.
std::string gemini_parts(const json& parts, std::string_view finish_reason = "");
std::string gemini_text(std::string_view text, std::string_view finish_reason = "");
// An error status's body: {"error": {"code", "message", "status", "details"}}.
std::string gemini_error(int code, std::string_view status, std::string_view message, const json& details = json::array());

// --- Ollama native: one line each ---
json ollama_chat(std::string_view content, bool done = false, std::string_view done_reason = "");
json ollama_thinking(std::string_view thinking);
json ollama_pull(std::string_view status, std::optional<std::uint64_t> completed = {},
                 std::optional<std::uint64_t> total = {});

// One scripted answer.
struct Reply {
    int status = 200;
    Headers headers;
    std::vector<std::string> pieces;       // the body, piece by piece
    std::chrono::milliseconds pause{0};    // before each piece after the first
    std::chrono::milliseconds stall{0};    // after the last piece, before the body ends
    bool chunked = true;
    // Called on the server's thread before piece i is written; it may wait (for a sign that
    // the client has read an earlier piece, say).
    std::function<void(std::size_t index)> before_piece;

    // An event stream ("text/event-stream"), `events` joined and cut into `piece`-byte pieces.
    static Reply stream(const std::vector<std::string>& events, std::size_t piece = 0,
                        std::chrono::milliseconds pause = 0ms);
    // Newline-delimited JSON ("application/x-ndjson").
    static Reply lines(const std::vector<json>& lines, std::size_t piece = 0, std::chrono::milliseconds pause = 0ms);
    static Reply json_body(const json& body, int status = 200);
    static Reply error(int status, std::string body, Headers extra = {});
};

// The server's answer for a scripted reply.
HttpResponse response_of(const Reply& r);

class ModelServer {
public:
    ModelServer() = default;

    // "http://127.0.0.1:PORT" + path.
    std::string url(std::string_view path = "") const;
    // Every request for `path` (any method) gets `reply`.
    void on(std::string path, Reply reply);
    // A reply made for each request (paged lists, answers that depend on the body).
    void on(std::string path, std::function<Reply(const HttpRequest&)> script);

    std::vector<HttpRequest> requests() const { return http_.requests(); }
    std::size_t count(std::string_view path) const { return http_.count(path); }
    // The newest user message of each chat-completions request, in arrival order.
    std::vector<std::string> questions() const;
    HttpServer& http() { return http_; }

    // Every request carries `key` in exactly one header, the one named `header`, and nowhere
    // else: in no other header, not in the address, not in the body.
    ::testing::AssertionResult key_only_in(std::string_view header, std::string_view key) const;
    // No request carries `key` anywhere.
    ::testing::AssertionResult key_nowhere(std::string_view key) const;
    // A streamed answer ended because the client hung up.
    bool wait_hang_up(std::chrono::milliseconds limit) const { return http_.wait_streams_broken(1, limit); }

private:
    HttpServer http_;
};

// No log record holds `secret` (the log capture of tests/support/log_capture.h).
::testing::AssertionResult log_free_of(std::string_view secret);

}  // namespace cw::test::model

namespace cw::providers::error {
// Failed expectations show the error's sentence.
inline void PrintTo(const ProviderError& e, std::ostream* os) { *os << e.message(); }
}  // namespace cw::providers::error
