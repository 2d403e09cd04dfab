/*
 * Talks to Anthropic's Messages API: turns a chat request into a JSON body, sends it and reads the
 * answer as a stream of events. `send` checks the endpoint, address, key and conversation first,
 * lets `add_tools` extend the body that `request_body` built, and hands a `Rules` object to the
 * shared event-stream code. For a message, `Rules` passes tool-call pieces to the assembler
 * through `read_tool_event` when tools are in use, then maps the same data to one `Step` through
 * `read_event`. `message_stop` completes the answer.
 */
#include "core/providers/anthropic.h"

#include "core/providers/json_get.h"
#include "core/utf8.h"

namespace cw::providers::anthropic {
namespace {

using nlohmann::json;
namespace jg = json_get;
using Kind = Step::Kind;

constexpr std::string_view kNotAnEvent = "a stream event that is not a Messages API event";

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// One outgoing message, perhaps merged from several. `images` points into the ChatRequest, which
// must outlive it.
struct Turn {
    Role role;
    std::string text;
    std::vector<const ImageData*> images;
};

// An error event arrives inside a stream whose HTTP status was already a success, so its type is
// translated into the failure a status would have given, such as `overloaded_error` into 529. A
// missing or unknown type counts as 500.
ProviderError error_event(const json& v) {
    auto type = jg::text(jg::at(jg::at(v, "error"), "type"));
    if (!type) return ProviderError::provider_failed(500);
    if (*type == "authentication_error") return ProviderError::key_refused(401);
    if (*type == "permission_error") return ProviderError::key_refused(403);
    if (*type == "not_found_error") return ProviderError::model_not_found();
    if (*type == "rate_limit_error") return ProviderError::rate_limited(std::nullopt);
    if (*type == "overloaded_error") return ProviderError::provider_failed(529);
    if (*type == "invalid_request_error") return ProviderError::unexpected_status(400);
    return ProviderError::provider_failed(500);
}

// The tool call's arguments as an object: parsed when they are one, else {}.
json arguments_object(std::string_view text) {
    if (blank(text)) return json::object();
    json v = jg::parse(text);
    return v.is_object() ? v : json::object();
}

json member_or_null(const json& def, std::string_view key) {
    const json* m = jg::at(def, key);
    return m ? *m : json(nullptr);
}

ProviderError classify(std::uint16_t status, std::string_view, stream::RetryDelay delay) {
    // Split off because of_status gets just the status and the retry delay would be lost.
    if (status == 429) return ProviderError::rate_limited(delay);
    return ProviderError::of_status(status);
}

struct Rules final : stream::WireRules {
    Result<stream::Item, ProviderError> message(std::string_view data, stream::Reading& r) override {
        // read_event has no case for `content_block_start` or `input_json_delta`, so tool calls
        // are collected here, at the price of parsing the data twice.
        if (r.with_tools)
            if (auto t = read_tool_event(data, r.assembler); !t) return err(std::move(t).error());
        auto step = read_event(data);
        if (!step) return err(std::move(step).error());
        switch (step->kind) {
            case Kind::Text: r.text(step->text); break;
            case Kind::Thinking: r.activity(); break;
            // A cut does not end the reading: the flag is set and the stream goes on until
            // `message_stop`.
            case Kind::Cut: r.cut = true; break;
            case Kind::Stop: return stream::Item::Complete;
            case Kind::Skip: break;
        }
        return stream::Item::More;
    }
    Result<stream::Item, ProviderError> line(const json&, stream::Reading&) override {
        return err(ProviderError::unreadable(kNotAnEvent));
    }
};

}  // namespace

std::string messages_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // With the trailing slashes gone, a base ending in `/v1//` gives `/v1/messages`.
    return std::string(base) + "/messages";
}

json image_block(const ImageData& image) {
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", image.mime_type}, {"data", base64(image.bytes)}}}};
}

Result<json, ProviderError> request_body(const ChatRequest& request) {
    std::vector<std::string_view> system;
    std::vector<Turn> turns;
    for (const auto& m : request.messages) {
        bool empty_text = blank(m.content);
        // The Messages API takes the system prompt as a member of the body and not as a message,
        // so system texts are pulled out from wherever they stand in the conversation.
        if (m.role == Role::System) {
            if (!empty_text) system.push_back(m.content);
            continue;
        }
        if (empty_text && m.images.empty()) continue;
        // Neighbours of one role are merged: user `a`, user `b`, assistant `c` make two turns, the
        // first holding `a` and `b` with a blank line between. Messages with neither text nor
        // images were skipped above, so a blank assistant message between two user messages lets
        // those merge too.
        if (turns.empty() || turns.back().role != m.role) turns.push_back({m.role, {}, {}});
        Turn& t = turns.back();
        if (!empty_text) {
            if (!t.text.empty()) t.text += "\n\n";
            t.text += m.content;
        }
        for (const auto& img : m.images) t.images.push_back(&img);
    }
    // Tested after blank messages are dropped, so a blank first user message followed by an
    // assistant's answer fails here.
    if (turns.empty() || turns.front().role != Role::User)
        return err(ProviderError::not_sent("a conversation that does not start with a user message"));
    json messages = json::array();
    for (const auto& t : turns) {
        json content;
        // Text alone goes as a plain string. With images the content is an array of blocks, images
        // ahead of the text, and without a text block when there is no text.
        if (t.images.empty()) {
            content = t.text;
        } else {
            content = json::array();
            for (const auto* img : t.images) content.push_back(image_block(*img));
            if (!t.text.empty()) content.push_back({{"type", "text"}, {"text", t.text}});
        }
        messages.push_back({{"role", t.role == Role::Assistant ? "assistant" : "user"}, {"content", std::move(content)}});
    }
    json body = {{"model", request.model}, {"max_tokens", kMaxTokens}, {"messages", std::move(messages)}, {"stream", true}};
    if (!system.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system.size(); ++i) {
            if (i > 0) joined += "\n\n";
            joined += system[i];
        }
        body["system"] = std::move(joined);
    }
    return body;
}

Result<Step, ProviderError> read_event(std::string_view data) {
    json v = jg::parse(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAnEvent));
    auto type = jg::text(jg::at(v, "type"));
    // An event without a type gives a default step instead of an error, as does a type not handled
    // below, so a `ping` does not break the stream.
    if (!type) return Step{};
    if (*type == "content_block_delta") {
        const json* delta = jg::at(v, "delta");
        auto dtype = jg::text(jg::at(delta, "type"));
        if (dtype && *dtype == "text_delta")
            if (auto t = jg::filled(jg::at(delta, "text"))) return Step{Kind::Text, std::string(*t)};
        if (dtype && *dtype == "thinking_delta" && jg::filled(jg::at(delta, "thinking"))) return Step{Kind::Thinking, {}};
        return Step{};
    }
    if (*type == "message_delta") {
        // The stop reason comes before `message_stop`; `max_tokens` means that the answer ran into
        // the limit set in request_body.
        auto reason = jg::text(jg::at(jg::at(v, "delta"), "stop_reason"));
        return Step{reason && *reason == "max_tokens" ? Kind::Cut : Kind::Skip, {}};
    }
    if (*type == "message_stop") return Step{Kind::Stop, {}};
    if (*type == "error") return err(error_event(v));
    return Step{};
}

void add_tools(json& body, const chat::tools::ToolInput& tools) {
    json decls = json::array();
    for (const auto& d : tools.definitions)
        decls.push_back({{"name", member_or_null(d, "name")},
                         {"description", member_or_null(d, "description")},
                         {"input_schema", member_or_null(d, "parameters")}});
    // The rounds go after the conversation already in the body. One round adds two messages: the
    // assistant's, with its text and calls, and a user message with the results, which is where
    // the API expects them.
    if (auto it = body.find("messages"); it != body.end() && it->is_array()) {
        for (const auto& round : tools.rounds) {
            json said = json::array();
            // The API refuses empty text blocks, so a round with calls alone gets none.
            if (!blank(round.text)) said.push_back({{"type", "text"}, {"text", round.text}});
            for (const auto& c : round.calls)
                said.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", arguments_object(c.arguments)}});
            it->push_back({{"role", "assistant"}, {"content", std::move(said)}});
            json results = json::array();
            // Replies and images are matched to calls by position, and the loop stops at the
            // shorter list: three calls with two replies give two results. The call's id ties a
            // result to its `tool_use` block.
            for (std::size_t i = 0; i < round.calls.size() && i < round.replies.size(); ++i) {
                const bool has_images = i < round.images.size() && !round.images[i].empty();
                json content;
                if (has_images) {
                    content = json::array({{{"type", "text"}, {"text", round.replies[i]}}});
                    for (const auto& img : round.images[i]) content.push_back(image_block(img.image));
                } else {
                    content = round.replies[i];
                }
                results.push_back({{"type", "tool_result"}, {"tool_use_id", round.calls[i].id}, {"content", std::move(content)}});
            }
            it->push_back({{"role", "user"}, {"content", std::move(results)}});
        }
    }
    body["tools"] = std::move(decls);
}

Result<void, ProviderError> read_tool_event(std::string_view data, chat::tools::ToolCallAssembler& calls) {
    json v = jg::parse(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAnEvent));
    if (!v.is_object()) return {};
    // The index tells the content blocks of one answer apart, and the assembler receives the
    // pieces under it; a missing one counts as 0.
    std::uint64_t index = jg::count(jg::at(v, "index")).value_or(0);
    auto type = jg::text(jg::at(v, "type"));
    if (!type) return {};
    // The opening event brings the id and the name, without arguments; those follow as deltas.
    if (*type == "content_block_start") {
        const json* block = jg::at(v, "content_block");
        auto btype = jg::text(jg::at(block, "type"));
        if (btype && *btype == "tool_use")
            return calls.push(index, jg::text(jg::at(block, "id")), jg::text(jg::at(block, "name")), std::nullopt);
    } else if (*type == "content_block_delta") {
        const json* delta = jg::at(v, "delta");
        // Pieces such as `{"a":` and `1}` are not JSON on their own, so they are handed on as raw
        // text under their block's index.
        auto dtype = jg::text(jg::at(delta, "type"));
        if (dtype && *dtype == "input_json_delta")
            return calls.push(index, std::nullopt, std::nullopt, jg::text(jg::at(delta, "partial_json")));
    }
    return {};
}

Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop) {
    namespace prep = openai_compat::prepare;
    // This check and the ones below return before event_stream is called, so a wrong wire, a bad
    // address, a missing key or an unusable conversation sends no request.
    if (endpoint.spec.wire != catalog::Wire::AnthropicMessages)
        return err(ProviderError::unreadable("a provider that does not speak Anthropic's Messages API"));
    auto url = prep::address(messages_url(endpoint.base_url));
    if (!url) return err(std::move(url).error());
    auto key = stream::given_key(endpoint.api_key);
    if (!key) return err(ProviderError::no_key());
    auto body = request_body(request);
    if (!body) return err(std::move(body).error());
    // Must follow request_body, whose `messages` array it extends. Without tools the body has no
    // `tools` member.
    if (tools) add_tools(*body, *tools);

    Rules rules;
    return prep::event_stream(client,
                              {.url = *url,
                               .headers = {{"anthropic-version", kVersion}},
                               .key = prep::KeyHeader{"x-api-key", std::string(*key)},
                               .key_owner = endpoint.spec.name,
                               .with_tools = tools != nullptr,
                               .send_error = ProviderError::from,
                               .classify = classify},
                              *body, rules, on_text, on_activity, std::move(stop));
}

}  // namespace cw::providers::anthropic
