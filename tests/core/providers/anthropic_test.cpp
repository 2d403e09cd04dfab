#include "core/providers/anthropic.h"
#include "core/providers/session.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/model_server.h"

namespace cw::providers::anthropic {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using chat::tools::ToolCall;
using chat::tools::ToolInput;
using chat::tools::ToolRound;
using K = Step::Kind;

const std::string kKey = "sk-ant-test-4c2e8a6f0b9d7c5e3a1f8b6d4c2e0a9f";
const ImageData kPng = ImageData::make("image/png", "png!");

ChatMessage msg(Role r, std::string text, std::vector<ImageData> images = {}) {
    return {r, std::move(text), std::move(images)};
}

TEST(AnthropicBody, MergesTurnsAndGathersTheSystemText) {
    auto body = request_body({"claude-sonnet-4-5",
                              {msg(Role::System, "You edit videos."),
                               msg(Role::User, "first"),
                               msg(Role::System, "  "),
                               msg(Role::System, "Be brief."),
                               msg(Role::User, "second"),
                               msg(Role::User, "   "),
                               msg(Role::Assistant, "ok"),
                               msg(Role::User, "look", {kPng}),
                               msg(Role::Assistant, ""),
                               msg(Role::User, " ", {kPng})}});
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":4096,"stream":true,
        "system":"You edit videos.\n\nBe brief.",
        "messages":[{"role":"user","content":"first\n\nsecond"},
                    {"role":"assistant","content":"ok"},
                    {"role":"user","content":[
                        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"cG5nIQ=="}},
                        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"cG5nIQ=="}},
                        {"type":"text","text":"look"}]}]})"));
}

TEST(AnthropicBody, RefusesAConversationThatDoesNotStartWithTheUser) {
    const std::vector<std::vector<ChatMessage>> refused = {
        {msg(Role::System, "only a system text")},
        {msg(Role::User, "  "), msg(Role::Assistant, "")},
        {msg(Role::User, " "), msg(Role::Assistant, "I start"), msg(Role::User, "then me")},
        {},
    };
    for (const auto& messages : refused)
        EXPECT_EQ(request_body({"m", messages}).error(),
                  ProviderError::not_sent("a conversation that does not start with a user message"));
}

TEST(AnthropicEvents, Steps) {
    struct Case {
        std::string data;
        Step step;
    };
    const Case cases[] = {
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})", {K::Text, "Hi"}},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":""}})", {}},
        {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})", {K::Thinking, {}}},
        {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":""}})", {}},
        {R"({"type":"content_block_delta","delta":{"type":"signature_delta","signature":"x"}})", {}},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", {K::Cut, {}}},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", {}},
        {R"({"type":"message_stop"})", {K::Stop, {}}},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})", {}},
        {R"({"type":"ping"})", {}},
        {R"({"type":5})", {}},
        {R"([1])", {}},
    };
    for (const auto& c : cases) {
        auto s = read_event(c.data);
        ASSERT_TRUE(s) << c.data;
        EXPECT_EQ(*s, c.step) << c.data;
    }
}

TEST(AnthropicEvents, ErrorEvents) {
    struct Case {
        const char* type;
        ProviderError error;
    };
    const Case cases[] = {
        {"authentication_error", ProviderError::key_refused(401)},
        {"permission_error", ProviderError::key_refused(403)},
        {"not_found_error", ProviderError::model_not_found()},
        {"rate_limit_error", ProviderError::rate_limited(std::nullopt)},
        {"overloaded_error", ProviderError::provider_failed(529)},
        {"invalid_request_error", ProviderError::unexpected_status(400)},
        {"api_error", ProviderError::provider_failed(500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_event(json{{"type", "error"}, {"error", {{"type", c.type}, {"message", "m"}}}}.dump()).error(),
                  c.error)
            << c.type;
    EXPECT_EQ(read_event(R"({"type":"error","error":{"message":"no type"}})").error(), ProviderError::provider_failed(500));
    EXPECT_EQ(read_event(R"({"type":"error"})").error(), ProviderError::provider_failed(500));
    EXPECT_EQ(read_event("event: ping").error().message(),
              "unreadable answer: a stream event that is not a Messages API event");
}

TEST(AnthropicTools, RoundsDeclarationsAndToolUseFragments) {
    json body = *request_body({"m", {msg(Role::User, "measure it")}});
    ToolRound round;
    round.text = "  ";
    round.calls = {{"tu_1", "measure", R"({"from":1})"}, {"tu_2", "frame", "[1,2]"}, {"tu_3", "probe", "{oops"}};
    round.replies = {"-23 LUFS", "a frame"};
    round.images = {{}, {{"at 2 s", kPng}}};
    add_tools(body, {{json{{"name", "measure"}, {"parameters", {{"type", "object"}}}}}, {round}});
    EXPECT_EQ(body["tools"], json::parse(R"([{"name":"measure","description":null,"input_schema":{"type":"object"}}])"));
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][1], json::parse(R"({"role":"assistant","content":[
        {"type":"tool_use","id":"tu_1","name":"measure","input":{"from":1}},
        {"type":"tool_use","id":"tu_2","name":"frame","input":{}},
        {"type":"tool_use","id":"tu_3","name":"probe","input":{}}]})"));
    EXPECT_EQ(body["messages"][2], json::parse(R"({"role":"user","content":[
        {"type":"tool_result","tool_use_id":"tu_1","content":"-23 LUFS"},
        {"type":"tool_result","tool_use_id":"tu_2","content":[{"type":"text","text":"a frame"},
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"cG5nIQ=="}}]}]})"));

    chat::tools::ToolCallAssembler calls;
    for (const char* data :
         {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_9","name":"cut","input":{}}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"at\""}})",
          R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"lost?"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":":3}"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"not a fragment"}})"})
        ASSERT_TRUE(read_tool_event(data, calls)) << data;
    EXPECT_EQ(std::move(calls).finish(), (std::vector<ToolCall>{{"tu_9", "cut", "{\"at\":3}"}, {"call_1", "", "lost?"}}));
}

// --- against the scripted server ---

net::HttpClient client() { return net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value(); }

Endpoint endpoint(const ModelServer& s, std::optional<std::string> key = kKey) {
    Endpoint e{s.url("/v1/"), std::nullopt, *catalog::find("anthropic")};
    if (key) e.api_key.emplace(*key);
    return e;
}

const ChatRequest kAsk{"claude-test", {msg(Role::System, "brief"), msg(Role::User, "where is the cut?")}};

struct Outcome {
    std::vector<std::string> order;
    Result<stream::StreamedAnswer, ProviderError> result = err(ProviderError::cancelled());
};

Outcome chat_with(const ModelServer& s, const ToolInput* tools = nullptr) {
    Outcome o;
    auto text = [&](std::string_view f) { o.order.push_back("text:" + std::string(f)); };
    auto c = client();
    auto e = endpoint(s);
    o.result = tools ? session::stream_chat_tools(c, e, kAsk, {}, text, *tools)
                     : session::stream_chat_with(c, e, kAsk, {}, text, [&] { o.order.push_back("activity"); });
    return o;
}

TEST(AnthropicStream, TextAndToolUseEventsSplitAcrossPieces) {
    test::log_capture();
    ModelServer server;
    server.on("/v1/messages",
              Reply::stream({anthropic_start(), sse("content_block_start",
                                                     R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
                             anthropic_text("Cut at "), anthropic_text("1:12."), anthropic_block_stop(0),
                             anthropic_tool_start(1, "toolu_01", "cut"), anthropic_tool_json(1, "{\"at\":"),
                             anthropic_tool_json(1, "72}"), anthropic_block_stop(1), anthropic_delta("tool_use"),
                             anthropic_stop()},
                            7, 1ms));
    ToolInput tools{{json{{"name", "cut"}, {"description", "cuts"}, {"parameters", json::object()}}}, {}};
    auto o = chat_with(server, &tools);
    ASSERT_TRUE(o.result) << o.result.error().message();
    EXPECT_EQ(o.result->text, "Cut at 1:12.");
    EXPECT_FALSE(o.result->cut_by_length);
    EXPECT_EQ(o.result->tool_calls, (std::vector<ToolCall>{{"toolu_01", "cut", "{\"at\":72}"}}));

    auto req = server.requests().at(0);
    EXPECT_EQ(req.path, "/v1/messages");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.header("accept"), "text/event-stream");
    EXPECT_EQ(req.header("x-api-key"), kKey);
    EXPECT_EQ(req.header("authorization"), std::nullopt);
    EXPECT_TRUE(server.key_only_in("x-api-key", kKey));
    EXPECT_TRUE(log_free_of(kKey));
}

TEST(AnthropicStream, HowTheAnswerEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> events;
        std::optional<std::string> error;
        bool cut = false;
    };
    const std::vector<Case> cases = {
        {"max_tokens then stop", {anthropic_text("a"), anthropic_delta("max_tokens"), anthropic_stop()}, {}, true},
        {"max_tokens without stop",
         {anthropic_text("a"), anthropic_delta("max_tokens")},
         "unreadable answer: the stream ended before the answer did"},
        {"an error after message_stop is not read",
         {anthropic_text("a"), anthropic_stop(), anthropic_error_event("overloaded_error", "Overloaded")},
         {}},
        {"an overloaded error", {anthropic_text("a"), anthropic_error_event("overloaded_error", "Overloaded")},
         "the provider failed (HTTP 529)"},
        {"[DONE]", {anthropic_text("a"), kDone}, {}},
        {"empty body", {}, "unreadable answer: the stream ended before the answer did"},
    };
    ModelServer server;
    for (const auto& k : cases) {
        server.on("/v1/messages", Reply::stream(k.events));  // one piece: the error follows message_stop in it
        auto o = chat_with(server);
        if (k.error) {
            ASSERT_FALSE(o.result) << k.what;
            EXPECT_EQ(o.result.error().message(), *k.error) << k.what;
        } else {
            ASSERT_TRUE(o.result) << k.what << ": " << o.result.error().message();
            EXPECT_EQ(o.result->cut_by_length, k.cut) << k.what;
        }
    }
}

TEST(AnthropicStream, ThinkingOnlyReportsActivity) {
    ModelServer server;
    server.on("/v1/messages", Reply::stream({anthropic_start(), anthropic_thinking("Let me"), anthropic_thinking(""),
                                             anthropic_thinking(" see"), anthropic_delta("end_turn"), anthropic_stop()},
                                            11));
    auto o = chat_with(server);
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->text, "");
    EXPECT_EQ(o.order, (std::vector<std::string>{"activity", "activity"}));
}

TEST(AnthropicStream, ErrorStatusesAndPreparation) {
    ModelServer server;
    server.on("/v1/messages", Reply::error(429, anthropic_error("rate_limit_error", "Number of requests has exceeded"),
                                           {{"retry-after", "30"}}));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::rate_limited(30s));
    server.on("/v1/messages", Reply::error(400, anthropic_error("invalid_request_error", "messages: empty")));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::unexpected_status(400));
    server.on("/v1/messages", Reply::error(401, anthropic_error("authentication_error", "invalid x-api-key")));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::key_refused(401));
    server.on("/v1/messages", Reply::error(529, anthropic_error("overloaded_error", "Overloaded")));
    EXPECT_EQ(chat_with(server).result.error(), ProviderError::provider_failed(529));
    const auto sent = server.requests().size();

    auto c = client();
    auto blank = endpoint(server, "  ");
    EXPECT_EQ(session::stream_chat_with(c, blank, kAsk, {}, {}, {}).error(), ProviderError::no_key());
    auto spaced = endpoint(server, "\t" + kKey + " ");
    server.on("/v1/messages", Reply::stream({anthropic_stop()}));
    ASSERT_TRUE(session::stream_chat_with(c, spaced, kAsk, {}, {}, {}));
    EXPECT_EQ(server.requests().back().header("x-api-key"), kKey);
    ChatRequest assistant_first{"m", {msg(Role::Assistant, "hello")}};
    EXPECT_EQ(session::stream_chat_with(c, endpoint(server), assistant_first, {}, {}, {}).error().message(),
              "request not sent: a conversation that does not start with a user message");
    Endpoint wrong{server.url("/v1"), std::nullopt, *catalog::find("openai")};
    wrong.api_key.emplace(kKey);
    EXPECT_EQ(anthropic::send(c, wrong, kAsk, nullptr, {}, {}, {}).error().message(),
              "unreadable answer: a provider that does not speak Anthropic's Messages API");
    EXPECT_EQ(server.requests().size(), sent + 1);
}

}  // namespace
}  // namespace cw::providers::anthropic
