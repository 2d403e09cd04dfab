// The streaming chat request and the reading of its answer, against the scripted model server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include <fmt/chrono.h>

#include "core/providers/openai_compat.h"
#include "core/providers/session.h"
#include "core/runtime.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/wait.h"

namespace cw::providers {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using chat::tools::ToolCall;
using chat::tools::ToolInput;
using stream::StreamedAnswer;

// Searched for by log_free_of, key_only_in and key_nowhere, so no other test data may contain this
// text, or those checks would report a false find.
const std::string kKey = "sk-test-3f9a7c1e5b2d4a6f8e0c1b3d5f7a9c2e";
constexpr const char* kPath = "/v1/chat/completions";

// The parameters are the largest body accepted, 16 MiB by default, and the time allowed in all. A
// failure throws because GoogleTest's ASSERT macros work just in functions that return void.
net::HttpClient client(std::uint64_t cap = 16'777'216, std::chrono::milliseconds total = 10s) {
    auto c = net::HttpClient::with_redirect_policy({cap, 2s, total}, std::nullopt);
    if (!c) throw std::runtime_error(c.error().message());
    return c.value();
}

// The id picks the catalog entry, which decides how the key is treated. Passing std::nullopt
// leaves the endpoint without a key, which differs from a blank one; by default the test key is
// set.
Endpoint endpoint(const ModelServer& s, std::string_view id = "openai", std::optional<std::string> key = kKey) {
    Endpoint e{s.url("/v1"), std::nullopt, *catalog::find(id)};
    if (key) e.api_key.emplace(*key);
    return e;
}

const ChatRequest kAsk{"gpt-test", {{Role::System, "brief", {}}, {Role::User, "cut the intro", {}}}};

// Runs the request on this thread, keeping every fragment.
struct Outcome {
    // The text as it was handed over, fragment by fragment, so a test can see where the boundaries
    // fell.
    std::vector<std::string> fragments;
    std::vector<std::string> order;  // "text" / "activity"
    // Starts as an error, so an Outcome that was not filled in cannot pass for an answer.
    Result<StreamedAnswer, ProviderError> result = err(ProviderError::cancelled());
};

// The pointer, not its contents, selects the tool request: an empty ToolInput still takes that
// route, and a null pointer takes the plain one. The tool route is given no activity callback, so
// its order list holds text entries at most.
Outcome chat(const net::HttpClient& c, const Endpoint& e, const ChatRequest& r = kAsk, const ToolInput* tools = nullptr) {
    Outcome run;
    auto on_text = [&](std::string_view f) {
        run.fragments.emplace_back(f);
        run.order.emplace_back("text");
    };
    auto on_activity = [&] { run.order.emplace_back("activity"); };
    run.result = tools ? session::stream_chat_tools(c, e, r, {}, on_text, *tools)
                       : session::stream_chat_with(c, e, r, {}, on_text, on_activity);
    return run;
}

// A complete answer: three fragments that join to "Hello, world", a finish reason and the end
// mark. The tests that are not about the answer itself use it as their good reply.
std::vector<std::string> story() {
    return {sse(openai_text("Hel")), sse(openai_text("lo, ")), sse(openai_text("world")), sse(openai_finish("stop")),
            kDone};
}

// Proves that text is handed on while the body is still arriving. The server holds back its last
// piece until the client has reported a first fragment. A client that collected the whole body
// first would leave both sides waiting until the patience runs out, and the flag would be set.
TEST(OpenAiStream, FirstFragmentArrivesBeforeTheBodyEnds) {
    test::log_capture();
    ModelServer server;
    std::promise<void> first;
    // Shared, so that the hook below can hold its own copy of the future.
    auto seen = first.get_future().share();
    std::atomic<bool> last_written_before_first{false};
    std::atomic<bool> got_first{false};
    Reply reply = Reply::stream(story(), 9, 5ms);
    // Taken after the reply was cut up, because the cutting decides how many pieces there are.
    const std::size_t last = reply.pieces.size() - 1;
    // The client call below keeps this thread busy, so the hook runs on another one. That is why
    // the result goes into an atomic flag that is checked after the call.
    reply.before_piece = [&, seen](std::size_t i) {
        if (i == last) {
            // The rest of the answer waits until the client has shown its first words.
            if (seen.wait_for(cw::test::kPatience) != std::future_status::ready) last_written_before_first = true;
        }
    };
    server.on(kPath, reply);
    auto c = client();
    auto e = endpoint(server);
    Outcome run;
    auto r = session::stream_chat_with(
        c, e, kAsk, {},
        [&](std::string_view f) {
            run.fragments.emplace_back(f);
            // A promise accepts one value and throws on a second, while three fragments arrive.
            // The exchange lets just the first one through.
            if (!got_first.exchange(true)) first.set_value();
        },
        [] {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(last_written_before_first);
    EXPECT_EQ(r->text, "Hello, world");
    EXPECT_FALSE(r->cut_by_length);
    // The fragments follow the events, not the small pieces in which the body was sent.
    EXPECT_EQ(run.fragments, (std::vector<std::string>{"Hel", "lo, ", "world"}));

    // The request as sent: one POST, the JSON body, streaming headers, the key in one header.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);
    auto body = json::parse(reqs[0].body);
    EXPECT_EQ(body["model"], "gpt-test");
    EXPECT_EQ(body["stream"], true);
    // Model, messages and stream, nothing else: a request without tools must not carry a "tools"
    // key.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_TRUE(server.key_only_in("authorization", kKey));
    EXPECT_TRUE(log_free_of(kKey));
}

TEST(OpenAiStream, ToolCallDeltasSplitAndInterleaved) {
    ModelServer server;
    // The arguments of call 0 come in three events: {"fr, then om": and then 1}, which join to
    // {"from":1}. Call 1 starts in between with empty arguments and gets {"at":2} from an event
    // that also feeds call 0. The id and name come once, with the first fragment of a call, so
    // later fragments can be matched by index alone.
    server.on(kPath, Reply::stream({sse(openai_text("Checking.")),
                                    sse(openai_tool_calls(json::parse(
                                        R"([{"index":0,"id":"call_a","function":{"name":"measure","arguments":"{\"fr"}}])"))),
                                    sse(openai_tool_calls(json::parse(
                                        R"([{"index":1,"id":"call_b","function":{"name":"frame","arguments":""}}])"))),
                                    sse(openai_tool_calls(json::parse(R"([{"index":0,"function":{"arguments":"om\":"}},
                                                                         {"index":1,"function":{"arguments":"{\"at\":2}"}}])"))),
                                    sse(openai_tool_calls(json::parse(R"([{"index":0,"function":{"arguments":"1}"}}])"))),
                                    sse(openai_finish("tool_calls")), kDone},
                                   5, 1ms));
    auto c = client();
    auto e = endpoint(server);
    // One definition and no earlier rounds, which is how the first request of a tool conversation
    // looks.
    ToolInput tools{{json{{"name", "measure"}, {"description", "loudness"}, {"parameters", json::object()}}}, {}};
    auto run = chat(c, e, kAsk, &tools);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.result->text, "Checking.");
    EXPECT_EQ(run.result->tool_calls, (std::vector<ToolCall>{{"call_a", "measure", "{\"from\":1}"},
                                                             {"call_b", "frame", "{\"at\":2}"}}));
    auto body = json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "measure");
}

TEST(OpenAiStream, BodyAtTheCapIsReadAndOneByteMoreIsRefused) {
    ModelServer server;
    Reply reply = Reply::stream({sse(openai_text(std::string(2000, 'x'))), sse(openai_finish("stop")), kDone}, 100);
    // The cap is measured on the raw body with its event framing, so the size is taken from the
    // joined pieces and not from the 2000 characters of text.
    const std::uint64_t size = joined(reply.pieces).size();
    server.on(kPath, reply);
    auto at_cap = chat(client(size), endpoint(server));
    ASSERT_TRUE(at_cap.result) << at_cap.result.error().message();
    EXPECT_EQ(at_cap.result->text.size(), 2000u);

    // One byte below the body's size must fail, which makes the cap inclusive. The error names the
    // cap, size - 1, and not the size of the body.
    auto over = chat(client(size - 1), endpoint(server));
    ASSERT_FALSE(over.result);
    EXPECT_EQ(over.result.error(), ProviderError::network(net::NetError::too_large(size - 1)));
}

TEST(OpenAiStream, ErrorStatusesWithTheirBodies) {
    ModelServer server;
    auto c = client();
    auto e = endpoint(server);
    const auto in_two_minutes = std::chrono::system_clock::now() + 120s;
    // An HTTP date is written in GMT, hence gmtime and not the local time. It has whole seconds,
    // so a fraction of the two minutes may get lost.
    std::string http_date =
        fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(std::chrono::system_clock::to_time_t(in_two_minutes)));
    struct Case {
        int status;
        std::string body;
        test::Headers headers;
        ProviderError expected;
    };
    // The status decides in most rows, whatever the body is: the 503 comes with HTML and is still
    // a provider failure. The 400s differ by their text, where "was not found" means a missing
    // model and an empty array stays an unexpected status. A Retry-After that is neither a number
    // nor a date counts as absent and does not spoil the rate limit error.
    const std::vector<Case> cases = {
        {401, openai_error("Incorrect API key provided: sk-test-****2e.", "invalid_request_error", "invalid_api_key"),
         {}, ProviderError::key_refused(401)},
        {403, openai_error("Project does not have access", "insufficient_permissions", nullptr), {},
         ProviderError::key_refused(403)},
        {404, openai_error("The model `gpt-x` does not exist", "invalid_request_error", "model_not_found"), {},
         ProviderError::model_not_found()},
        {429, openai_error("Rate limit reached for requests", "requests", "rate_limit_exceeded"),
         {{"Retry-After", "30"}}, ProviderError::rate_limited(30s)},
        {429, openai_error("Slow down", "requests", nullptr), {{"Retry-After", "soon"}},
         ProviderError::rate_limited(std::nullopt)},
        {500, openai_error("The server had an error while processing your request.", "server_error", nullptr), {},
         ProviderError::provider_failed(500)},
        {503, "<html><body>Service Unavailable</body></html>", {}, ProviderError::provider_failed(503)},
        {400, openai_error("The model 'gpt-x' was not found", "invalid_request_error", nullptr), {},
         ProviderError::model_not_found()},
        {400, openai_error("Invalid 'messages': empty array.", "invalid_request_error", nullptr), {},
         ProviderError::unexpected_status(400)},
        {422, "{}", {}, ProviderError::unexpected_status(422)},
    };
    for (const auto& k : cases) {
        server.on(kPath, Reply::error(k.status, k.body, k.headers));
        auto run = chat(c, e);
        ASSERT_FALSE(run.result) << k.status;
        EXPECT_EQ(run.result.error(), k.expected) << k.status << ": " << run.result.error().message();
        // The body of an error reply must not reach the text callback, or it would show up as part
        // of an answer.
        EXPECT_TRUE(run.fragments.empty());
    }
    // Retry-After as an HTTP date: the delay to that moment.
    server.on(kPath, Reply::error(429, openai_error("Rate limit", "requests", nullptr), {{"Retry-After", http_date}}));
    auto run = chat(c, e);
    ASSERT_FALSE(run.result);
    ASSERT_EQ(run.result.error().kind, ProviderError::Kind::RateLimited);
    ASSERT_TRUE(run.result.error().retry_after);
    // The delay is counted from the moment of reading to a fixed date, so it shrinks while the
    // test runs. The lower bound leaves 20 seconds for a slow machine; 120 cannot be exceeded, as
    // the date was computed before.
    EXPECT_GT(*run.result.error().retry_after, 100s);
    EXPECT_LE(*run.result.error().retry_after, 120s);
    // A Retry-After with a byte outside visible ASCII counts as none.
    server.on(kPath, Reply::error(429, "{}", {{"Retry-After", "3\xc3\xa9"}}));
    // The header starts with a digit, so this also shows that it is not read as 3 seconds by
    // stopping at the first odd byte.
    EXPECT_EQ(chat(c, e).result.error(), ProviderError::rate_limited(std::nullopt));
}

// One reply, two meanings: the same 404 tells a tool request that the model lacks tool support,
// and a plain request that the model was not found.
TEST(OpenAiStream, ToolRefusalInAnErrorBodyOnlyForToolRequests) {
    ModelServer server;
    server.on(kPath, Reply::error(404, openai_error("No endpoints found that support tool use.", "not_found", nullptr)));
    auto c = client();
    auto e = endpoint(server);
    // Left empty on purpose: handing chat() its address is enough to make this a tool request.
    ToolInput tools;
    EXPECT_EQ(chat(c, e, kAsk, &tools).result.error(), ProviderError::not_sent("a model that does not support tools"));
    EXPECT_EQ(chat(c, e).result.error(), ProviderError::model_not_found());
}

TEST(OpenAiStream, HowTheAnswerEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> events;
        std::optional<std::string> error;  // the error's sentence, else a complete answer
        bool cut = false;
        std::string text = {};
    };
    // One byte more than 1 MiB, before the event framing adds a few more.
    const std::string big(1'048'577, 'a');
    // Either a finish reason or [DONE] completes an answer; with neither, the text received so far
    // does not save it. The first finish reason stands, so "stop" followed by "length" is not a
    // cut. Text may still come after the finish reason and is kept, but after [DONE] nothing is
    // read, not even an error. The event cut in the middle lacks the blank line that would end it,
    // which gets its own message.
    const std::vector<Case> cases = {
        {"length then the end without [DONE]", {sse(openai_text("a")), sse(openai_finish("length"))}, {}, true, "a"},
        {"neither finish nor [DONE]",
         {sse(openai_text("a")), sse(openai_text("b"))},
         "unreadable answer: the stream ended before the answer did"},
        {"stop then length", {sse(openai_finish("stop")), sse(openai_finish("length")), kDone}, {}, false},
        {"text after the finish reason", {sse(openai_finish("stop")), sse(openai_text("late")), kDone}, {}, false,
         "late"},
        {"[DONE] alone", {kDone}, {}, false},
        {"cut in the middle of an event",
         {sse(openai_text("a")), "data: {\"choices\":[]}\n"},
         "unreadable answer: an event stream cut in the middle of an event"},
        {"an event past 1 MiB", {sse(big)}, "unreadable answer: an unreadable event stream"},
        {"empty body", {}, "unreadable answer: the stream ended before the answer did"},
        {"not a chunk",
         {sse(openai_text("a")), sse("<html>")},
         "unreadable answer: a stream event that is not a chat completion chunk"},
        {"error event after text",
         {sse(openai_text("so far")), sse(R"({"error":{"message":"overloaded","code":503}})"), kDone},
         "the provider failed (HTTP 503)"},
        {"nothing read after [DONE]", {kDone, sse(R"({"error":"late"})")}, {}, false},
    };
    ModelServer server;
    auto c = client();
    auto e = endpoint(server);
    for (const auto& k : cases) {
        // The server and client stay the same for all cases; setting the reply again replaces the
        // one of the case before.
        server.on(kPath, Reply::stream(k.events, 4096));
        auto run = chat(c, e);
        if (k.error) {
            ASSERT_FALSE(run.result) << k.what;
            EXPECT_EQ(run.result.error().message(), *k.error) << k.what;
        } else {
            ASSERT_TRUE(run.result) << k.what << ": " << run.result.error().message();
            EXPECT_EQ(run.result->cut_by_length, k.cut) << k.what;
            EXPECT_EQ(run.result->text, k.text) << k.what;
        }
    }
    // Fragments handed on before a failure stay delivered.
    server.on(kPath, Reply::stream({sse(openai_text("a")), sse(openai_text("b"))}, 3));
    // Neither a finish reason nor [DONE] was sent, so the result is an error. The caller has both
    // fragments by then and must be ready to hold text from an answer that fails later.
    auto run = chat(c, e);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.fragments, (std::vector<std::string>{"a", "b"}));
}

TEST(OpenAiStream, ReasoningIsReportedBeforeTheTextOfItsChunk) {
    ModelServer server;
    server.on(kPath, Reply::stream({sse(openai_reasoning("hmm")),
                                    sse(R"({"choices":[{"delta":{"reasoning":"so","content":"Yes"}}]})"),
                                    sse(openai_finish("stop")), kDone}));
    auto c = client();
    auto run = chat(c, endpoint(server));
    ASSERT_TRUE(run.result);
    // The first activity comes from the chunk with reasoning alone. The second chunk has reasoning
    // and text together and gives the last two entries, in that order. The finish chunk adds
    // nothing.
    EXPECT_EQ(run.order, (std::vector<std::string>{"activity", "activity", "text"}));

    // The dispatch without activity reports gives the same answer.
    std::string seen;
    auto plain = session::stream_chat(c, endpoint(server), kAsk, {}, [&](std::string_view f) { seen += f; });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, "Yes");
    EXPECT_EQ(seen, "Yes");
}

TEST(OpenAiStream, CancellingAStalledAnswerHangsUpAtOnce) {
    ModelServer server;
    Reply reply = Reply::stream({sse(openai_text("Thinking about it")), sse(openai_finish("stop")), kDone});
    // Replaces the scripted pieces with the first event alone, so the finish reason and [DONE] are
    // not sent.
    reply.pieces = {sse(openai_text("Thinking about it"))};
    // Must stay well above the 5 seconds allowed for the hang-up below; otherwise the server's own
    // end of the reply could be mistaken for the cancel.
    reply.stall = 30s;
    server.on(kPath, reply);
    auto c = client();
    // Carries the fragment from the task to the test, which waits on the receiving side.
    auto fragments = make_channel<std::string>();
    // The client is copied into the task, but the server is held by reference and has to outlive
    // it. The server is declared first and therefore destroyed last. The task's own stop token
    // goes to stream_chat, which ties the request to the task.
    auto task = runtime::spawn([c, &server, tx = std::move(fragments.sender)](std::stop_token stop) {
        auto e = endpoint(server);
        return session::stream_chat(c, e, kAsk, stop, [&](std::string_view f) { tx.send(std::string(f)); });
    });
    ASSERT_TRUE(task);
    // Waits until the answer is under way, so the cancel meets a request that is stalled in its
    // body and not one still being set up.
    auto first = fragments.receiver.recv_timeout(5s);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first.value, "Thinking about it");
    { auto dropped = std::move(task.value()); }
    // The test asks for no stop itself: the end of the task's handle in the block above is the
    // cancel. The server must see the connection close long before its 30 second stall is over.
    EXPECT_TRUE(server.wait_hang_up(5s));
}

// The server is set to give a complete answer, so a request that slipped out would come back as a
// success and also be counted at the end.
TEST(OpenAiStream, CancelledTokenAndPreparationFailuresSendNothing) {
    ModelServer server;
    server.on(kPath, Reply::stream(story()));
    auto c = client();
    std::stop_source fired;
    // Fired before the call, so the token is already stopped when the request would begin.
    fired.request_stop();
    auto e = endpoint(server);
    EXPECT_EQ(session::stream_chat_with(c, e, kAsk, fired.get_token(), {}, {}).error(), ProviderError::cancelled());

    struct Case {
        const char* what;
        std::string_view id;
        std::optional<std::string> key;
        std::string base;
        std::string error;
    };
    // A blank key gives the same error as a missing one. A line break or a non-ASCII character
    // inside a key cannot be trimmed away and is refused, since a header cannot carry it. The
    // other rows fail on the URL's scheme and on a catalog entry that uses a different request
    // format.
    const std::vector<Case> cases = {
        {"blank key", "openai", "  \t ", server.url("/v1"), "no API key is configured"},
        {"no key", "groq", std::nullopt, server.url("/v1"), "no API key is configured"},
        {"line break in the key", "openai", "sk-a\nb", server.url("/v1"),
         "unreadable answer: an API key with characters a header cannot carry"},
        {"non-ASCII key", "openai", "sk-\xc3\xa9t\xc3\xa9", server.url("/v1"),
         "unreadable answer: an API key with characters a header cannot carry"},
        {"ftp base", "openai", kKey, "ftp://127.0.0.1/v1", "invalid URL: unsupported scheme ftp"},
        {"another wire", "anthropic", kKey, server.url("/v1"),
         "unreadable answer: a provider that does not speak OpenAI's chat completions"},
    };
    for (const auto& k : cases) {
        Endpoint ep{k.base, std::nullopt, *catalog::find(k.id)};
        if (k.key) ep.api_key.emplace(*k.key);
        // Calls send directly, so that the entry with the other format gets to this function's own
        // check without a choice made by the session functions.
        auto r = openai_compat::send(c, ep, kAsk, nullptr, {}, {}, {});
        ASSERT_FALSE(r) << k.what;
        EXPECT_EQ(r.error().message(), k.error) << k.what;
    }
    // These two bytes are not valid UTF-8, so the message cannot be written as JSON text.
    ChatRequest bad_text{"m", {{Role::User, "\xff\xfe", {}}}};
    EXPECT_EQ(session::stream_chat_with(c, e, bad_text, {}, {}, {}).error().message(),
              "unreadable answer: a request that cannot be written");
    // Counts connections and not requests, which would also show a connection opened and then
    // dropped. It covers the stopped token, the table and the unwritable text together.
    EXPECT_EQ(server.http().connections_accepted(), 0u);
}

TEST(OpenAiStream, KeyIsTrimmedAndOnlySentWhenTheEntryTakesOne) {
    ModelServer server;
    server.on(kPath, Reply::stream(story()));
    auto c = client();
    // White space around the key, such as a line break from pasting, is trimmed; just inside the
    // key is a line break an error.
    auto spaced = endpoint(server, "openai", "  " + kKey + "\n");
    ASSERT_TRUE(chat(c, spaced).result);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer " + kKey);

    // A custom server with a blank key, and a keyless local server given a key: no header.
    ASSERT_TRUE(chat(c, endpoint(server, "openai_compatible", "   ")).result);
    EXPECT_EQ(server.requests().back().header("authorization"), std::nullopt);
    ASSERT_TRUE(chat(c, endpoint(server, "lmstudio", kKey)).result);
    EXPECT_EQ(server.requests().back().header("authorization"), std::nullopt);
    EXPECT_TRUE(log_free_of(kKey));
}

TEST(OpenAiStream, ARedirectToAnotherOriginNeverCarriesTheKey) {
    // Two servers listen on two ports, and a different port is enough to make a different origin.
    ModelServer start, other;
    other.on(kPath, Reply::stream(story()));
    // A 307 keeps the method and the body, so the second server has to receive a POST again and
    // can answer it in full.
    start.on(kPath, Reply::error(307, "", {{"Location", other.url(kPath)}}));
    auto run = chat(client(), endpoint(start));
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.result->text, "Hello, world");
    // The first server did get the key in its header; this rules out that the check on the other
    // server passes because no key was sent at all.
    EXPECT_TRUE(start.key_only_in("authorization", kKey));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].method, "POST");
    // Looks through the whole of what arrived and not just the authorization header.
    EXPECT_TRUE(other.key_nowhere(kKey));
}

TEST(OpenAiStream, ServerThatIsNotRunning) {
    std::string closed;
    {
        // The server lives for this block alone; afterwards its address has nothing listening.
        ModelServer gone;
        closed = gone.url("/v1");
    }
    auto c = client();
    // LM Studio is a local server to be started by the user, so a refused connection becomes
    // ServerDown with a hint, not a general network error.
    Endpoint lm{closed, std::nullopt, *catalog::find("lmstudio")};
    auto down = chat(c, lm);
    ASSERT_FALSE(down.result);
    EXPECT_EQ(down.result.error().kind, ProviderError::Kind::ServerDown);
    // The message shows the address without its path: the last three characters, "/v1", are cut
    // off.
    EXPECT_EQ(down.result.error().message(),
              fmt::format("LM Studio does not respond at {}: start it or check its address in the settings",
                          closed.substr(0, closed.size() - 3)));

    // The same dead address under the custom entry gives a network error, because there is no
    // known program that the user could be told to start.
    Endpoint keyed{closed, std::nullopt, *catalog::find("openai_compatible")};
    keyed.api_key.emplace(kKey);
    auto net = chat(c, keyed);
    ASSERT_FALSE(net.result);
    EXPECT_EQ(net.result.error().kind, ProviderError::Kind::Network);
    EXPECT_EQ(net.result.error().net.kind, net::NetError::Kind::Network);
    // Just the start is compared, since the rest of the sentence may differ between systems.
    EXPECT_TRUE(net.result.error().message().starts_with("network error: ")) << net.result.error().message();
}

TEST(OpenAiStream, TheLongRequestTimeOutReplacesTheClients) {
    ModelServer server;
    server.on(kPath, Reply::stream(story(), 40, 60ms));  // well over the client's 200 ms in all
    // The client allows 200 ms in all, less than the reply takes. The chat request has to bring
    // its own, longer limit, or a slow answer would be cut off while it is still arriving.
    auto run = chat(client(16'777'216, 200ms), endpoint(server));
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.result->text, "Hello, world");
}

// One server plays both parts: it is the proxy for the distant host and the direct target on
// loopback. The form of each recorded request tells which part it played.
TEST(OpenAiStream, LoopbackIsDirectAndOtherHostsUseTheProxy) {
    ModelServer proxy;
    proxy.on(kPath, Reply::stream(story()));
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::setenv("no_proxy", "", 1);
    // Built after the proxy variables are set, so it sees them whether they are read here or at
    // the request. The no_proxy list is emptied so that an exception from the surrounding
    // environment cannot change the route.
    auto c = client();
    // Names under .invalid are reserved and do not resolve, so an answer can come just by way of
    // the proxy.
    Endpoint far{"http://models.example.invalid/v1", std::nullopt, *catalog::find("openai_compatible")};
    auto run = chat(c, far);
    ASSERT_TRUE(run.result) << run.result.error().message();
    // The proxy variable is still set here, so a direct request shows that loopback addresses are
    // exempt from it.
    Endpoint near{proxy.url("/v1"), std::nullopt, *catalog::find("openai_compatible")};
    ASSERT_TRUE(chat(c, near).result);
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // A client writes the full URL in the request line when it talks to a proxy, and just the path
    // when it talks to the server itself. The distant host was asked first, so it is request 0.
    EXPECT_TRUE(reqs[0].absolute_form);
    EXPECT_EQ(reqs[0].host(), "models.example.invalid");
    EXPECT_FALSE(reqs[1].absolute_form);
}

}  // namespace
}  // namespace cw::providers
