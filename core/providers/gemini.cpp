/*
 * Turns a chat request into a streamGenerateContent call and reads the server-sent events that
 * answer it. send works out the address, the key, the body and then the tools, in that order, and
 * returns the first failure before anything reaches the network. The body and the Rules then go to
 * the shared event_stream, which hands each event's data to Rules::message. That method parses the
 * same text up to three times, for text and end state, for function calls and for the length cut,
 * so the readers share no parsed value. What carries over between events lives in stream::Reading:
 * the call assembler, the call counter and the cut flag.
 */
#include "core/providers/gemini.h"

#include "core/decimal.h"
#include "core/json_strict.h"
#include "core/providers/json_get.h"
#include "core/utf8.h"

namespace cw::providers::gemini {
namespace {

using nlohmann::json;
namespace jg = json_get;

constexpr std::string_view kNotAnAnswer = "a stream event that is not a generateContent answer";
// The arguments are written out again as text, so they are held to the strict reader's own limit,
// although the event around them is read to any depth.
constexpr std::size_t kMaxArgsDepth = json_strict::kMaxDepth;
// The argument text of a call whose arguments nest too deeply to be written out: not JSON,
// so the call is refused as unreadable, alone.
constexpr std::string_view kArgsTooDeep = "arguments nested too deeply to be read";

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// A slash, '?', '%' or ':' is not in the set, so a model name cannot add a path segment or a query
// to the address.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The picture is kept raw in ImageData and becomes base64 here, each time a body is built.
json inline_data(const ImageData& img) {
    return {{"inline_data", {{"mime_type", img.mime_type}, {"data", base64(img.bytes)}}}};
}

// The args of a functionCall are sent as an object. Blank text, text that is not JSON, and JSON of
// another type such as [1] all become {}, so one bad call from an earlier round does not stop the
// request.
json arguments_object(std::string_view text) {
    if (blank(text)) return json::object();
    json v = jg::parse(text);
    return v.is_object() ? v : json::object();
}

// An event is only looked into member by member; the one part of it that is written out
// again, a call's arguments, is measured first. So the event is read to any depth, and a call
// nested too deeply is refused alone instead of the whole answer.
json parse_event(std::string_view data) {
    json_strict::Options opt = json_strict::lenient();
    opt.max_depth = 0;
    auto v = json_strict::parse(data, opt);
    // A failed parse becomes a discarded value, which is not an object, so json_get lookups on it
    // find nothing instead of throwing.
    return v ? std::move(*v) : json(json::value_t::discarded);
}

// An absent member is written as JSON null, so a declaration has both its name and its description
// key.
json member_or_null(const json& def, std::string_view key) {
    const json* m = jg::at(def, key);
    return m ? *m : json(nullptr);
}

// Maps an error object that arrives inside the stream. A code that is missing, not a number or
// outside 400 to 599 counts as 500. So 503 gives ProviderFailed with 503, the string "503" gives
// ProviderFailed with 500, and 429 goes through of_status and carries no delay.
ProviderError error_member(const json& e) {
    auto code = jg::count(jg::at(e, "code"));
    if (!code || *code < 400 || *code > 599) return ProviderError::provider_failed(500);
    auto s = static_cast<std::uint16_t>(*code);
    if (s >= 500) return ProviderError::provider_failed(s);
    return ProviderError::of_status(s);
}

// "30s", "1.5s": whole seconds and up to nine digits of fraction.
stream::RetryDelay read_delay(std::string_view text) {
    text = utf8::trim(text);
    if (text.empty() || text.back() != 's') return std::nullopt;
    text.remove_suffix(1);
    auto dot = text.find('.');
    // Without a dot, find gives npos and substr takes the whole text. An empty whole part, as in
    // ".5s" or "s", is refused.
    std::string_view whole = text.substr(0, dot);
    if (whole.empty()) return std::nullopt;
    for (char c : whole)
        if (c < '0' || c > '9') return std::nullopt;
    // The loop above has let through digits alone, so what can still fail here is a number too
    // large for 64 bits.
    auto secs = decimal::parse<std::uint64_t>(whole);
    if (!secs) return std::nullopt;
    std::int64_t nanos = 0;
    if (dot != std::string_view::npos) {
        std::string_view frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 9) return std::nullopt;
        // The first fraction digit is worth 100,000,000 ns and each later one a tenth of that.
        // "1.5s" adds 5 * 100,000,000 ns to one second, and a ninth digit is worth 1 ns, which is
        // why longer fractions are refused.
        std::int64_t scale = 100'000'000;
        for (char c : frac) {
            if (c < '0' || c > '9') return std::nullopt;
            nanos += (c - '0') * scale;
            scale /= 10;
        }
    }
    // Never waited longer anyway; also keeps the sum below within the clock.
    if (*secs >= static_cast<std::uint64_t>(stream::kMaxRetryDelay.count())) return stream::kMaxRetryDelay;
    return std::chrono::seconds(static_cast<std::int64_t>(*secs)) + std::chrono::nanoseconds(nanos);
}

// The header's delay, else the body's.
ProviderError classify_with_body_delay(std::uint16_t status, std::string_view body, stream::RetryDelay header_delay) {
    return classify(status, body, header_delay ? header_delay : body_retry_delay(body));
}

// Keeps no state of its own; everything that lasts from one event to the next is in the Reading it
// is given.
struct Rules final : stream::WireRules {
    Result<stream::Item, ProviderError> message(std::string_view data, stream::Reading& r) override {
        auto ev = read_event_parts(data);
        // An event that ends in an error delivers nothing: text that came along with a blocking
        // finishReason is dropped, because the error returns before the fragments are passed on.
        if (!ev) return err(std::move(ev).error());
        // Thought text is not shown, but it still reports activity, so a long stretch of thinking
        // does not look like silence.
        if (ev->thought) r.activity();
        for (const auto& f : ev->fragments) r.text(f);
        // Calls are read before the finish is looked at, because the event that carries
        // finishReason may also carry calls.
        if (r.with_tools)
            if (auto t = read_function_calls(data, r.assembler, r.calls); !t) return err(std::move(t).error());
        if (ev->finished) {
            // STOP and MAX_TOKENS both finish the answer; this second look tells them apart.
            r.cut = cut_by_length(data);
            return stream::Item::Complete;
        }
        return stream::Item::More;
    }
    // The answers read here come as event messages, so a bare JSON line is refused.
    Result<stream::Item, ProviderError> line(const json&, stream::Reading&) override {
        return err(ProviderError::unreadable(kNotAnAnswer));
    }
    void done_marker(stream::Reading& r) override { r.cut = false; }
};

}  // namespace

// Accepts a model name with or without its collection: "abc" and "models/abc" both give
// /models/abc:streamGenerateContent?alt=sse, while "tunedModels/abc" keeps its own prefix.
Result<std::string, ProviderError> stream_url(std::string_view base, std::string_view model) {
    std::string_view name = utf8::trim(model);
    std::string_view prefix = "models/";
    if (name.starts_with("tunedModels/")) {
        prefix = "tunedModels/";
        name.remove_prefix(prefix.size());
    } else if (name.starts_with("models/")) {
        name.remove_prefix(7);
    }
    // An empty name is refused too, which covers "models/" with nothing after it.
    bool ok = !name.empty();
    for (char c : name) ok = ok && name_char(c);
    if (!ok) return err(ProviderError::not_sent("a model name a URL cannot carry"));
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/" + std::string(prefix) + std::string(name) + ":streamGenerateContent?alt=sse";
}

// Gathers system messages into systemInstruction and merges neighbouring messages of one role into
// a single turn, so roles alternate in contents. User "a", user "b", assistant "c" gives two
// turns, the first with two parts.
Result<json, ProviderError> request_body(const ChatRequest& request) {
    std::vector<std::string_view> system;
    struct Turn {
        Role role;
        json parts;
    };
    std::vector<Turn> turns;
    for (const auto& m : request.messages) {
        if (m.role == Role::System) {
            // A system message gives its text and nothing else; pictures attached to it are not
            // sent.
            if (!blank(m.content)) system.push_back(m.content);
            continue;
        }
        json parts = json::array();
        if (!blank(m.content)) parts.push_back({{"text", m.content}});
        for (const auto& img : m.images) parts.push_back(inline_data(img));
        // A message with blank text and no picture is skipped before roles are compared, so the
        // messages on either side of it merge when they share a role.
        if (parts.empty()) continue;
        if (turns.empty() || turns.back().role != m.role) turns.push_back({m.role, json::array()});
        for (auto& p : parts) turns.back().parts.push_back(std::move(p));
    }
    // Also catches a request whose messages were all blank or all system prompts, where no turn
    // exists to send.
    if (turns.empty() || turns.front().role != Role::User)
        return err(ProviderError::not_sent("a conversation that does not start with a user message"));
    json contents = json::array();
    // System messages never became turns, so every role here is User or Assistant, and the wire's
    // word for the latter is "model".
    for (auto& t : turns)
        contents.push_back({{"role", t.role == Role::Assistant ? "model" : "user"}, {"parts", std::move(t.parts)}});
    json body = {{"contents", std::move(contents)}};
    if (!system.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system.size(); ++i) {
            // Several system prompts become one text, with a blank line between them and none at
            // the ends.
            if (i > 0) joined += "\n\n";
            joined += system[i];
        }
        body["systemInstruction"] = {{"parts", json::array({{{"text", joined}}})}};
    }
    return body;
}

// Returns the matching literal, not the argument. ProviderError::reason is a view, and the
// argument points into JSON that is destroyed when read_event_parts returns, so returning it would
// leave the error with a dangling reason.
std::string_view block_reason(std::string_view reason) {
    for (std::string_view known : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY",
                                   "LANGUAGE", "MALFORMED_FUNCTION_CALL"})
        if (reason == known) return known;
    return "OTHER";
}

// Looks for trouble from the outside in: an error member, then a blocked prompt, then the first
// candidate's parts and finish reason.
Result<Event, ProviderError> read_event_parts(std::string_view data) {
    json v = parse_event(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAnAnswer));
    Event ev;
    // Valid JSON that is not an object yields an empty event, and the stream goes on.
    if (!v.is_object()) return ev;
    if (const json* e = jg::at(v, "error"); e && !e->is_null()) return err(error_member(*e));
    if (auto block = jg::filled(jg::at(jg::at(v, "promptFeedback"), "blockReason"));
        block && *block != "BLOCK_REASON_UNSPECIFIED")
        return err(ProviderError::content_filtered(block_reason(*block)));
    const json* cand = jg::first(jg::at(v, "candidates"));
    // An event without candidates carries no text and does not end the answer.
    if (!cand) return ev;
    if (const json* parts = jg::at(jg::at(cand, "content"), "parts"); parts && parts->is_array())
        for (const auto& p : *parts) {
            auto text = jg::filled(jg::at(p, "text"));
            // Parts without text, such as a functionCall, are passed over here;
            // read_function_calls picks them up from the same data.
            if (!text) continue;
            if (jg::is_true(jg::at(p, "thought")))
                ev.thought = true;
            else
                ev.fragments.emplace_back(*text);
        }
    // A missing, empty or unspecified reason means more events follow. Any reason besides STOP and
    // MAX_TOKENS counts as a filtered answer, including ones block_reason does not know, which
    // become "OTHER".
    if (auto reason = jg::text(jg::at(cand, "finishReason"))) {
        if (*reason == "STOP" || *reason == "MAX_TOKENS")
            ev.finished = true;
        else if (!reason->empty() && *reason != "FINISH_REASON_UNSPECIFIED")
            return err(ProviderError::content_filtered(block_reason(*reason)));
    }
    return ev;
}

// Data that does not parse needs no check of its own: the lookups find no reason and the result is
// false.
bool cut_by_length(std::string_view data) {
    json v = parse_event(data);
    auto reason = jg::text(jg::at(jg::first(jg::at(v, "candidates")), "finishReason"));
    return reason && *reason == "MAX_TOKENS";
}

// The counter belongs to the caller and runs on across events, so calls from two events get
// different numbers: two calls in the first event take n and n + 1, and one in the next takes n +
// 2.
Result<void, ProviderError> read_function_calls(std::string_view data, chat::tools::ToolCallAssembler& calls,
                                                std::uint64_t& counter) {
    json v = parse_event(data);
    if (v.is_discarded()) return err(ProviderError::unreadable(kNotAnAnswer));
    const json* parts = jg::at(jg::at(jg::first(jg::at(v, "candidates")), "content"), "parts");
    if (!parts || !parts->is_array()) return {};
    for (const auto& p : *parts) {
        const json* fc = jg::at(p, "functionCall");
        if (!fc) continue;
        // A call without args is a call with no arguments, so it starts as an empty object.
        std::string args = "{}";
        // These are views into v, which outlives every push below.
        std::optional<std::string_view> id, name;
        if (fc->is_object()) {
            if (const json* a = jg::at(fc, "args")) {
                // Depth is measured before the value is written out, because dump recurses. Text
                // that is not JSON takes the place of arguments that are too deep.
                args = jg::deeper_than(*a, kMaxArgsDepth) ? std::string(kArgsTooDeep) : json_strict::dump(*a);
            }
            id = jg::text(jg::at(fc, "id"));
            name = jg::text(jg::at(fc, "name"));
        }
        // A functionCall that is not an object is still pushed, without id or name, so it is
        // judged by the assembler and not silently lost.
        if (auto r = calls.push(counter, id, name, args); !r) return r;
        ++counter;
    }
    return {};
}

// Finds the delay in error.details of a failure body. The first detail with a readable retryDelay
// wins, and an unreadable one does not stop the search.
stream::RetryDelay body_retry_delay(std::string_view body) {
    json v = jg::parse(body);
    const json* details = jg::at(jg::at(v, "error"), "details");
    if (!details || !details->is_array()) return std::nullopt;
    for (const auto& d : *details) {
        if (!d.is_object()) continue;
        // A detail that names another type is skipped; one with no @type text is still tried.
        if (auto type = jg::text(jg::at(d, "@type")); type && *type != kRetryInfoType) continue;
        if (auto text = jg::text(jg::at(d, "retryDelay")))
            if (auto delay = read_delay(*text)) return delay;
    }
    return std::nullopt;
}

// The delay matters for 429 alone. A 400 is split by its details, because a bad key is reported
// with that status: reason API_KEY_INVALID becomes KeyRefused, any other 400 UnexpectedStatus.
ProviderError classify(std::uint16_t status, std::string_view body, stream::RetryDelay delay) {
    if (status == 429) return ProviderError::rate_limited(delay);
    if (status == 400) {
        json v = jg::parse(body);
        if (const json* details = jg::at(jg::at(v, "error"), "details"); details && details->is_array())
            for (const auto& d : *details)
                if (auto reason = jg::text(jg::at(d, "reason")); reason && *reason == "API_KEY_INVALID")
                    return ProviderError::key_refused(400);
        return ProviderError::unexpected_status(400);
    }
    return ProviderError::of_status(status);
}

// Call this after request_body has filled contents, because the earlier tool rounds are appended
// to that array in order. Each round adds a model turn with the calls and a user turn with the
// replies.
void add_tools(json& body, const chat::tools::ToolInput& tools) {
    json decls = json::array();
    for (const auto& d : tools.definitions) {
        json decl = {{"name", member_or_null(d, "name")}, {"description", member_or_null(d, "description")}};
        const json* params = jg::at(d, "parameters");
        const json* props = jg::at(params, "properties");
        // A tool whose properties are missing or empty is declared without a parameters member.
        if (props && props->is_object() && !props->empty()) decl["parameters"] = *params;
        decls.push_back(std::move(decl));
    }
    if (auto it = body.find("contents"); it != body.end() && it->is_array()) {
        for (const auto& round : tools.rounds) {
            json said = json::array();
            if (!blank(round.text)) said.push_back({{"text", round.text}});
            for (const auto& c : round.calls)
                said.push_back({{"functionCall", {{"name", c.name}, {"args", arguments_object(c.arguments)}}}});
            it->push_back({{"role", "model"}, {"parts", std::move(said)}});
            json replies = json::array();
            // Replies pair with calls by position. If there are fewer replies than calls, the
            // calls left over get no functionResponse.
            for (std::size_t i = 0; i < round.calls.size() && i < round.replies.size(); ++i)
                replies.push_back({{"functionResponse",
                                    {{"name", round.calls[i].name}, {"response", {{"result", round.replies[i]}}}}}});
            // Pictures follow all of the round's replies, as parts of the same user turn, and are
            // added only when the round gives a caption.
            if (auto caption = round.images_caption()) {
                replies.push_back({{"text", *caption}});
                for (const auto& per_call : round.images)
                    for (const auto& img : per_call) replies.push_back(inline_data(img.image));
            }
            it->push_back({{"role", "user"}, {"parts", std::move(replies)}});
        }
    }
    body["tools"] = json::array({{{"functionDeclarations", std::move(decls)}}});
}

Result<stream::StreamedAnswer, ProviderError> send(const net::HttpClient& client, const Endpoint& endpoint,
                                                   const ChatRequest& request, const chat::tools::ToolInput* tools,
                                                   const stream::TextFn& on_text, const stream::ActivityFn& on_activity,
                                                   std::stop_token stop) {
    namespace prep = openai_compat::prepare;
    // The endpoint's wire is checked first, so an entry for another protocol is never sent a
    // Gemini body.
    if (endpoint.spec.wire != catalog::Wire::Gemini)
        return err(ProviderError::unreadable("a provider that does not speak Gemini's generateContent"));
    auto address = stream_url(endpoint.base_url, request.model);
    if (!address) return err(std::move(address).error());
    auto url = prep::address(std::move(address).value());
    if (!url) return err(std::move(url).error());
    // The key is checked before the body is built, which spares encoding the pictures when there
    // is none.
    auto key = stream::given_key(endpoint.api_key);
    if (!key) return err(ProviderError::no_key());
    auto body = request_body(request);
    if (!body) return err(std::move(body).error());
    // A null tools pointer leaves the tools member out and also sets with_tools to false below, so
    // function calls in the answer are not read.
    if (tools) add_tools(*body, *tools);

    Rules rules;
    return prep::event_stream(client,
                              {.url = *url,
                               .headers = {},
                               .key = prep::KeyHeader{"x-goog-api-key", std::string(*key)},
                               .key_owner = endpoint.spec.name,
                               .with_tools = tools != nullptr,
                               .send_error = ProviderError::from,
                               .classify = classify_with_body_delay},
                              *body, rules, on_text, on_activity, std::move(stop));
}

}  // namespace cw::providers::gemini
