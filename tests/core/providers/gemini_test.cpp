/*
 * Checks how a chat request becomes a Gemini streaming call and how the answer comes back as text,
 * tool calls or a typed error. The first tests call the single steps directly: address, body,
 * event parts, retry delay, status classification and tool rounds. The later ones run the session
 * functions against a scripted ModelServer, where the same steps are seen joined up. There
 * chat_with builds a client and an endpoint, lets the stream callbacks fill an Outcome, and the
 * test compares delivery order and final result. A reply must be set for kPath with server.on
 * before the chat_with call that is meant to receive it.
 */
#include "core/providers/gemini.h"
#include "core/providers/session.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/model_server.h"

namespace cw::providers::gemini {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using chat::tools::ToolCall;
using chat::tools::ToolInput;
using chat::tools::ToolRound;

const std::string kKey = "AIzaSyTest-9b7d5f3a1c8e6b4d2f0a9c7e5b3d1f8a";
// The four bytes "png!" encode to "cG5nIQ==" in base64, the text the expected bodies below
// contain.
const ImageData kPng = ImageData::make("image/png", "png!");

ChatMessage msg(Role r, std::string text, std::vector<ImageData> images = {}) {
    return {r, std::move(text), std::move(images)};
}

TEST(GeminiAddress, ModelNamesAndBase) {
    const std::string want = "http://h/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse";
    // The "models/" prefix is optional and surrounding white space is trimmed, so all three
    // spellings must give one address.
    for (const char* name : {"gemini-2.5-flash", "models/gemini-2.5-flash", "  models/gemini-2.5-flash\n"})
        EXPECT_EQ(*stream_url("http://h/v1beta", name), want) << name;
    EXPECT_EQ(*stream_url("http://h/v1beta///", "gemini-2.5-flash"), want);
    // A "tunedModels/" prefix already names its collection, so it is kept and not placed under
    // "models/".
    EXPECT_EQ(*stream_url("http://h/v1beta", "tunedModels/my-model_1"),
              "http://h/v1beta/tunedModels/my-model_1:streamGenerateContent?alt=sse");
    // Each name would change the address if pasted in: an empty name, a space, a foreign or
    // climbing path, a non-ASCII byte, or a "?" that opens a second query. They are refused with
    // not_sent, before a request exists.
    for (const char* bad : {"models/", "", "gemini pro", "a/b", "models/../x", "g\xc3\xa9mini", "x?alt=json"})
        EXPECT_EQ(stream_url("http://h", bad).error(), ProviderError::not_sent("a model name a URL cannot carry")) << bad;
}

TEST(GeminiBody, TurnsPartsAndSystemInstruction) {
    // The model name travels in the address, so "ignored-here" must not show up in the body. Three
    // user messages in a row, one of them blank, cover merging and dropping at once.
    auto body = request_body({"ignored-here",
                              {msg(Role::System, "You edit videos."), msg(Role::User, "first"),
                               msg(Role::User, "second", {kPng}), msg(Role::User, "  "), msg(Role::Assistant, "ok"),
                               msg(Role::System, "Be brief.")}});
    ASSERT_TRUE(body);
    // Comparing the whole object also catches surplus members. The two user texts and the image
    // end up in one user turn, the blank message leaves no part, and the system messages from both
    // ends are joined with an empty line outside the turns.
    EXPECT_EQ(*body, json::parse(R"({"contents":[
        {"role":"user","parts":[{"text":"first"},{"text":"second"},
                                {"inline_data":{"mime_type":"image/png","data":"cG5nIQ=="}}]},
        {"role":"model","parts":[{"text":"ok"}]}],
        "systemInstruction":{"parts":[{"text":"You edit videos.\n\nBe brief."}]}})"));
    // The system message does not count as a turn, so the first real turn here is the assistant's,
    // and the request is refused.
    EXPECT_EQ(request_body({"m", {msg(Role::System, "s"), msg(Role::Assistant, "hi"), msg(Role::User, "u")}}).error(),
              ProviderError::not_sent("a conversation that does not start with a user message"));
}

TEST(GeminiEvents, PartsFlagsAndFilters) {
    // One event mixes every kind of part. Thought text only sets the flag, the function call and
    // the empty text add nothing, and the remaining two texts stay separate fragments in their
    // order, with the trailing space of "Cut " intact.
    auto ev = read_event_parts(gemini_parts(
        json::parse(R"([{"text":"plan","thought":true},{"text":"Cut "},{"functionCall":{"name":"f"}},{"text":""},{"text":"here"}])")));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->fragments, (std::vector<std::string>{"Cut ", "here"}));
    EXPECT_TRUE(ev->thought);
    EXPECT_FALSE(ev->finished);

    // A thought part without text is no sign of thinking, so the flag stays off.
    auto empty_thought = read_event_parts(gemini_parts(json::parse(R"([{"text":"","thought":true}])")));
    EXPECT_FALSE(empty_thought->thought);

    struct Case {
        std::string data;
        bool finished;
        bool cut;
    };
    // The unspecified reason counts as not finished, the same as no reason at all. JSON without
    // candidates, even a bare array, is an event with nothing in it and not an error.
    const Case ends[] = {{gemini_text("a", "STOP"), true, false},
                         {gemini_text("a", "MAX_TOKENS"), true, true},
                         {gemini_text("a", "FINISH_REASON_UNSPECIFIED"), false, false},
                         {gemini_text("a"), false, false},
                         {R"({"candidates":[]})", false, false},
                         {R"([])", false, false}};
    for (const auto& c : ends) {
        auto e = read_event_parts(c.data);
        ASSERT_TRUE(e) << c.data;
        EXPECT_EQ(e->finished, c.finished) << c.data;
        // cut_by_length reads the raw event itself, so both functions have to agree on the same
        // data.
        EXPECT_EQ(cut_by_length(c.data), c.cut) << c.data;
    }

    struct Refusal {
        std::string data;
        ProviderError error;
    };
    // Here the event yields an error in place of parts, so the text "hidden" cannot reach a
    // caller. A finish reason that is not known is reported as "OTHER", not echoed. An error
    // member without a usable code, whether a plain string or an object with only a message, is
    // treated as status 500.
    const Refusal refusals[] = {
        {gemini_text("hidden", "SAFETY"), ProviderError::content_filtered("SAFETY")},
        {gemini_text("hidden", "NEW_REASON"), ProviderError::content_filtered("OTHER")},
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})", ProviderError::content_filtered("PROHIBITED_CONTENT")},
        {R"({"error":{"code":429,"message":"quota"}})", ProviderError::rate_limited(std::nullopt)},
        {R"({"error":{"code":418}})", ProviderError::unexpected_status(418)},
        {R"({"error":{"code":503}})", ProviderError::provider_failed(503)},
        {R"({"error":{"code":403}})", ProviderError::key_refused(403)},
        {R"({"error":"boom"})", ProviderError::provider_failed(500)},
        {R"({"error":{"message":"no code"}})", ProviderError::provider_failed(500)},
        {"{", ProviderError::unreadable("a stream event that is not a generateContent answer")},
    };
    for (const auto& r : refusals) EXPECT_EQ(read_event_parts(r.data).error(), r.error) << r.data;
    // An unspecified block reason does not block, so the event is read as a normal one.
    EXPECT_TRUE(read_event_parts(R"({"promptFeedback":{"blockReason":"BLOCK_REASON_UNSPECIFIED"}})"));
    EXPECT_EQ(ProviderError::content_filtered(block_reason("SAFETY")).message(),
              "the provider's content filters blocked the answer (SAFETY); rephrase the request");
}

TEST(GeminiErrors, RetryDelayFromTheBodyAndClassification) {
    auto body_with = [](json details) { return gemini_error(429, "RESOURCE_EXHAUSTED", "quota", details); };
    auto retry = [](const char* d) {
        return json{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", d}};
    };
    struct Case {
        json details;
        stream::RetryDelay delay;
    };
    // A delay needs digits and a final "s", and a fraction needs digits on both sides of the point
    // and fewer than ten of them. Readable delays above an hour are lowered to 3600s, but a number
    // too large to hold gives no delay at all. In the long case the QuotaFailure entry is passed
    // over despite its "5s", as are the string and the "bad" entry, until " 9s " is trimmed and
    // accepted without a type.
    const Case cases[] = {
        {json::array({retry("30s")}), 30s},
        {json::array({retry("1.5s")}), 1500ms},
        {json::array({retry("7200s")}), 3600s},
        {json::array({retry("3600.5s")}), 3600s},
        {json::array({retry("30")}), std::nullopt},
        {json::array({retry(".5s")}), std::nullopt},
        {json::array({retry("1.s")}), std::nullopt},
        {json::array({retry("1.1234567890s")}), std::nullopt},
        {json::array({retry("99999999999999999999s")}), std::nullopt},
        {json::array({json{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"}, {"retryDelay", "5s"}},
                      "not an object", json{{"retryDelay", "bad"}}, json{{"retryDelay", " 9s "}}}),
         9s},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(body_retry_delay(body_with(c.details)), c.delay) << c.details.dump();
    EXPECT_EQ(body_retry_delay("not json"), std::nullopt);

    // A bad key can arrive as status 400, which alone does not tell it from a malformed request.
    // The body decides: this one is a refused key, while the next 400, without details, stays an
    // unexpected status.
    EXPECT_EQ(classify(400, gemini_error(400, "INVALID_ARGUMENT", "API key not valid.",
                                         json::parse(R"([{"@type":"type.googleapis.com/google.rpc.ErrorInfo",
                                                          "reason":"API_KEY_INVALID"}])")),
                       {}),
              ProviderError::key_refused(400));
    EXPECT_EQ(classify(400, gemini_error(400, "INVALID_ARGUMENT", "bad"), {}), ProviderError::unexpected_status(400));
    EXPECT_EQ(classify(403, "", {}), ProviderError::key_refused(403));
    EXPECT_EQ(classify(404, "", {}), ProviderError::model_not_found());
    // With an empty body, the delay handed in by the caller is the one reported.
    EXPECT_EQ(classify(429, "", 5s), ProviderError::rate_limited(5s));
    EXPECT_EQ(classify(500, "", {}), ProviderError::provider_failed(500));
    EXPECT_EQ(classify(409, "", {}), ProviderError::unexpected_status(409));
}

TEST(GeminiTools, DeclarationsRoundsAndNumberedCalls) {
    // add_tools extends an existing body in place, so request_body has to run first. One user turn
    // plus the two turns of a round gives the three contents checked below.
    json body = *request_body({"m", {msg(Role::User, "look")}});
    ToolRound round;
    round.text = "Looking.";
    // Blank arguments, whether empty or only a space, must be sent as an empty object, since args
    // holds an object and not text.
    round.calls = {{"id-1", "frame", R"({"at":2})"}, {"id-2", "probe", " "}, {"id-3", "never", ""}};
    // Replies match calls by position. There are two for three calls, so "never" appears among the
    // calls of the model turn but gets no functionResponse.
    round.replies = {"one frame", "a report"};
    round.images = {{{"at 2 s", kPng}}};
    // The second tool has a schema with no properties, and its declaration is expected without any
    // parameters member.
    add_tools(body, {{json{{"name", "frame"}, {"description", "d"}, {"parameters", {{"type", "object"}, {"properties", {{"at", {{"type", "number"}}}}}}}},
                      json{{"name", "probe"}, {"parameters", {{"type", "object"}, {"properties", json::object()}}}}},
                     {round}});
    EXPECT_EQ(body["tools"], json::parse(R"([{"functionDeclarations":[
        {"name":"frame","description":"d","parameters":{"type":"object","properties":{"at":{"type":"number"}}}},
        {"name":"probe","description":null}]}])"));
    ASSERT_EQ(body["contents"].size(), 3u);
    EXPECT_EQ(body["contents"][1], json::parse(R"({"role":"model","parts":[{"text":"Looking."},
        {"functionCall":{"name":"frame","args":{"at":2}}},{"functionCall":{"name":"probe","args":{}}},
        {"functionCall":{"name":"never","args":{}}}]})"));
    // Function responses come first, then a line that names the tool and labels its images, then
    // the image data. Calls and responses are tied by name and order here; the ids of the round
    // are not written out.
    EXPECT_EQ(body["contents"][2], json::parse(R"({"role":"user","parts":[
        {"functionResponse":{"name":"frame","response":{"result":"one frame"}}},
        {"functionResponse":{"name":"probe","response":{"result":"a report"}}},
        {"text":"Images returned by frame, in order: at 2 s"},
        {"inline_data":{"mime_type":"image/png","data":"cG5nIQ=="}}]})"));

    chat::tools::ToolCallAssembler calls;
    // The caller keeps the counter across events, so generated ids stay unique in one answer.
    std::uint64_t counter = 0;
    ASSERT_TRUE(read_function_calls(gemini_parts(json::parse(
                                        R"([{"functionCall":{"name":"cut","args":{"at":1}}},{"text":"x"},{"functionCall":{"id":"g2","name":"frame"}}])")),
                                    calls, counter));
    // A call that is not an object is still recorded, with an empty name and empty arguments, so
    // it uses up a number.
    ASSERT_TRUE(read_function_calls(gemini_parts(json::parse(R"([{"functionCall":"odd"}])")), calls, counter));
    // The call that brought its own id "g2" also advanced the counter, which is why the odd call
    // after it becomes "call_2" and not "call_1".
    EXPECT_EQ(counter, 3u);
    // Arguments nested past the strict reader's limit are not written out (that would recurse):
    // the call keeps a text that is not JSON, so it is refused as unreadable, alone; the limit
    // itself is read.
    const auto event = [](const std::string& args) {
        return R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"x","args":)" + args + "}}]}}]}";
    };
    // The outer object is one level and the brackets are the rest: nested(3) gives {"a":[[]]}. The
    // argument must be at least 1, because levels - 1 is unsigned.
    const auto nested = [](std::size_t levels) {
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // The first depth is far past the limit, the next is one past it, and 128 is the last that is
    // read. All three return success, so a call that is too deep does not fail the stream.
    ASSERT_TRUE(read_function_calls(event(nested(200'000)), calls, counter));
    ASSERT_TRUE(read_function_calls(event(nested(129)), calls, counter));
    ASSERT_TRUE(read_function_calls(event(nested(128)), calls, counter));
    // finish is called on an rvalue, so the assembler must not be used after this.
    EXPECT_EQ(std::move(calls).finish(),
              (std::vector<ToolCall>{{"call_0", "cut", "{\"at\":1}"}, {"g2", "frame", "{}"}, {"call_2", "", "{}"},
                                     {"call_3", "x", "arguments nested too deeply to be read"},
                                     {"call_4", "x", "arguments nested too deeply to be read"},
                                     {"call_5", "x", nested(128)}}));
}

// --- against the scripted server ---

net::HttpClient client() { return net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value(); }
// Has to match the base path in endpoint and the model in kAsk. The query is left out because the
// server reports it separately.
constexpr const char* kPath = "/v1beta/models/gemini-test:streamGenerateContent";
const ChatRequest kAsk{"gemini-test", {msg(Role::User, "where is the cut?")}};

Endpoint endpoint(const ModelServer& s) {
    Endpoint e{s.url("/v1beta"), std::nullopt, *catalog::find("gemini")};
    e.api_key.emplace(kKey);
    return e;
}

// The callbacks append to order as they run, which makes the sequence of deliveries testable. The
// result needs some starting value, and chat_with overwrites it.
struct Outcome {
    std::vector<std::string> order;
    Result<stream::StreamedAnswer, ProviderError> result = err(ProviderError::cancelled());
};

Outcome chat_with(const ModelServer& s, const ToolInput* tools = nullptr) {
    Outcome o;
    auto text = [&](std::string_view f) { o.order.push_back("text:" + std::string(f)); };
    auto c = client();
    auto e = endpoint(s);
    // Only the call without tools takes an activity callback, so order can hold "activity" entries
    // there and nothing but texts in the other.
    o.result = tools ? session::stream_chat_tools(c, e, kAsk, {}, text, *tools)
                     : session::stream_chat_with(c, e, kAsk, {}, text, [&] { o.order.push_back("activity"); });
    return o;
}

TEST(GeminiStream, EventsAcrossPiecesWithThoughtsAndCalls) {
    test::log_capture();
    ModelServer server;
    // The error event comes after the one that finishes with STOP. A successful result therefore
    // proves that reading ended at STOP.
    server.on(kPath, Reply::stream({sse(gemini_parts(json::parse(R"([{"text":"hmm","thought":true},{"text":"Cut "}])"))),
                                    sse(gemini_parts(json::parse(R"([{"functionCall":{"name":"cut","args":{"at":72}}}])"))),
                                    sse(gemini_text("at 1:12.", "STOP")), sse(R"({"error":{"code":500}})")},
                                   9, 1ms));
    auto o = chat_with(server);
    ASSERT_TRUE(o.result) << o.result.error().message();
    // The thought shows up as one activity entry ahead of the text, and its words "hmm" are not
    // delivered. The function call leaves no trace on this route.
    EXPECT_EQ(o.order, (std::vector<std::string>{"activity", "text:Cut ", "text:at 1:12."}));
    EXPECT_FALSE(o.result->cut_by_length);
    EXPECT_TRUE(o.result->tool_calls.empty());

    // Even an empty ToolInput selects the route that collects calls. The part has no id, so it
    // receives the first generated one.
    ToolInput tools;
    auto with_tools = chat_with(server, &tools);
    ASSERT_TRUE(with_tools.result);
    EXPECT_EQ(with_tools.result->tool_calls, (std::vector<ToolCall>{{"call_0", "cut", "{\"at\":72}"}}));

    auto req = server.requests().at(0);
    EXPECT_EQ(req.query, "alt=sse");
    EXPECT_EQ(req.header("accept"), "text/event-stream");
    EXPECT_TRUE(server.key_only_in("x-goog-api-key", kKey));
    EXPECT_TRUE(log_free_of(kKey));
}

TEST(GeminiStream, HowTheAnswerEnds) {
    // The fields cut and text are compared only when no error is expected.
    struct Case {
        const char* what;
        std::vector<std::string> events;
        std::optional<std::string> error;
        bool cut = false;
        std::string text = {};
    };
    // Either a finish reason or [DONE] completes an answer. If the connection closes with neither,
    // the result is an error even though "a" was already delivered.
    const std::vector<Case> cases = {
        {"[DONE] before a finished event", {sse(gemini_text("a")), kDone}, {}, false, "a"},
        {"MAX_TOKENS", {sse(gemini_text("a", "MAX_TOKENS"))}, {}, true, "a"},
        {"no finished event", {sse(gemini_text("a"))}, "unreadable answer: the stream ended before the answer did"},
        {"blocked: its text is not delivered",
         {sse(gemini_text("a")), sse(gemini_text("bad", "SAFETY"))},
         "the provider's content filters blocked the answer (SAFETY); rephrase the request"},
        {"empty body", {}, "unreadable answer: the stream ended before the answer did"},
    };
    ModelServer server;
    for (const auto& k : cases) {
        server.on(kPath, Reply::stream(k.events, 5));
        auto o = chat_with(server);
        if (k.error) {
            ASSERT_FALSE(o.result) << k.what;
            EXPECT_EQ(o.result.error().message(), *k.error) << k.what;
            // Text sent before the block has already reached the caller and stays there, while the
            // text inside the blocked event must not follow it.
            if (std::string_view(k.what).starts_with("blocked")) {
                EXPECT_EQ(o.order, (std::vector<std::string>{"text:a"}));
            }
        } else {
            ASSERT_TRUE(o.result) << k.what << ": " << o.result.error().message();
            EXPECT_EQ(o.result->cut_by_length, k.cut) << k.what;
            EXPECT_EQ(o.result->text, k.text) << k.what;
        }
    }
}

TEST(GeminiStream, ErrorStatusesWithRetryDelays) {
    ModelServer server;
    auto retry = [](const char* d) {
        return json::array({{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", d}}});
    };
    server.on(kPath, Reply::error(429, gemini_error(429, "RESOURCE_EXHAUSTED", "Quota exceeded", retry("7200s"))));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::rate_limited(3600s));
    // The header says 5 seconds and the body 20; the header wins.
    server.on(kPath, Reply::error(429, gemini_error(429, "RESOURCE_EXHAUSTED", "Quota", retry("20s")),
                                  {{"Retry-After", "5"}}));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::rate_limited(5s));
    // The one-hour limit holds for the header too, so 99999 becomes 3600, as 7200s from the body
    // did above.
    server.on(kPath, Reply::error(429, "{}", {{"Retry-After", "99999"}}));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::rate_limited(3600s));
    server.on(kPath, Reply::error(400, gemini_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.",
                                                    json::parse(R"([{"@type":"type.googleapis.com/google.rpc.ErrorInfo",
                                                                     "reason":"API_KEY_INVALID","domain":"googleapis.com"}])"))));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::key_refused(400));
    server.on(kPath, Reply::error(503, gemini_error(503, "UNAVAILABLE", "The model is overloaded.")));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::provider_failed(503));
}

}  // namespace
}  // namespace cw::providers::gemini
