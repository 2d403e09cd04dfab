/*
 * Checks the Ollama provider in two layers: first the functions that validate a model name, build
 * a chat body and read one line of a stream, then the chat and pull calls against a scripted
 * ModelServer. The line readers hand text and progress to callbacks and return whether the stream
 * has reached its end; the server tests show how these results combine into an answer or a
 * ProviderError. A reply must be set for a path before the call that needs it, and a later one for
 * the same path takes its place. The server also records the requests, so a test can check what
 * was sent or that nothing was.
 */
#include "core/providers/ollama.h"

#include <gtest/gtest.h>

#include "support/model_server.h"

namespace cw::providers::ollama {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;

// Spaces and line breaks around a name are trimmed before the check. Dots, colons, hyphens and a
// slash are fine inside a name, but an empty segment, or one that is just "." or "..", is refused,
// since it could lead to another path on the server.
TEST(OllamaNames, OnlyNamesThatKeepTheServersPath) {
    EXPECT_EQ(*validate_model_name("  llama3.1 \n"), "llama3.1");
    EXPECT_EQ(*validate_model_name("library/qwen2.5-vl:7b"), "library/qwen2.5-vl:7b");
    // The limit is inclusive: 256 characters pass here, and 257 are refused in the list below.
    EXPECT_EQ(*validate_model_name(std::string(256, 'a')), std::string(256, 'a'));
    for (std::string bad : {std::string("a/../b"), std::string("/llama"), std::string("llama/"), std::string("a//b"),
                            std::string("./llama"), std::string("a/./b"), std::string("llama 3"), std::string(""),
                            std::string(257, 'a'), std::string("ll\xc3\xa4ma"), std::string("a?b"), std::string("a%2f")})
        EXPECT_EQ(validate_model_name(bad).error(),
                  ProviderError::not_sent("a model name that could change the server's path"))
            << bad;
}

// The empty system message must stay in the list, and the "images" key appears just on the message
// that has pictures. The images are bare base64 without a data URL: the four bytes "png!" become
// "cG5nIQ==", and the three bytes "jpg" become "anBn" with no padding. Comparing parsed JSON
// leaves key order free but fixes the order of messages and images.
TEST(OllamaBody, EveryMessageKeptWithImagesInBase64) {
    std::vector<ChatMessage> messages = {{Role::System, "", {}},
                                         {Role::User, "two pictures",
                                          {ImageData::make("image/png", "png!"), ImageData::make("image/jpeg", "jpg")}},
                                         {Role::Assistant, "seen", {}}};
    EXPECT_EQ(chat_body("llava:13b", messages), json::parse(R"({"model":"llava:13b","stream":true,"messages":[
        {"role":"system","content":""},
        {"role":"user","content":"two pictures","images":["cG5nIQ==","anBn"]},
        {"role":"assistant","content":"seen"}]})"));
}

TEST(OllamaLines, ChatLinesAndErrors) {
    struct Case {
        json line;
        ChatLine outcome;
        std::string answer;
        std::vector<std::string> calls;
    };
    // The stream ends on a boolean true in "done"; the string "true" does not end it. A length
    // reason turns the end into DoneCut, and a missing reason is a plain Done. Empty content makes
    // no callback, a null "error" is no error, and a line with both thinking and content reports
    // the activity first.
    const Case cases[] = {
        {ollama_chat("Hi"), ChatLine::GoOn, "Hi", {"text:Hi"}},
        {ollama_chat("end", true, "length"), ChatLine::DoneCut, "end", {"text:end"}},
        {ollama_chat("", true, "stop"), ChatLine::Done, "", {}},
        {ollama_chat("", true), ChatLine::Done, "", {}},
        {json{{"done", "true"}}, ChatLine::GoOn, "", {}},
        {ollama_thinking("plan"), ChatLine::GoOn, "", {"activity"}},
        {json{{"message", {{"thinking", "t"}, {"content", "c"}}}}, ChatLine::GoOn, "c", {"activity", "text:c"}},
        {json::array(), ChatLine::GoOn, "", {}},
        {json{{"error", nullptr}, {"done", true}}, ChatLine::Done, "", {}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so the text and the calls compared below come from this one line.
        std::string answer;
        std::vector<std::string> calls;
        auto r = read_chat_line(
            c.line, answer, [&](std::string_view f) { calls.push_back("text:" + std::string(f)); },
            [&] { calls.emplace_back("activity"); });
        ASSERT_TRUE(r) << c.line.dump();
        EXPECT_EQ(*r, c.outcome) << c.line.dump();
        EXPECT_EQ(answer, c.answer) << c.line.dump();
        EXPECT_EQ(calls, c.calls) << c.line.dump();
    }
    // The error value may be a plain string or an object with a "message". Wording such as "not
    // found" or "does not exist" is matched without regard to case; the other two inputs, one with
    // a number as its message, come out as a failure with status 500.
    EXPECT_EQ(stream_error("model 'x' Not Found, try pulling it first"), ProviderError::model_not_found());
    EXPECT_EQ(stream_error(json{{"message", "the model does not exist"}}), ProviderError::model_not_found());
    EXPECT_EQ(stream_error(json{{"message", 5}}), ProviderError::provider_failed(500));
    EXPECT_EQ(stream_error("out of memory"), ProviderError::provider_failed(500));
}

TEST(OllamaLines, PullLines) {
    std::vector<PullProgress> seen;
    auto note = [&](const PullProgress& p) { seen.push_back(p); };
    EXPECT_EQ(*read_pull_line(ollama_pull("pulling manifest"), note), false);
    EXPECT_EQ(*read_pull_line(ollama_pull("pulling 8eeb52dfb3bb", 1024, 4096), note), false);
    // Numbers that cannot be byte counts do not fail the line: it is still reported, and the
    // fractional total arrives as absent (seen[2] below).
    EXPECT_EQ(*read_pull_line(json{{"status", "x"}, {"completed", -1}, {"total", 1.5}}, note), false);
    EXPECT_EQ(*read_pull_line(json{{"digest", "no status"}}, note), false);
    EXPECT_EQ(*read_pull_line(ollama_pull("success"), note), true);
    // Five lines were read, but the one without a status is not reported, which leaves four. The
    // success line is among them, so a listener sees the end too.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].completed, std::nullopt);
    EXPECT_EQ(seen[1].completed, 1024u);
    EXPECT_EQ(seen[1].total, 4096u);
    EXPECT_EQ(seen[2].total, std::nullopt);
    EXPECT_EQ(read_pull_line(json{{"error", "pull model manifest: file does not exist"}}, note).error(),
              ProviderError::model_not_found());
}

// --- against the scripted server ---

net::HttpClient client() { return net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value(); }

// The base address ends in extra slashes, so the tests with this endpoint also show that they are
// dropped: the server is scripted for "/api/chat" and would not see that path otherwise.
Endpoint endpoint(const ModelServer& s) { return Endpoint{s.url("//"), std::nullopt, *catalog::find("ollama")}; }

// The spaces around the model name are deliberate; the first stream test checks that the body
// carries the trimmed name.
const ChatRequest kAsk{" llama3.1 ", {{Role::User, "where is the cut?", {}}}};

TEST(OllamaStream, ChatLinesAcrossPieces) {
    ModelServer server;
    // The lines arrive in small pieces, so the reader has to join them again before parsing. The
    // error line after the final "done" line must stay unread, or the call would fail instead of
    // returning the answer.
    server.on("/api/chat", Reply::lines({ollama_thinking("hmm"), ollama_chat("Cut "), ollama_chat("at 1:12."),
                                         ollama_chat("", true, "stop"), json{{"error", "never read"}}},
                                        6, 1ms));
    std::vector<std::string> order;
    auto c = client();
    auto r = stream_chat_with(c, endpoint(server), kAsk, {}, [&](std::string_view f) { order.emplace_back(f); },
                              [&] { order.emplace_back("activity"); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->text, "Cut at 1:12.");
    // Both callbacks write to one list, which fixes their order relative to each other. The last
    // line has empty text and so adds no entry.
    EXPECT_EQ(order, (std::vector<std::string>{"activity", "Cut ", "at 1:12."}));
    auto req = server.requests().at(0);
    EXPECT_EQ(req.path, "/api/chat");
    EXPECT_EQ(req.header("accept"), "application/x-ndjson");
    EXPECT_EQ(req.header("authorization"), std::nullopt);
    EXPECT_EQ(json::parse(req.body)["model"], "llama3.1");
}

TEST(OllamaStream, HowTheAnswerEnds) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> error;
        bool cut = false;
    };
    // A "done" line is what makes an answer complete: text without one is an error, even though
    // "a" has already arrived. The final line counts without its line break, and blank lines
    // between others are skipped.
    const std::vector<Case> cases = {
        {"last line done without a line break", ndjson(ollama_chat("a")) + ollama_chat("b", true, "length").dump(), {},
         true},
        {"no done line", ndjson(ollama_chat("a")), "unreadable answer: the stream ended before the answer did"},
        {"a line that is not JSON", ndjson(ollama_chat("a")) + "<html>\n",
         "unreadable answer: an unreadable NDJSON stream"},
        {"an error line", ndjson(ollama_chat("a")) + ndjson(json{{"error", "model \"x\" not found"}}),
         "model not found"},
        {"blank lines between", ndjson(ollama_chat("a")) + "\n\n" + ndjson(ollama_chat("", true)), {}},
        {"empty body", "", "unreadable answer: the stream ended before the answer did"},
    };
    ModelServer server;
    auto c = client();
    for (const auto& k : cases) {
        Reply reply = Reply::lines({});
        // The raw body goes straight into the pieces, because a case may hold a missing line break
        // or text that is not JSON, which a list of JSON values cannot express.
        reply.pieces = pieces_of(k.body, 8);
        server.on("/api/chat", reply);
        auto r = stream_chat_with(c, endpoint(server), kAsk, {}, {}, {});
        if (k.error) {
            ASSERT_FALSE(r) << k.what;
            EXPECT_EQ(r.error().message(), *k.error) << k.what;
        } else {
            ASSERT_TRUE(r) << k.what << ": " << r.error().message();
            EXPECT_EQ(r->cut_by_length, k.cut) << k.what;
        }
    }
}

TEST(OllamaStream, RefusalsDownServerAndErrorStatuses) {
    ModelServer server;
    auto c = client();
    ChatRequest bad_name{"../admin", {{Role::User, "x", {}}}};
    EXPECT_EQ(stream_chat_with(c, endpoint(server), bad_name, {}, {}, {}).error().message(),
              "request not sent: a model name that could change the server's path");
    // Zero recorded requests shows that the name was refused before anything went out, not by an
    // answer of the server.
    EXPECT_EQ(server.requests().size(), 0u);

    server.on("/api/chat", Reply::error(404, R"({"error":"model \"llama3.1\" not found, try pulling it first"})"));
    EXPECT_EQ(stream_chat_with(c, endpoint(server), kAsk, {}, {}, {}).error(), ProviderError::model_not_found());
    server.on("/api/chat", Reply::error(500, R"({"error":"llama runner process has terminated"})"));
    EXPECT_EQ(stream_chat_with(c, endpoint(server), kAsk, {}, {}, {}).error(), ProviderError::provider_failed(500));

    std::string closed;
    {
        // The inner block ends the server's life but keeps its address, which gives a URL where
        // nothing listens any more.
        ModelServer gone;
        closed = gone.url("");
    }
    Endpoint down{closed, std::nullopt, *catalog::find("ollama")};
    auto r = stream_chat_with(c, down, kAsk, {}, {}, {});
    // The error carries the base address, so that the message can tell the user where the server
    // was expected.
    EXPECT_EQ(r.error(), ProviderError::ollama_down(closed));
    EXPECT_EQ(r.error().message(),
              "Ollama does not respond at " + closed + ": start it or check its address in the settings");
}

TEST(OllamaPull, ReachesSuccessOrEndsWithoutIt) {
    ModelServer server;
    // Reading stops at "success", so the error line after it must not turn the finished pull into
    // a failure.
    server.on("/api/pull", Reply::lines({ollama_pull("pulling manifest"), ollama_pull("pulling 8eeb52df", 512, 2048),
                                         ollama_pull("pulling 8eeb52df", 2048, 2048), ollama_pull("verifying sha256 digest"),
                                         ollama_pull("success"), json{{"error", "not read"}}},
                                        10, 1ms));
    auto c = client();
    std::vector<std::string> statuses;
    auto note = [&](const PullProgress& p) { statuses.push_back(p.status); };
    ASSERT_TRUE(pull(c, endpoint(server), "llama3.1", note, {}));
    // Two of the five statuses have the same text and differ in their byte counts; both are
    // reported, since repeated lines are how progress shows.
    EXPECT_EQ(statuses.size(), 5u);
    auto req = server.requests().at(0);
    EXPECT_EQ(json::parse(req.body), json::parse(R"({"model":"llama3.1","stream":true})"));
    EXPECT_EQ(req.header("accept"), "application/x-ndjson");
    EXPECT_EQ(req.header("content-type"), "application/json");

    // A stream that simply ends is not a finished download: without the success line the pull is
    // an error, though each line before was readable.
    server.on("/api/pull", Reply::lines({ollama_pull("pulling manifest"), ollama_pull("pulling 8eeb52df", 512, 2048)}));
    EXPECT_EQ(pull(c, endpoint(server), "llama3.1", note, {}).error().message(),
              "unreadable answer: the download's stream ended before its success");
    server.on("/api/pull", Reply::lines({ollama_pull("pulling manifest"), json{{"error", "pull model manifest: file does not exist"}}}));
    EXPECT_EQ(pull(c, endpoint(server), "nope", note, {}).error(), ProviderError::model_not_found());
    // The server is still set to answer with the missing model error, so NotSent can come just
    // from the check of the name.
    EXPECT_EQ(pull(c, endpoint(server), "a b", note, {}).error().kind, ProviderError::Kind::NotSent);
}

}  // namespace
}  // namespace cw::providers::ollama
