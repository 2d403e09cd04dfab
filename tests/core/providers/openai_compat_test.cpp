/*
 * Tests the chat completions format without a server: request bodies are built and compared with
 * literal JSON, and stream events and error replies are read from strings. The data of one event
 * is read by separate functions: read_chunk takes out text, reasoning and the finish flag,
 * cut_by_length tells whether the length limit ended the answer, and read_tool_calls passes tool
 * call fragments to a ToolCallAssembler. The assembler is the one piece of state that lives across
 * events, so fragments must be read in the order they arrive and finish() called last. Errors
 * inside a stream and HTTP statuses both end up as ProviderError values.
 */
#include "core/providers/openai_compat.h"

#include <gtest/gtest.h>

namespace cw::providers::openai_compat {
namespace {

using nlohmann::json;
using chat::tools::ToolCallAssembler;
using chat::tools::ToolInput;
using chat::tools::ToolRound;

// The bytes need not be real pictures, as the tests look just at their base64 form: "png!" gives
// "cG5nIQ==" and "jpg" gives "anBn".
const ImageData kPng = ImageData::make("image/png", "png!");
const ImageData kJpg = ImageData::make("image/jpeg", "jpg");

TEST(OpenAiBody, MessagesTextAndImages) {
    ChatRequest r{"gpt-4o",
                  {{Role::System, "be brief", {}},
                   {Role::User, "Look", {kPng, kJpg}},
                   {Role::Assistant, "", {}},
                   {Role::User, "", {kPng}}}};
    // A message without images keeps a plain string as its content, even when empty. With images
    // the content turns into a list of parts, the text first and then the images in their order.
    // The last message has no text, so its list holds the image alone and no empty text part.
    json expected = json::parse(R"({"model":"gpt-4o","stream":true,"messages":[
        {"role":"system","content":"be brief"},
        {"role":"user","content":[{"type":"text","text":"Look"},
            {"type":"image_url","image_url":{"url":"data:image/png;base64,cG5nIQ=="}},
            {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,anBn"}}]},
        {"role":"assistant","content":""},
        {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,cG5nIQ=="}}]}]})");
    EXPECT_EQ(request_body(r), expected);
}

TEST(OpenAiBody, ToolRoundsAndDefinitions) {
    json body = request_body({"m", {{Role::User, "cut it", {}}}});
    ToolRound round;
    round.text = "";
    // Three calls but two replies: replies belong to calls by position, so "c3" has none. The
    // blank and the empty arguments of "c2" and "c3" must be sent as "{}", so that the arguments
    // string still holds a JSON object.
    round.calls = {{"c1", "frame", "{\"t\":1}"}, {"c2", "probe", "   "}, {"c3", "never", ""}};
    round.replies = {"three frames", "ok"};
    // The outer list goes by call and the inner one by image, so these three images belong to
    // "c1".
    round.images = {{{"at 1 s", kPng}, {"at 2 s", kJpg}, {"at 3 s", kPng}}};
    ToolInput tools{{json{{"name", "frame"}, {"description", "d"}, {"parameters", json::object()}}}, {round}};
    // An earlier value under "tools" must be replaced, not added to; the check on the definitions
    // below would fail otherwise.
    body["tools"] = "old";
    add_tools(body, tools);

    const json& m = body["messages"];
    // One user message from before, one assistant message with the calls, two tool replies and one
    // user message with the images make five. The unanswered "c3" adds no tool message.
    ASSERT_EQ(m.size(), 5u);
    // The empty text of the round becomes null content; the second round below shows that real
    // text is kept as a string.
    EXPECT_EQ(m[1], json::parse(R"({"role":"assistant","content":null,"tool_calls":[
        {"id":"c1","type":"function","function":{"name":"frame","arguments":"{\"t\":1}"}},
        {"id":"c2","type":"function","function":{"name":"probe","arguments":"{}"}},
        {"id":"c3","type":"function","function":{"name":"never","arguments":"{}"}}]})"));
    // The images travel in a user message after the tool replies, so the reply itself just
    // announces how many will follow.
    EXPECT_EQ(m[2], json::parse(R"({"role":"tool","tool_call_id":"c1",
        "content":"three frames\n3 images follow in the next user message"})"));
    EXPECT_EQ(m[3], json::parse(R"({"role":"tool","tool_call_id":"c2","content":"ok"})"));
    EXPECT_EQ(m[4]["role"], "user");
    // One text part and three images. Index 2 is therefore the second image, the JPEG taken at 2
    // s.
    ASSERT_EQ(m[4]["content"].size(), 4u);
    EXPECT_EQ(m[4]["content"][0]["text"], "Images returned by frame, in order: at 1 s, at 2 s, at 3 s");
    EXPECT_EQ(m[4]["content"][2]["image_url"]["url"], "data:image/jpeg;base64,anBn");
    EXPECT_EQ(body["tools"], json::parse(R"([{"type":"function","function":
        {"name":"frame","description":"d","parameters":{}}}])"));

    // The same round again with one image, for the singular wording. The request starts without
    // messages, so the assistant message is now at index 0 and the tool reply at index 1.
    round.images = {{{"one", kPng}}};
    round.text = "looking";
    json again = request_body({"m", {}});
    add_tools(again, {{}, {round}});
    EXPECT_EQ(again["messages"][0]["content"], "looking");
    EXPECT_EQ(again["messages"][1]["content"], "three frames\n1 image follows in the next user message");
    // Without definitions the key is still written, as an empty list.
    EXPECT_EQ(again["tools"], json::array());
}

// One event and what must be read from it. An empty text means that the event brought none, which
// the tests keep apart from an error.
struct ChunkCase {
    const char* data;
    std::optional<std::string> text;
    bool reasoning;
    bool finished;
    bool cut;
};

class OpenAiChunk : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(OpenAiChunk, Reads) {
    const auto& c = GetParam();
    // read_chunk reports the finish through this reference. Starting from false shows that a true
    // was set by this very event.
    bool finished = false;
    auto r = read_chunk(c.data, finished);
    ASSERT_TRUE(r) << c.data << ": " << r.error().message();
    EXPECT_EQ(r->text, c.text) << c.data;
    EXPECT_EQ(r->reasoning, c.reasoning) << c.data;
    EXPECT_EQ(finished, c.finished) << c.data;
    EXPECT_EQ(cut_by_length(c.data), c.cut) << c.data;
}

// Events of an odd shape are passed over rather than refused: a number as content, a string as
// delta, an array at the top or a usage report without choices. Empty content counts as no text,
// and an empty finish reason does not finish. Reasoning is recognised under both
// "reasoning_content" and "reasoning", and "length" is the reason that marks a cut.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenAiChunk,
    ::testing::Values(
        ChunkCase{R"({"choices":[{"delta":{"content":"Hi"}}]})", "Hi", false, false, false},
        ChunkCase{R"({"choices":[{"delta":{"content":"","reasoning_content":"thinking"}}]})", std::nullopt, true,
                  false, false},
        ChunkCase{R"({"choices":[{"delta":{"content":"a","reasoning":"r"}}]})", "a", true, false, false},
        ChunkCase{R"({"choices":[{"delta":{"content":null},"finish_reason":"stop"}]})", std::nullopt, false, true,
                  false},
        ChunkCase{R"({"choices":[{"delta":{},"finish_reason":"length"}]})", std::nullopt, false, true, true},
        ChunkCase{R"({"choices":[{"delta":{"content":5},"finish_reason":""}]})", std::nullopt, false, false, false},
        ChunkCase{R"({"choices":[{"delta":"x","finish_reason":null}]})", std::nullopt, false, false, false},
        ChunkCase{R"({"error":null,"choices":[]})", std::nullopt, false, false, false},
        ChunkCase{R"({"choices":["x"]})", std::nullopt, false, false, false},
        ChunkCase{R"([1,2])", std::nullopt, false, false, false},
        ChunkCase{R"({"usage":{"total_tokens":5}})", std::nullopt, false, false, false}));

TEST(OpenAiChunkErrors, InStreamErrorReports) {
    struct Case {
        const char* data;
        ProviderError error;
    };
    // A numeric code is treated like an HTTP status, so 429 is a rate limit and 422 an unexpected
    // status. Known words such as "invalid_api_key" are mapped to the matching error. Codes that
    // are no error status (-1, 700, null), unknown words and a missing code become a failure with
    // status 500.
    const Case cases[] = {
        {R"({"error":{"code":429}})", ProviderError::rate_limited(std::nullopt)},
        {R"({"error":{"code":"invalid_api_key"}})", ProviderError::key_refused(401)},
        {R"({"error":{"code":"model_not_found"}})", ProviderError::model_not_found()},
        {R"({"error":{"code":"rate_limit_exceeded"}})", ProviderError::rate_limited(std::nullopt)},
        {R"({"error":{"code":"server_error"}})", ProviderError::provider_failed(500)},
        {R"({"error":{"code":403}})", ProviderError::key_refused(403)},
        {R"({"error":{"code":404}})", ProviderError::model_not_found()},
        {R"({"error":{"code":422}})", ProviderError::unexpected_status(422)},
        {R"({"error":{"code":502}})", ProviderError::provider_failed(502)},
        {R"({"error":{"code":-1}})", ProviderError::provider_failed(500)},
        {R"({"error":{"code":700}})", ProviderError::provider_failed(500)},
        {R"({"error":{"code":null}})", ProviderError::provider_failed(500)},
        {R"({"error":{"message":"boom"}})", ProviderError::provider_failed(500)},
        {R"({"error":"overloaded"})", ProviderError::provider_failed(500)},
        {"not json", ProviderError::unreadable("a stream event that is not a chat completion chunk")},
    };
    for (const auto& c : cases) {
        bool finished = false;
        auto r = read_chunk(c.data, finished);
        ASSERT_FALSE(r) << c.data;
        EXPECT_EQ(r.error(), c.error) << c.data << " gave " << r.error().message();
    }
    // The tool call reader has to refuse broken JSON with the same sentence as read_chunk, since
    // both read the same event.
    ToolCallAssembler a;
    EXPECT_EQ(read_tool_calls("{oops", a).error().message(),
              "unreadable answer: a stream event that is not a chat completion chunk");
}

TEST(OpenAiToolCalls, IndexesFromPositionOrIndexAndFragmentsAppend) {
    ToolCallAssembler a;
    // Without an "index" the position in the list counts, so "x" becomes call 0 and "y" call 1.
    // The later events do give an index and just add arguments: call 0 grows from {"a" by :1} to
    // {"a":1}, and call 1 from nothing to {}.
    ASSERT_TRUE(read_tool_calls(R"({"choices":[{"delta":{"tool_calls":[
        {"id":"x","function":{"name":"frame","arguments":"{\"a\""}},
        {"id":"y","function":{"name":"probe","arguments":""}}]}}]})",
                                a));
    ASSERT_TRUE(read_tool_calls(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{}"}}]}}]})",
                                a));
    ASSERT_TRUE(read_tool_calls(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":":1}"}}]}}]})",
                                a));
    // A value that is not a list is skipped without an error and without touching the calls
    // collected so far.
    ASSERT_TRUE(read_tool_calls(R"({"choices":[{"delta":{"tool_calls":"no"}}]})", a));
    ASSERT_TRUE(read_tool_calls(R"({"choices":[{"delta":{"tool_calls":[7]}}]})", a));  // index 0, nothing to add
    // finish() is called on an rvalue: it uses up the assembler, which takes no more fragments
    // after this.
    auto calls = std::move(a).finish();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (chat::tools::ToolCall{"x", "frame", "{\"a\":1}"}));
    EXPECT_EQ(calls[1], (chat::tools::ToolCall{"y", "probe", "{}"}));
}

TEST(OpenAiClassify, StatusesAndBodies) {
    using namespace std::chrono_literals;
    EXPECT_EQ(classify(401, "", {}), ProviderError::key_refused(401));
    EXPECT_EQ(classify(403, "", {}), ProviderError::key_refused(403));
    EXPECT_EQ(classify(404, "", {}), ProviderError::model_not_found());
    EXPECT_EQ(classify(429, "", 30s), ProviderError::rate_limited(30s));
    EXPECT_EQ(classify(503, "", {}), ProviderError::provider_failed(503));
    EXPECT_EQ(classify(418, "", {}), ProviderError::unexpected_status(418));
    // A 400 can still mean a missing model. The error's message is searched without regard to
    // case; its code, or an "error" that is a plain string, serves as well.
    EXPECT_EQ(classify(400, R"({"error":{"message":"The Model gpt-x was Not Found"}})", {}),
              ProviderError::model_not_found());
    EXPECT_EQ(classify(400, R"({"error":{"code":"model_not_found","message":"?"}})", {}),
              ProviderError::model_not_found());
    EXPECT_EQ(classify(400, R"({"error":"model foo not found"})", {}), ProviderError::model_not_found());
    EXPECT_EQ(classify(400, R"({"error":{"message":"messages must not be empty"}})", {}),
              ProviderError::unexpected_status(400));
    // The same words outside a JSON error object do not count, so the status alone decides.
    EXPECT_EQ(classify(400, "model not found (plain text)", {}), ProviderError::unexpected_status(400));
}

TEST(OpenAiAddress, CompletionsUrlDropsTrailingSlashes) {
    // Three slashes at the end must leave exactly one between "v1" and "chat".
    Endpoint e{"http://127.0.0.1:9/v1///", std::nullopt, *catalog::find("lmstudio")};
    EXPECT_EQ(e.completions_url(), "http://127.0.0.1:9/v1/chat/completions");
}

}  // namespace
}  // namespace cw::providers::openai_compat
