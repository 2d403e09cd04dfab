// Model lists and the connection test against the scripted model server.
#include "core/providers/models.h"

#include <gtest/gtest.h>

#include "core/providers/ollama.h"
#include "core/providers/probe.h"
#include "core/runtime.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/wait.h"

namespace cw::providers {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using probe::Probe;
using Names = std::vector<std::string>;

const std::string kKey = "sk-list-5e8d2b7a9c1f3e6d4b0a8c2e7f9d1b3a";

// The cap limits the size of an answer in bytes, by default 16 * 1024 * 1024, and total limits the
// time of a request. Tests lower one or the other to force a failure. A client that cannot be
// built throws, which fails the test with the reason.
net::HttpClient client(std::uint64_t cap = 16'777'216, std::chrono::milliseconds total = 10s) {
    auto c = net::HttpClient::with_redirect_policy({cap, 2s, total}, std::nullopt);
    if (!c) throw std::runtime_error(c.error().message());
    return c.value();
}

// Passing nullopt leaves the endpoint without a key, whereas a blank string is still stored as a
// key. The path must fit the provider, because the list address is built on top of it.
Endpoint endpoint(const ModelServer& s, std::string_view id, std::optional<std::string> key = kKey,
                  std::string_view path = "/v1") {
    Endpoint e{s.url(path), std::nullopt, *catalog::find(id)};
    if (key) e.api_key.emplace(*key);
    return e;
}

std::string query_value(const test::HttpRequest& r, std::string_view name) {
    std::string q = "&" + r.query + "&";
    auto at = q.find("&" + std::string(name) + "=");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 2;
    return q.substr(at, q.find('&', at) - at);
}

TEST(ModelList, OpenAiFormatIdsSortedWithoutDuplicates) {
    test::log_capture();
    ModelServer server;
    // " b " is trimmed and the second "a" is dropped. The empty id, the object without an id and
    // the number 5 are skipped without failing the list.
    server.on("/v1/models", Reply::json_body(json::parse(
                                R"({"data":[{"id":" b "},{"id":"a"},{"id":"a"},{"id":""},{"name":"c"},5]})")));
    auto c = client();
    auto e = endpoint(server, "openai");
    // The empty braces pass a default stop token, which can never ask for a stop.
    auto list = models::list_models(c, e, {});
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(*list, (Names{"a", "b"}));
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_TRUE(server.key_only_in("authorization", kKey));
    EXPECT_EQ(req.header("authorization"), "Bearer " + kKey);
    EXPECT_TRUE(log_free_of(kKey));
}

TEST(ModelList, AnthropicPagesFollowTheCursor) {
    ModelServer server;
    // Plays a server with pages: the cursor in the request picks the page. The first request has
    // none, and any cursor other than "claude-a" gets the last page.
    server.on("/v1/models", [](const test::HttpRequest& r) {
        std::string after = query_value(r, "after_id");
        if (after == "<none>")
            return Reply::json_body({{"data", {{{"id", "claude-b"}}, {{"id", "claude-a"}}}}, {"has_more", true},
                                     {"last_id", "claude-a"}});
        if (after == "claude-a")
            return Reply::json_body({{"data", {{{"id", "claude-c"}}}}, {"has_more", true}, {"last_id", "claude-c"}});
        return Reply::json_body({{"data", {{{"id", "claude-d"}}}}, {"has_more", "true"}, {"last_id", "claude-d"}});
    });
    auto c = client();
    auto list = models::list_models(c, endpoint(server, "anthropic"), {});
    ASSERT_TRUE(list) << list.error().message();
    // The first page lists b before a, so this order shows that names are sorted after collecting.
    EXPECT_EQ(*list, (Names{"claude-a", "claude-b", "claude-c", "claude-d"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);  // "has_more": "true" (a string) ends the paging
    EXPECT_EQ(query_value(reqs[0], "limit"), "1000");
    // The third request carries the last_id of the second page, not that of the first.
    EXPECT_EQ(query_value(reqs[2], "after_id"), "claude-c");
    EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
    EXPECT_TRUE(server.key_only_in("x-api-key", kKey));

    // An empty cursor ends after the first page.
    server.on("/v1/models", Reply::json_body({{"data", {{{"id", "x"}}}}, {"has_more", true}, {"last_id", ""}}));
    // Here has_more is true but the cursor is empty, and asking again with it could not move
    // forward. One request on top of the earlier three makes the four counted next.
    ASSERT_TRUE(models::list_models(c, endpoint(server, "anthropic"), {}));
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(ModelList, GeminiPagesKeepGenerateContentModels) {
    ModelServer server;
    // Of the first page only one model survives: the embedding model lacks generateContent, and "
    // models/ " has no name left once the spaces and the prefix are gone. The second page has no
    // nextPageToken, which ends the paging, and its name without the prefix is accepted as it is.
    server.on("/v1beta/models", [](const test::HttpRequest& r) {
        std::string token = query_value(r, "pageToken");
        json gen = {"generateContent", "countTokens"};
        if (token == "<none>")
            return Reply::json_body({{"models",
                                      {{{"name", "models/gemini-2.5-flash"}, {"supportedGenerationMethods", gen}},
                                       {{"name", "models/embedding-001"}, {"supportedGenerationMethods", {"embedContent"}}},
                                       {{"name", " models/ "}, {"supportedGenerationMethods", gen}}}},
                                     {"nextPageToken", "p 2&x"}});
        return Reply::json_body({{"models", {{{"name", "gemini-pro"}, {"supportedGenerationMethods", gen}}}}});
    });
    auto list = models::list_models(client(), endpoint(server, "gemini", kKey, "/v1beta"), {});
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(*list, (Names{"gemini-2.5-flash", "gemini-pro"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(query_value(reqs[0], "pageSize"), "1000");
    // The token "p 2&x" must be encoded on its way back. Sent raw, its "&" would end the value and
    // begin another parameter.
    EXPECT_EQ(query_value(reqs[1], "pageToken"), "p+2%26x");
    EXPECT_TRUE(server.key_only_in("x-goog-api-key", kKey));
}

TEST(ModelList, PagingStopsAfterTenRequestsAndAFailedPageDropsAll) {
    ModelServer server;
    int n = 0;
    // Each answer promises more and gives a fresh cursor, so nothing but the request limit can end
    // this loop.
    server.on("/v1/models", [&n](const test::HttpRequest&) {
        ++n;
        return Reply::json_body({{"data", {{{"id", "m" + std::to_string(n)}}}}, {"has_more", true},
                                 {"last_id", "m" + std::to_string(n)}});
    });
    auto c = client();
    auto list = models::list_models(c, endpoint(server, "anthropic"), {});
    // Reaching the limit is not an error: the ten names gathered so far, one per page, are
    // returned.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 10u);
    EXPECT_EQ(server.requests().size(), 10u);

    // The first page succeeds and the second fails. The result is the error alone, because a
    // shortened list would look like a complete one.
    server.on("/v1/models", [](const test::HttpRequest& r) {
        if (query_value(r, "after_id") == "<none>")
            return Reply::json_body({{"data", {{{"id", "a"}}}}, {"has_more", true}, {"last_id", "a"}});
        return Reply::error(500, R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})");
    });
    EXPECT_EQ(models::list_models(c, endpoint(server, "anthropic"), {}).error(), ProviderError::provider_failed(500));
}

TEST(ModelList, OllamaTagsWithoutKey) {
    ModelServer server;
    // The "model" member stands in only when "name" is missing. A name of the wrong type drops the
    // entry, so "ignored" must not appear, and an empty name is dropped too.
    server.on("/api/tags", Reply::json_body({{"models",
                                              {{{"name", "llama3.1:8b"}, {"size", 4920753328}},
                                               {{"model", "qwen2.5-vl:7b"}},
                                               {{"name", 5}, {"model", "ignored"}},
                                               {{"name", ""}}}}}));
    auto c = client();
    auto e = endpoint(server, "ollama", kKey, "/");
    auto list = models::list_models(c, e, {});
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(*list, (Names{"llama3.1:8b", "qwen2.5-vl:7b"}));
    // The endpoint does hold a key, but this provider needs none, so it must not be sent in any
    // place.
    EXPECT_TRUE(server.key_nowhere(kKey));
    EXPECT_EQ(server.requests().at(0).header("accept"), "application/json");

    // An empty list still proves the connection works, while an answer without the "models" member
    // in the next step is an error. The message also covers the plural for zero.
    server.on("/api/tags", Reply::json_body({{"models", json::array()}}));
    EXPECT_EQ(Probe::from_result(models::list_models(c, e, {})).message(), "connected: 0 models available");
    server.on("/api/tags", Reply::json_body({{"tags", json::array()}}));
    EXPECT_EQ(models::list_models(c, e, {}).error().message(), "unreadable answer: a model list without models");
    server.on("/api/tags", Reply::error(200, "<html>"));
    EXPECT_EQ(models::list_models(c, e, {}).error().message(), "unreadable answer: a model list that is not JSON");
}

TEST(ModelList, OllamaModelsAndTheirTimes) {
    // The offset of two hours is taken off, so 16:26:38 becomes 14:26:38 UTC, which is 1718029598
    // seconds after the epoch. The nine fraction digits are kept in full.
    auto m = ollama::read_model(json::parse(
        R"({"name":"llava:13b","size":8000000000,"modified_at":"2024-06-10T16:26:38.142873785+02:00"})"));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->modified_at);
    using namespace std::chrono;
    EXPECT_EQ(m->modified_at->time_since_epoch(), seconds(1718029598) + nanoseconds(142873785));
    EXPECT_EQ(m->size, 8000000000u);
    struct Case {
        const char* element;
        std::optional<std::string> name;
        std::uint64_t size;
        bool has_time;
    };
    // Only a missing name loses the model. A size that is negative, fractional or absent becomes
    // 0, and a time that cannot be read, is no text or names 30 February leaves the model without
    // a time. A null name counts as present, so "model" is not consulted.
    const Case cases[] = {
        {R"({"model":"a","size":-1,"modified_at":"2024-01-01T00:00:00Z"})", "a", 0, true},
        {R"({"name":"b","size":1.5,"modified_at":"yesterday"})", "b", 0, false},
        {R"({"name":"c","modified_at":"2024-02-30T00:00:00Z"})", "c", 0, false},
        {R"({"name":"d","modified_at":5})", "d", 0, false},
        {R"({"name":null,"model":"e"})", std::nullopt, 0, false},
        {R"("f")", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        auto got = ollama::read_model(json::parse(c.element));
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.element;
        if (!got) continue;
        EXPECT_EQ(got->name, *c.name);
        EXPECT_EQ(got->size, c.size) << c.element;
        EXPECT_EQ(got->modified_at.has_value(), c.has_time) << c.element;
    }
}

// A server's date beyond what a signed 64-bit nanosecond count holds is no date, not a wrapped one.
TEST(ModelList, OllamaTimesAtTheEdgesOfTheClock) {
    using namespace std::chrono;
    // The clock counts nanoseconds in a signed 64-bit number, so it reaches from 1677 to 2262, and
    // these are its two ends.
    constexpr auto kMin = nanoseconds::min().count(), kMax = nanoseconds::max().count();
    struct Case {
        const char* text;
        std::optional<std::int64_t> nanos;
    };
    // Offsets are applied before the range is judged: 01:47:16 at +02:00 is the last valid
    // instant, while -00:01 pushes the same wall time a minute past it. The low end is harder.
    // 00:12:43 is -9223372037 seconds, which no longer fits as nanoseconds, yet with the fraction
    // .145224192 added the sum is exactly kMin. Seconds and fraction therefore have to be combined
    // without overflowing in between. Before the epoch the fraction still counts forward: -1 s
    // plus 0.5 s gives -500000000.
    const Case cases[] = {
        {"2262-04-11T23:47:16.854775807Z", kMax},
        {"2262-04-12T01:47:16.854775807+02:00", kMax},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
        {"9999-12-31T23:59:59.999999999Z", std::nullopt},
        {"1677-09-21T00:12:43.145224192Z", kMin},
        {"1677-09-20T22:12:43.145224192-02:00", kMin},
        {"1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"1677-09-21T00:12:43Z", std::nullopt},
        {"1677-09-21T00:12:44Z", kMin + 854'775'808},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"1969-12-31T23:59:59.5Z", -500'000'000},
        {"1970-01-01T00:00:00Z", 0},
    };
    for (const auto& c : cases) {
        auto got = ollama::parse_rfc3339(c.text);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.nanos.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->time_since_epoch().count(), *c.nanos) << c.text;
        }
        // The same text inside a model entry: a date out of range costs the model its time but not
        // its place in the list.
        auto m = ollama::read_model(json{{"name", "m"}, {"modified_at", c.text}});
        ASSERT_TRUE(m);
        EXPECT_EQ(m->modified_at.has_value(), c.nanos.has_value()) << c.text;
    }
}

TEST(ConnectionTest, VerdictsOfListOutcomes) {
    using K = Probe::Kind;
    using R = Result<Names, ProviderError>;
    struct Case {
        R outcome;
        K kind;
        const char* sentence;
    };
    // Several errors share one verdict. A timeout, a bad address and a local server that is down
    // all read as no answer, and a rate limit does not mention its delay. Errors without a verdict
    // of their own become Failed, and only there is the error's own message appended.
    const Case cases[] = {
        {Names{"a"}, K::Connected, "connected: 1 model available"},
        {Names{"a", "b", "c"}, K::Connected, "connected: 3 models available"},
        {err(ProviderError::key_refused(403)), K::KeyRefused, "the API key was refused"},
        {err(ProviderError::no_key()), K::NoKey, "no API key is configured"},
        {err(ProviderError::rate_limited(5s)), K::RateLimited, "rate limited: try again in a moment"},
        {err(ProviderError::network(net::NetError::timeout())), K::NoAnswer, "the server does not respond"},
        {err(ProviderError::network(net::NetError::url("bad"))), K::NoAnswer, "the server does not respond"},
        {err(ProviderError::ollama_down("http://127.0.0.1:11434")), K::NoAnswer, "the server does not respond"},
        {err(ProviderError::server_down("LM Studio", "http://127.0.0.1:1234")), K::NoAnswer,
         "the server does not respond"},
        {err(ProviderError::cancelled()), K::Cancelled, "cancelled"},
        {err(ProviderError::network(net::NetError::too_large(9))), K::Failed,
         "the test failed: the answer is larger than 9 bytes"},
        {err(ProviderError::provider_failed(500)), K::Failed, "the test failed: the provider failed (HTTP 500)"},
        {err(ProviderError::unreadable("a model list that is not JSON")), K::Failed,
         "the test failed: unreadable answer: a model list that is not JSON"},
    };
    for (const auto& c : cases) {
        Probe p = Probe::from_result(c.outcome);
        EXPECT_EQ(p.kind, c.kind) << c.sentence;
        EXPECT_EQ(p.message(), c.sentence);
    }
}

TEST(ConnectionTest, AgainstTheServer) {
    ModelServer server;
    auto c = client();
    server.on("/v1/models", Reply::error(401, openai_error("Incorrect API key provided", "invalid_request_error",
                                                           "invalid_api_key")));
    EXPECT_EQ(Probe::from_result(models::list_models(c, endpoint(server, "openai"), {})).message(),
              "the API key was refused");
    server.on("/v1/models", Reply::error(500, openai_error("The server had an error", "server_error", nullptr)));
    // A failed probe keeps the original error next to the sentence, so a caller can still tell
    // which status caused it.
    auto failed = Probe::from_result(models::list_models(c, endpoint(server, "openai"), {}));
    EXPECT_EQ(failed.kind, Probe::Kind::Failed);
    EXPECT_EQ(failed.error, ProviderError::provider_failed(500));
    server.on("/v1/models", Reply::error(429, openai_error("Rate limit", "requests", nullptr), {{"retry-after", "99999"}}));
    auto limited = models::list_models(c, endpoint(server, "openai"), {});
    // The list reports the full 99999 seconds from the header, unlike the chat requests in the
    // Gemini tests, which stop at 3600.
    EXPECT_EQ(limited.error(), ProviderError::rate_limited(99999s));
    EXPECT_EQ(Probe::from_result(limited).message(), "rate limited: try again in a moment");

    // A blank key on an entry that needs one sends nothing.
    const auto before = server.requests().size();
    // A key of only spaces counts as none. The unchanged request count shows that the verdict was
    // reached before anything was sent.
    auto blank = probe::probe(endpoint(server, "groq", "   "), {});
    EXPECT_EQ(blank.message(), "no API key is configured");
    EXPECT_EQ(server.requests().size(), before);

    // A server that does not answer within the client's time.
    server.on("/v1/models", [](const test::HttpRequest&) {
        std::this_thread::sleep_for(3s);  // far past the client's 200 ms
        return Reply::json_body(openai_models({"late"}));
    });
    // The first argument repeats the default cap, since only the time is to be shortened.
    EXPECT_EQ(Probe::from_result(models::list_models(client(16'777'216, 200ms), endpoint(server, "openai"), {})).message(),
              "the server does not respond");

    // An answer past the client's cap.
    server.on("/v1/models", Reply::json_body(openai_models({std::string(300, 'm')})));
    EXPECT_EQ(models::list_models(client(200), endpoint(server, "openai"), {}).error(),
              ProviderError::network(net::NetError::too_large(200)));
}

TEST(ConnectionTest, CancellingWhileTheListIsOutstanding) {
    ModelServer server;
    Reply slow = Reply::json_body(openai_models({"a"}));
    slow.chunked = true;
    // An answer that starts and never completes, so the transfer is already reading a body when
    // the cancel arrives.
    slow.pieces = {R"({"data":[)"};
    slow.stall = 120s;  // past every wait below: only the cancel ends the transfer
    server.on("/v1/models", slow);
    auto c = client(16'777'216, 300s);
    std::stop_source stop;
    // The client is captured by copy and the rest by reference, so server and stop have to outlive
    // the task. Waiting for its result below ensures that.
    auto task = runtime::spawn([&, c] { return models::list_models(c, endpoint(server, "openai"), stop.get_token()); });
    ASSERT_TRUE(task);
    // Waits until the request has reached the server. A cancel before that would test the early
    // exit, which is covered separately at the end.
    ASSERT_TRUE(test::wait_until([&] { return !server.requests().empty(); }));
    stop.request_stop();
    auto got = task->wait_for(test::kPatience);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Probe::from_result(*got.value).message(), "cancelled");
    // Cancelling must also close the connection, not merely return early while the transfer goes
    // on in the background.
    EXPECT_TRUE(server.wait_hang_up(test::kPatience));

    // With a token that has already fired, the call has to return cancelled at once. The server
    // would still answer with the stalled reply.
    std::stop_source fired;
    fired.request_stop();
    EXPECT_EQ(models::list_models(c, endpoint(server, "openai"), fired.get_token()).error(), ProviderError::cancelled());
}

TEST(ModelList, AddressesAndOllamaDown) {
    // Trailing slashes on the base are removed, so the path does not end up with empty segments.
    EXPECT_EQ(*models::models_url("http://h:1/v1//", {}), "http://h:1/v1/models");
    // Names and values are both encoded: a space becomes "+", "&" and "=" are escaped, and "é" is
    // written as its two UTF-8 bytes. The parameters keep the order they were given in.
    EXPECT_EQ(*models::models_url("http://h:1/v1", {{"a b", "c&d=é"}, {"n", "1"}}),
              "http://h:1/v1/models?a+b=c%26d%3D%C3%A9&n=1");
    EXPECT_EQ(models::models_url("ftp://h/v1", {}).error().message(), "invalid URL: unsupported scheme ftp");

    std::string closed;
    {
        // The server lives only in this block. Its address is kept after it has shut down, which
        // gives a port where nobody answers.
        ModelServer gone;
        closed = gone.url("");
    }
    // The slashes are added on purpose: the error is expected to name the address without them.
    Endpoint e{closed + "//", std::nullopt, *catalog::find("ollama")};
    auto down = models::list_models(client(), e, {});
    EXPECT_EQ(down.error(), ProviderError::ollama_down(closed));
    EXPECT_EQ(Probe::from_result(down).message(), "the server does not respond");
    // The address itself is well formed, so the refusal can only come from the provider entry.
    Endpoint wrong{closed, std::nullopt, *catalog::find("openai")};
    EXPECT_EQ(ollama::api_url(wrong, "tags").error().message(),
              "unreadable answer: a provider that does not speak Ollama's native API");
}

}  // namespace
}  // namespace cw::providers
