/*
 * Speaks the chat completions protocol: it builds the JSON request, sends it and reads the
 * streamed answer. send checks the endpoint, address and key, request_body and add_tools make the
 * body, and prepare::event_stream hands the exchange to the shared stream reader. That reader
 * calls back into Rules for the events and into classify and send_error for failures. What must
 * last from one event to the next lives in stream::Reading, not in Rules.
 */
#include "core/providers/openai_compat.h"

#include <fmt/format.h>

#include "core/providers/json_get.h"
#include "core/utf8.h"

namespace cw::providers::openai_compat {
namespace {

using nlohmann::json;
namespace jg = json_get;

constexpr std::string_view kNotAChunk = "a stream event that is not a chat completion chunk";

// The image travels inside the request as a data URL, for example "data:image/png;base64,"
// followed by the encoded bytes.
json image_part(const ImageData& img) {
    return {{"type", "image_url"},
            {"image_url", {{"url", fmt::format("data:{};base64,{}", img.mime_type, base64(img.bytes))}}}};
}

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// For an error object that arrives inside the stream, where no HTTP status tells the kind. The
// code may be a word or a number; a missing or unknown one counts as a provider failure with 500.
ProviderError in_stream_error(const json& error) {
    const json* code = jg::at(error, "code");
    if (!code) return ProviderError::provider_failed(500);
    if (auto s = jg::text(code)) {
        if (*s == "invalid_api_key") return ProviderError::key_refused(401);
        if (*s == "model_not_found") return ProviderError::model_not_found();
        if (*s == "rate_limit_exceeded") return ProviderError::rate_limited(std::nullopt);
        return ProviderError::provider_failed(500);
    }
    // Numbers are read like HTTP statuses: 403 is a refused key, 429 a rate limit, 418 an
    // unexpected status and 503 a provider failure. Numbers outside 400 to 599 fall through to
    // 500.
    if (auto n = jg::count(code)) {
        if (*n == 401 || *n == 403) return ProviderError::key_refused(static_cast<std::uint16_t>(*n));
        if (*n == 404) return ProviderError::model_not_found();
        if (*n == 429) return ProviderError::rate_limited(std::nullopt);
        if (*n >= 400 && *n <= 499) return ProviderError::unexpected_status(static_cast<std::uint16_t>(*n));
        if (*n >= 500 && *n <= 599) return ProviderError::provider_failed(static_cast<std::uint16_t>(*n));
    }
    return ProviderError::provider_failed(500);
}

// The reading rules of this wire.
struct Rules final : stream::WireRules {
    Result<stream::Item, ProviderError> message(std::string_view data, stream::Reading& r) override {
        // Remembered because read_chunk may set r.finished during this call.
        bool was_finished = r.finished;
        auto chunk = read_chunk(data, r.finished);
        if (!chunk) return err(std::move(chunk).error());
        // Looked up just in the event that finishes the answer, so a later event cannot overwrite
        // `cut`, and the second parse of the data happens once.
        if (!was_finished && r.finished) r.cut = cut_by_length(data);
        // Reasoning counts as a sign of life, but its text is not passed on.
        if (chunk->reasoning) r.activity();
        if (chunk->text) r.text(*chunk->text);
        // Each event is searched for pieces of tool calls if tools were offered; otherwise such
        // pieces are ignored.
        if (r.with_tools)
            if (auto t = read_tool_calls(data, r.assembler); !t) return err(std::move(t).error());
        // Even the finishing event asks for more; whether the answer is whole is decided by
        // complete_at_end.
        return stream::Item::More;
    }
    // This protocol is read with SSE framing, so a bare JSON line does not belong to it.
    Result<stream::Item, ProviderError> line(const json&, stream::Reading&) override {
        return err(ProviderError::unreadable(kNotAChunk));
    }
    // A stream that stops before a finish reason has arrived counts as incomplete.
    bool complete_at_end(const stream::Reading& r) const override { return r.finished; }
};

}  // namespace

}  // namespace cw::providers::openai_compat

namespace cw::providers {
// Closing slashes are dropped first: a base ending in "/v1//" gives "/v1/chat/completions".
std::string Endpoint::completions_url() const { std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/chat/completions";
}
}  // namespace cw::providers

namespace cw::providers::openai_compat {

json request_body(const ChatRequest& request) {
    json messages = json::array();
    for (const auto& m : request.messages) {
        json msg = {{"role", role_word(m.role)}};
        // Without images the content is a plain string; the array form is used when there is an
        // image to carry.
        if (m.images.empty()) {
            msg["content"] = m.content;
        } else {
            json parts = json::array();
            // An empty text gets no part of its own, so a message of images alone holds just image
            // parts.
            if (!m.content.empty()) parts.push_back({{"type", "text"}, {"text", m.content}});
            for (const auto& img : m.images) parts.push_back(image_part(img));
            msg["content"] = std::move(parts);
        }
        messages.push_back(std::move(msg));
    }
    // Streaming is always asked for, because the answer is read as an event stream.
    return {{"model", request.model}, {"messages", std::move(messages)}, {"stream", true}};
}

// Call it after request_body: the rounds are appended to the "messages" array made there. Without
// such an array just the definitions are added.
void add_tools(json& body, const chat::tools::ToolInput& tools) {
    if (auto it = body.find("messages"); it != body.end() && it->is_array()) {
        json& messages = *it;
        // A round becomes an assistant message with the calls, then one tool message for each
        // reply, then at most one user message with the images. The protocol wants the tool
        // replies directly after the calls, so the images come last.
        for (const auto& round : tools.rounds) {
            json calls = json::array();
            // The arguments go out as a string holding JSON; blank ones become "{}" so that the
            // string can be parsed.
            for (const auto& c : round.calls)
                calls.push_back({{"id", c.id},
                                 {"type", "function"},
                                 {"function", {{"name", c.name}, {"arguments", blank(c.arguments) ? "{}" : c.arguments}}}});
            messages.push_back({{"role", "assistant"},
                                {"content", round.text.empty() ? json(nullptr) : json(round.text)},
                                {"tool_calls", std::move(calls)}});
            // Calls and replies belong together by position; with three calls and two replies, two
            // tool messages are written.
            for (std::size_t i = 0; i < round.calls.size() && i < round.replies.size(); ++i) {
                std::size_t images = i < round.images.size() ? round.images[i].size() : 0;
                std::string content = round.replies[i];
                // The tool message carries text alone, so it tells the model how many of the
                // images further on belong to this reply.
                if (images == 1)
                    content = fmt::format("{}\n{}", content, "1 image follows in the next user message");
                else if (images > 1)
                    content = fmt::format("{}\n{} images follow in the next user message", content, images);
                messages.push_back({{"role", "tool"}, {"tool_call_id", round.calls[i].id}, {"content", content}});
            }
            if (auto caption = round.images_caption()) {
                json parts = json::array({{{"type", "text"}, {"text", *caption}}});
                // The images of all replies go in the order of the calls, which lets the counts
                // above assign them.
                for (const auto& reply_images : round.images)
                    for (const auto& img : reply_images) parts.push_back(image_part(img.image));
                messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
            }
        }
    }
    json defs = json::array();
    for (const auto& d : tools.definitions) defs.push_back({{"type", "function"}, {"function", d}});
    body["tools"] = std::move(defs);
}

// Sets `finished` but does not clear it, so the caller can pass the same flag for the whole
// stream.
Result<Chunk, ProviderError> read_chunk(std::string_view data, bool& finished) {
    json v = jg::parse(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAChunk));
    // An "error" of null is no error; such a chunk is read normally.
    if (const json* e = jg::at(v, "error"); e && !e->is_null()) return err(in_stream_error(*e));
    Chunk out;
    const json* choice = jg::first(jg::at(v, "choices"));
    // A chunk without a choice, such as one with usage figures alone, is valid and gives an empty
    // result.
    if (!choice || !choice->is_object()) return out;
    if (jg::filled(jg::at(choice, "finish_reason"))) finished = true;
    const json* delta = jg::at(choice, "delta");
    if (auto t = jg::filled(jg::at(delta, "content"))) out.text = std::string(*t);
    // Servers differ in the name of this field, so both are tried.
    out.reasoning = jg::filled(jg::at(delta, "reasoning_content")) || jg::filled(jg::at(delta, "reasoning"));
    return out;
}

// "length" is the finish reason for an answer that reached its token limit.
bool cut_by_length(std::string_view data) {
    json v = jg::parse(data);
    auto reason = jg::text(jg::at(jg::first(jg::at(v, "choices")), "finish_reason"));
    return reason && *reason == "length";
}

Result<void, ProviderError> read_tool_calls(std::string_view data, chat::tools::ToolCallAssembler& calls) {
    json v = jg::parse(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAChunk));
    const json* list = jg::at(jg::at(jg::first(jg::at(v, "choices")), "delta"), "tool_calls");
    if (!list || !list->is_array()) return {};
    // One call arrives in pieces over several events: the first usually has the id and name, later
    // ones more of the arguments. The assembler joins them by index.
    for (std::size_t p = 0; p < list->size(); ++p) {
        const json& el = (*list)[p];
        // Without an index the place in the list is used, so two such elements become calls 0 and
        // 1.
        std::uint64_t index = jg::count(jg::at(el, "index")).value_or(p);
        const json* fn = jg::at(el, "function");
        // The first piece the assembler rejects ends the reading with its error.
        if (auto r = calls.push(index, jg::text(jg::at(el, "id")), jg::text(jg::at(fn, "name")),
                                jg::text(jg::at(fn, "arguments")));
            !r)
            return r;
    }
    return {};
}

// Maps the HTTP status of a refused request to the error shown; the body is looked at for status
// 400 alone.
ProviderError classify(std::uint16_t status, std::string_view body, stream::RetryDelay delay) {
    if (status == 401 || status == 403) return ProviderError::key_refused(status);
    if (status == 404) return ProviderError::model_not_found();
    if (status == 429) return ProviderError::rate_limited(delay);
    if (status >= 500 && status <= 599) return ProviderError::provider_failed(status);
    // An unknown model can be reported with 400 instead of 404, so the body is searched for it,
    // first by code and then by wording.
    if (status == 400) {
        json v = jg::parse(body);
        const json* e = jg::at(v, "error");
        if (auto code = jg::text(jg::at(e, "code")); code && *code == "model_not_found")
            return ProviderError::model_not_found();
        auto text = jg::text(e);
        // "error" may be the text itself or an object with a "message".
        if (!text) text = jg::text(jg::at(e, "message"));
        if (text) {
            std::string lower = utf8::ascii_lower(*text);
            // Both parts are needed, in any letter case: "Model x not found" matches, "file not
            // found" does not.
            if (lower.find("model") != std::string::npos && lower.find("not found") != std::string::npos)
                return ProviderError::model_not_found();
        }
    }
    return ProviderError::unexpected_status(status);
}

ProviderError send_error(const net::NetError& e, const Endpoint& endpoint, std::string_view url) {
    // A provider without a key that refuses the connection is taken as a server that is not
    // running, and its origin is named. With other providers the same failure stays a network
    // error.
    if (e.connect_failed() && endpoint.spec.key_need == catalog::KeyNeed::Keyless)
        return ProviderError::server_down(endpoint.spec.name, stream::origin_of(url));
    return ProviderError::from(e);
}

namespace prepare {

// Gives the URL back unchanged once it parses and its scheme is http or https.
Result<std::string, ProviderError> address(std::string url) {
    auto parsed = net::client::parse_url(url);
    if (!parsed) return err(ProviderError::network(net::NetError::url(parsed.error())));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return err(ProviderError::network(net::NetError::url(fmt::format("unsupported scheme {}", parsed->scheme))));
    return url;
}

Result<std::string, ProviderError> serialise(const json& body) {
    // dump() throws when a string in the body is not valid UTF-8; the exception is turned into an
    // ordinary error here.
    try {
        return body.dump();
    } catch (const json::exception&) {
        return err(ProviderError::unreadable("a request that cannot be written"));
    }
}

// Takes the value as its own copy: it is moved into the headers or wiped when it is refused.
Result<void, ProviderError> key_header(net::client::Headers& headers, std::string_view name, std::string value) {
    if (!stream::header_safe(value)) {
        secret_text::wipe(value);
        return err(ProviderError::unreadable("an API key with characters a header cannot carry"));
    }
    headers.emplace_back(std::string(name), std::move(value));
    return {};
}

Result<stream::StreamedAnswer, ProviderError> event_stream(const net::HttpClient& client, EventStream call,
                                                           const json& body, stream::WireRules& rules,
                                                           const stream::TextFn& on_text,
                                                           const stream::ActivityFn& on_activity,
                                                           std::stop_token stop) {
    // The body comes first, so nothing is set up for a request that cannot be written. The key is
    // then wiped here, as no header takes it over.
    auto bytes = serialise(body);
    if (!bytes) {
        if (call.key) secret_text::wipe(call.key->value);
        return err(std::move(bytes).error());
    }
    stream::Exchange ex;
    ex.request.url = std::move(call.url);
    ex.request.body = std::move(bytes).value();
    ex.request.content_type = "application/json";
    ex.request.timeout = stream::kChatTimeout;
    ex.request.headers = {{"Accept", "text/event-stream"}};
    // The caller's headers follow Accept, and the key header is added last.
    for (auto& h : call.headers) ex.request.headers.push_back(std::move(h));
    if (call.key) {
        if (auto h = key_header(ex.request.headers, call.key->name, std::move(call.key->value)); !h)
            return err(std::move(h).error());
        ex.request.key_owner = call.key_owner;
    }
    ex.with_tools = call.with_tools;
    ex.send_error = std::move(call.send_error);
    ex.classify = std::move(call.classify);
    // `ex` and its callbacks live until this call returns, which is when the answer has been read
    // or has failed.
    return stream::read_answer(client, ex, stream::Framing::Sse, rules, on_text, on_activity, std::move(stop));
}

}  // namespace prepare

Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop) {
    if (endpoint.spec.wire != catalog::Wire::OpenAiChat)
        return err(ProviderError::unreadable("a provider that does not speak OpenAI's chat completions"));
    // Checked before the key, so a bad address is reported even when the key is missing too.
    auto url = prepare::address(endpoint.completions_url());
    if (!url) return err(std::move(url).error());
    std::optional<std::string_view> key;
    // With BearerRequired a missing key ends the call here; with BearerIfGiven the request goes
    // out without the header. For other kinds of auth a stored key is not looked at.
    if (endpoint.spec.auth == catalog::Auth::BearerRequired || endpoint.spec.auth == catalog::Auth::BearerIfGiven) {
        key = stream::given_key(endpoint.api_key);
        if (!key && endpoint.spec.auth == catalog::Auth::BearerRequired) return err(ProviderError::no_key());
    }
    json body = request_body(request);
    if (tools) add_tools(body, *tools);

    std::optional<prepare::KeyHeader> bearer;
    if (key) bearer = prepare::KeyHeader{"Authorization", fmt::format("Bearer {}", *key)};
    Rules rules;
    // The URL is copied into the call, not moved, because the send_error callback still reads
    // `*url`. The callback's references stay valid, as the whole exchange ends before this
    // function returns.
    return prepare::event_stream(client,
                                 {.url = *url,
                                  .headers = {},
                                  .key = std::move(bearer),
                                  .key_owner = endpoint.spec.name,
                                  .with_tools = tools != nullptr,
                                  .send_error = [&](const net::NetError& e) { return send_error(e, endpoint, *url); },
                                  .classify = classify},
                                 body, rules, on_text, on_activity, std::move(stop));
}

}  // namespace cw::providers::openai_compat
