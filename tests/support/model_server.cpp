/*
 * Plays scripted language-model services over the test HTTP server and checks what clients sent to
 * them. Small builders produce the JSON or event text of several provider formats, the Reply
 * factories cut that into body pieces with headers and timing, and response_of turns a Reply into
 * the HttpResponse that the server streams. The server's request log is the shared record behind
 * questions and the key checks. Log checks go through the process-wide log capture instead.
 */
#include "support/model_server.h"

#include "core/utf8.h"
#include "support/log_capture.h"

namespace cw::test::model {

// With a stall, the pauses are spelled out per piece. Pieces "a" and "b", a pause of 10 ms and a
// stall of 5 s become "a", "b", "" with pauses of 0, 10 ms and 5 s, so the client gets both pieces
// and then waits 5 s for the end.
HttpResponse response_of(const Reply& r) {
    HttpResponse out;
    out.status = r.status;
    out.headers = r.headers;
    out.chunked = r.chunked;
    auto pieces = r.pieces;
    if (r.stall.count() > 0) pieces.emplace_back();  // an empty piece after the stall ends the body
    // The callback owns copies of the pieces and the hook, because it is called after the Reply
    // may be gone. The hook runs just before its piece is handed over and not for the index that
    // ends the body.
    out.pieces = [pieces, before = r.before_piece](std::size_t i) -> std::optional<std::string> {
        if (i >= pieces.size()) return std::nullopt;
        if (before) before(i);
        return pieces[i];
    };
    out.pause = r.pause;
    if (r.stall.count() > 0) {
        out.pauses.assign(pieces.size(), r.pause);
        out.pauses[0] = 0ms;
        // Set after the first pause on purpose: when the Reply has no pieces, the added empty one
        // is both first and last, and the stall has to win.
        out.pauses.back() = r.stall;
    }
    // Without chunks the client needs the length to know where the body ends; a streamed body
    // declares none by itself.
    if (!r.chunked) out.content_length = joined(r.pieces).size();
    return out;
}

namespace {

bool holds(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

}  // namespace

// The blank line ends the event. The data must be a single line, which holds for JSON from dump()
// since it escapes line breaks inside strings.
std::string sse(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }
std::string sse(std::string_view event, std::string_view data) {
    return "event: " + std::string(event) + "\n" + sse(data);
}
std::string ndjson(const json& line) { return line.dump() + "\n"; }

std::string joined(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) out += e;
    return out;
}

// Cuts by bytes, so a piece may end inside an event or a multi-byte character: "abcdefgh" with n =
// 3 gives "abc", "def", "gh". With n = 0 the body stays one piece, even when empty; with any other
// n an empty body gives no pieces.
std::vector<std::string> pieces_of(std::string_view body, std::size_t n) {
    if (n == 0) return {std::string(body)};
    std::vector<std::string> out;
    for (std::size_t at = 0; at < body.size(); at += n) out.emplace_back(body.substr(at, n));
    return out;
}

namespace {
// Returns the bare JSON, as do the other openai_ string builders; wrap it with sse before
// streaming. The finish reason is present as null until a caller gives one.
std::string chunk_with(const json& delta, const json& finish = nullptr) {
    return json{{"id", "chatcmpl-1"},
                {"object", "chat.completion.chunk"},
                {"model", "gpt-test"},
                {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
        .dump();
}
}  // namespace

std::string openai_text(std::string_view text) { return chunk_with({{"content", text}}); }
std::string openai_reasoning(std::string_view text) { return chunk_with({{"reasoning_content", text}}); }
// The last chunk carries an empty delta object, so a client sees the reason without new text.
std::string openai_finish(std::string_view reason) { return chunk_with(json::object(), reason); }
std::string openai_tool_calls(const json& calls) { return chunk_with({{"tool_calls", calls}}); }

std::string openai_error(std::string_view message, std::string_view type, const json& code) {
    return json{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}.dump();
}

json openai_models(const std::vector<std::string>& ids) {
    json data = json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "test"}});
    return {{"object", "list"}, {"data", data}};
}

// Walks the messages from the end and stops at the first one with the role "user", so later
// assistant or tool messages do not matter. Returns an empty string when the body is not JSON, has
// no messages array or holds no user message.
std::string newest_question(const std::string& body) {
    // The false turns off exceptions: a malformed body yields a discarded value, which fails the
    // is_object test below.
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array()) return {};
    const json& messages = request["messages"];
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->is_object() || it->value("role", "") != "user") continue;
        const json& content = (*it)["content"];
        if (content.is_string()) return content.get<std::string>();
        // Text parts are joined with nothing between them and other kinds are skipped: text "a",
        // an image and text "b" give "ab".
        std::string text;
        if (content.is_array())
            for (const json& part : content)
                if (part.is_object() && part.value("type", "") == "text") text += part.value("text", "");
        return text;
    }
    return {};
}

// This and the anthropic_ builders below return complete events with the event name repeated as
// the JSON's type. The exception is anthropic_error, which returns a plain body.
std::string anthropic_start(std::string_view model) {
    return sse("message_start", json{{"type", "message_start"},
                                     {"message",
                                      {{"id", "msg_01"},
                                       {"type", "message"},
                                       {"role", "assistant"},
                                       {"model", model},
                                       {"content", json::array()},
                                       {"stop_reason", nullptr},
                                       {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}}
                                        .dump());
}

std::string anthropic_text(std::string_view text, int index) {
    return sse("content_block_delta",
               json{{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
                   .dump());
}

std::string anthropic_thinking(std::string_view text, int index) {
    return sse("content_block_delta", json{{"type", "content_block_delta"},
                                           {"index", index},
                                           {"delta", {{"type", "thinking_delta"}, {"thinking", text}}}}
                                          .dump());
}

std::string anthropic_tool_start(int index, std::string_view id, std::string_view name) {
    return sse("content_block_start",
               json{{"type", "content_block_start"},
                    {"index", index},
                    {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}}
                   .dump());
}

// The partial JSON travels as a string and need not be valid by itself; a test can split one tool
// input over several calls with the same index.
std::string anthropic_tool_json(int index, std::string_view partial_json) {
    return sse("content_block_delta", json{{"type", "content_block_delta"},
                                           {"index", index},
                                           {"delta", {{"type", "input_json_delta"}, {"partial_json", partial_json}}}}
                                          .dump());
}

std::string anthropic_block_stop(int index) {
    return sse("content_block_stop", json{{"type", "content_block_stop"}, {"index", index}}.dump());
}

std::string anthropic_delta(std::string_view stop_reason) {
    return sse("message_delta", json{{"type", "message_delta"},
                                     {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                     {"usage", {{"output_tokens", 15}}}}
                                    .dump());
}

std::string anthropic_stop() { return sse("message_stop", R"({"type":"message_stop"})"); }

// For an error in the middle of a stream; anthropic_error gives the same JSON unframed, for use as
// the body of a failed request.
std::string anthropic_error_event(std::string_view type, std::string_view message) {
    return sse("error", anthropic_error(type, message));
}

std::string anthropic_error(std::string_view type, std::string_view message) {
    return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

std::string gemini_parts(const json& parts, std::string_view finish_reason) {
    json cand = {{"content", {{"role", "model"}, {"parts", parts}}}, {"index", 0}};
    // The key is left out, not set to an empty string, while the answer is still going on.
    if (!finish_reason.empty()) cand["finishReason"] = finish_reason;
    return json{{"candidates", json::array({cand})},
                {"usageMetadata", {{"promptTokenCount", 9}, {"totalTokenCount", 12}}},
                {"modelVersion", "gemini-test"}}
        .dump();
}

std::string gemini_text(std::string_view text, std::string_view finish_reason) {
    return gemini_parts(json::array({{{"text", text}}}), finish_reason);
}

std::string gemini_error(int code, std::string_view status, std::string_view message, const json& details) {
    return json{{"error", {{"code", code}, {"message", message}, {"status", status}, {"details", details}}}}.dump();
}

// Returns a JSON value, not text, so that lines are collected and serialised by Reply::lines. An
// empty done_reason leaves the key out.
json ollama_chat(std::string_view content, bool done, std::string_view done_reason) {
    json line = {{"model", "llama-test"},
                 {"created_at", "2024-06-10T16:26:38.1428Z"},
                 {"message", {{"role", "assistant"}, {"content", content}}},
                 {"done", done}};
    if (!done_reason.empty()) line["done_reason"] = done_reason;
    return line;
}

json ollama_thinking(std::string_view thinking) {
    return {{"model", "llama-test"},
            {"message", {{"role", "assistant"}, {"content", ""}, {"thinking", thinking}}},
            {"done", false}};
}

json ollama_pull(std::string_view status, std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total) {
    json line = {{"status", status}};
    // Tests whether a value was given, not whether it is nonzero, so a completed count of 0 is
    // still sent.
    if (completed) line["completed"] = *completed;
    if (total) line["total"] = *total;
    return line;
}

// Joins the events before cutting, so piece borders ignore event borders: two events of 10 bytes
// with a piece size of 8 arrive as 8, 8 and 4 bytes. A piece size of 0 sends them all at once.
Reply Reply::stream(const std::vector<std::string>& events, std::size_t piece, std::chrono::milliseconds pause) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    r.pieces = pieces_of(joined(events), piece);
    r.pause = pause;
    return r;
}

// Each value becomes one line ended by a newline; cutting happens after that, so a line can be
// spread over several pieces.
Reply Reply::lines(const std::vector<json>& values, std::size_t piece, std::chrono::milliseconds pause) {
    std::string body;
    for (const auto& v : values) body += ndjson(v);
    Reply r;
    r.headers = {{"Content-Type", "application/x-ndjson"}};
    r.pieces = pieces_of(body, piece);
    r.pause = pause;
    return r;
}

Reply Reply::json_body(const json& body, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.pieces = {body.dump()};
    // Not chunked, so response_of declares the exact Content-Length.
    r.chunked = false;
    return r;
}

// The body is sent as given, so it may be something other than JSON despite the header. Extra
// headers are appended, not merged: passing another Content-Type sends two.
Reply Reply::error(int status, std::string body, Headers extra) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.pieces = {std::move(body)};
    r.chunked = false;
    return r;
}

std::string ModelServer::url(std::string_view path) const {
    std::string u = http_.url("/");
    // Drops the slash that the base address ends with, so that an empty path gives the bare
    // address and "/v1" does not get a double slash.
    u.pop_back();
    return u + std::string(path);
}

void ModelServer::on(std::string path, Reply reply) {
    // The handler keeps its own copy of the reply and gives the same answer to each request,
    // whatever its method.
    http_.route("*", std::move(path), [reply](const HttpRequest&) { return response_of(reply); });
}

void ModelServer::on(std::string path, std::function<Reply(const HttpRequest&)> script) {
    // The script runs anew for each request, on the thread of the connection it came in on, so
    // state it captures may be touched from several threads.
    http_.route("*", std::move(path), [script](const HttpRequest& req) { return response_of(script(req)); });
}

std::vector<std::string> ModelServer::questions() const {
    std::vector<std::string> out;
    for (const auto& r : http_.requests())
        if (r.path == "/v1/chat/completions") out.push_back(newest_question(r.body));
    return out;
}

::testing::AssertionResult ModelServer::key_only_in(std::string_view header, std::string_view key) const {
    // Works on one copy of the log, so requests that arrive during the check are not looked at.
    auto reqs = http_.requests();
    // Fails here because the loop below would otherwise pass without having checked anything.
    if (reqs.empty()) return ::testing::AssertionFailure() << "no request arrived";
    for (const auto& r : reqs) {
        // Counts headers, not occurrences: a key in both the name and the value of one header
        // counts once, while the same header sent twice counts as 2 and fails.
        std::size_t carriers = 0;
        bool right = false;
        for (const auto& [name, value] : r.headers)
            if (holds(value, key) || holds(name, key)) {
                ++carriers;
                // Stays true once the expected header was seen, so the message can tell a key in
                // the wrong place from one that is also somewhere else.
                right = right || utf8::iequals_ascii(name, header);
            }
        if (carriers != 1 || !right)
            return ::testing::AssertionFailure() << r.method << " " << r.path << ": the key is in " << carriers
                                                 << " headers" << (right ? "" : ", not in " + std::string(header));
        if (holds(r.target, key) || holds(r.body, key))
            return ::testing::AssertionFailure() << r.method << " " << r.path << ": the key is in the address or body";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ModelServer::key_nowhere(std::string_view key) const {
    // Passes when no request arrived, unlike key_only_in; a test that needs traffic must check the
    // request count too.
    for (const auto& r : http_.requests()) {
        bool found = holds(r.target, key) || holds(r.body, key);
        for (const auto& [name, value] : r.headers) found = found || holds(value, key) || holds(name, key);
        if (found) return ::testing::AssertionFailure() << r.method << " " << r.path << " carries the key";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult log_free_of(std::string_view secret) {
    // If another logger was there first, the capture stays empty and the search would pass on
    // nothing. This call may also be what installs the capture, so use log_capture before the code
    // under test; records logged earlier are not seen.
    if (!log_capture_installed()) return ::testing::AssertionFailure() << "the log capture is not installed";
    for (const auto& rec : log_capture().records())
        if (holds(rec.message, secret) || holds(rec.target, secret))
            return ::testing::AssertionFailure() << "logged: " << rec.message;
    return ::testing::AssertionSuccess();
}

}  // namespace cw::test::model
