// Whole turns from the send to the end: the real task on the shared runtime, the real key
// store, the real history writer and a chat-completions server on 127.0.0.1 that answers a
// table of cases; a stand-in ffmpeg where the machine's own cannot show the case.
#include <gtest/gtest.h>

#include "support/http_server.h"
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/ui/chat_view/rig.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/chat/tools_recipe.h"
#include "core/ffmpeg/hw.h"
#include "core/i18n.h"
#include "support/chat_case_server.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/model_server.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;
using cw::app::ui::message::Role;
using cw::test::ChatCaseServer;
using cw::test::HttpRequest;
using cw::test::HttpResponse;
using nlohmann::json;
using Line = std::pair<Role, std::string>;
using namespace std::chrono_literals;

// SetUp stores it under the "openai_compatible" entry, and the tests look for it after "Bearer "
// in the Authorization header. The "openai" entry gets no key, which is what the missing-key case
// relies on.
const std::string kKey = "sk-chat-run-5d2c9e";
// Compared as the whole text of a notice, so it must match the English catalogue word for word. It
// follows an answer the server ended with "length" as well as one the view cut at its own bound.
const std::string kCut = "The answer was cut: the model reached its length limit.";

// No session bus: the key store keeps its keys in its file.
class NoBus {
public:
    // The value is copied into a std::string before unsetenv, because the pointer getenv returns
    // need not stay valid afterwards. A variable that was not set is saved as nullopt, so that the
    // destructor can tell it from one that was set but empty.
    NoBus() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Puts back just the variables that had a value. One that was absent at the start is left
    // alone, since setting it to an empty string would not be the same state.
    ~NoBus() {
        for (const auto& [name, value] : saved_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Flattens the conversation to role and text pairs, so one comparison checks the number of
// messages, their order, their roles and their words. The texts are copies and stay valid when the
// view changes its messages.
std::vector<Line> lines(const ChatView& v) {
    std::vector<Line> out;
    for (const auto& m : v.messages) out.emplace_back(m.role, m.text);
    return out;
}

// The false turns exceptions off: a body that is not JSON gives a discarded value instead of a
// throw, and the checks on its contents then decide.
json body_of(const HttpRequest& r) { return json::parse(r.body, nullptr, false); }

// Bytes in malloc allocations now in use, as glibc counts them. It covers the whole process, so
// callers compare two readings with a wide margin rather than expect an exact figure.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The order of the fields matters. The directory comes first because the variables and paths point
// into it, and the bus variables are removed before the key store is built. Destruction runs
// backwards, so the view goes first, while the server, the keys and the directory are still there.
class ChatTurnRun : public ::testing::Test {
protected:
    cw::test::TempDir home{"cw-chat-run"};
    cw::test::EnvVar data{"XDG_DATA_HOME", (home / "data").string()};
    cw::test::EnvVar runtime_dir{"XDG_RUNTIME_DIR", home.path().string()};
    NoBus bus;
    // Shared because each target holds the same store. A key deleted through this pointer is
    // therefore gone for a target that was set earlier, without setting it again.
    std::shared_ptr<cw::secrets::SecretStore> keys = std::make_shared<cw::secrets::SecretStore>(home / "keys.v2.dat");
    std::unique_ptr<ChatCaseServer> server;
    const fs::path video = home / "talk.mp4";
    const fs::path folder = home / "history";
    // The callback copies this pointer rather than a reference to the fixture, so a late call
    // still has a counter to raise. It is atomic because the wake-ups can come from the task's
    // thread while the test reads it.
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    ChatView view{std::nullopt, std::nullopt};

    // The language is pinned first because the tests compare whole English sentences. The video is
    // a few plain bytes: these turns need its path, and the one test that needs a length supplies
    // the facts itself.
    void SetUp() override {
        cw::i18n::CURRENT = cw::i18n::ENGLISH;
        ASSERT_TRUE(keys->set("openai_compatible", cw::secrets::ApiKey(kKey)));
        cw::test::write_bytes(video, "not really a video");
        new_writer();
        view.loaded_video = video;
        view.shown_video = video;
    }
    // Opens the same folder again and hands the view a fresh store and writer, with a notification
    // that does nothing. It serves both SetUp and written(), which needs a working writer in place
    // before the next turn. A failed spawn is recorded as a fatal failure, but that leaves this
    // helper alone, not the test that called it.
    void new_writer() {
        cw::chat::history_store::HistoryStore store(folder);
        auto writer = cw::chat::history_writer::HistoryWriter::spawn_notifying(store, [] {});
        ASSERT_TRUE(writer);
        view.set_history(std::move(store), std::move(*writer));
    }

    // Each call replaces the server, so requests() counts from zero for the new cases. The target
    // must be set again with it, because the new server has its own address. The default provider
    // is the entry SetUp stored a key for.
    void serve(std::vector<ChatCaseServer::Case> cases, std::string_view provider = "openai_compatible") {
        server = std::make_unique<ChatCaseServer>(std::move(cases));
        chat_view::Target t;
        t.spec = cw::providers::catalog::find(provider);
        t.model = "test-model";
        t.endpoint = server->base_url();
        t.keys = keys;
        view.target = t;
    }
    chat_view::Repaint repaint() {
        return [n = repaints] { ++*n; };
    }
    // Sends and runs frames until the turn ended.
    void run(const std::string& question) {
        // The turn must exist as soon as the send returns, otherwise the wait below would be over
        // at once and prove nothing. It is the frames that take the finished turn away, so waiting
        // without drawing them would never end it.
        ASSERT_TRUE(view.send_with(repaint(), question, true));
        ASSERT_TRUE(view.turn);
        ASSERT_TRUE(rig::frames_until(view, video, [&] { return !view.turn; }));
    }
    // The video's history file once the writer has run its queue (a new writer follows).
    std::vector<cw::chat::history_store::StoredMessage> written() {
        // The history is written behind the view's back, so the file can be read only after the
        // queue has run, here within ten seconds at most. Anything the writer had to report counts
        // as a failure of the test, and the load goes through a new store so that it reflects the
        // disk and not the view.
        view.history->writer->flush(std::chrono::steady_clock::now() + 10s);
        for (const auto& n : view.history->writer->take_notices()) ADD_FAILURE() << n.text_key();
        new_writer();
        return cw::chat::history_store::HistoryStore(folder).load(video);
    }
};

// The cases share one view, one key store and one history folder, with a reset between them. Both
// stored cases use the same video and each expects a file of exactly two messages, so the second
// conversation must not be appended to the first.
TEST_F(ChatTurnRun, OutcomesOfTheServersAnswers) {
    struct Case {
        const char* name;
        ChatCaseServer::Script script;
        std::string_view provider;
        std::vector<Line> after;  // after the user's message
        // Zero for the missing key: that turn has to end before anything reaches the network,
        // which the error line alone would not show.
        std::size_t requests;
        // Whether the answer counts as one: it is then handed on in last_answer and written to the
        // history. An answer cut at the length limit still counts, a blank one does not.
        bool stored;
    };
    const Case cases[] = {
        {"a plain answer", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"Hello", " there,", " friend."}); },
         "openai_compatible", {{Role::Assistant, "Hello there, friend."}}, 1, true},
        {"a refused key",
         [](const HttpRequest&, std::size_t) {
             return ChatCaseServer::status(401, cw::test::model::openai_error("bad key", "invalid_request_error", "invalid_api_key"));
         },
         "openai_compatible",
         {{Role::Error, "The AI could not answer: The API key was refused (HTTP 401). Check it in the settings, then try again."}},
         1, false},
        {"no key stored for a provider that needs one", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"unused"}); },
         "openai", {{Role::Error, "No API key configured for OpenAI. Please open Settings and enter your API key."}}, 0,
         false},
        {"a blank answer", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"  ", "\n"}); },
         "openai_compatible", {{Role::Error, "The AI gave an empty answer. Try again or rephrase."}}, 1, false},
        {"cut at the length limit",
         [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"A long", " answer"}, "length"); },
         "openai_compatible", {{Role::Assistant, "A long answer"}, {Role::Notice, kCut}}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset_conversation();
        *repaints = 0;
        serve({{"What is in it?", c.script}}, c.provider);
        run("What is in it?");
        // The user's message opens the expected list in each case, failed ones included, because
        // the question stays on screen even when it is not stored.
        std::vector<Line> expected{{Role::User, "What is in it?"}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(lines(view), expected);
        EXPECT_EQ(server->requests().size(), c.requests);
        EXPECT_GE(repaints->load(), 1) << "the task's end wakes the window";
        EXPECT_EQ(view.last_answer.text.has_value(), c.stored);
        // The failed cases stop here. The one without a key has no request at all, so reading the
        // first request further down would throw.
        if (!c.stored) {
            EXPECT_TRUE(view.stored_shown.empty());
            continue;
        }
        // Two means the question and the answer. In the length case the view shows three messages,
        // but the notice is not part of the stored conversation.
        EXPECT_EQ(view.stored_shown.size(), 2u);
        EXPECT_TRUE(view.last_answer.parsed) << "a tool-calling turn hands its parsed actions on";
        EXPECT_EQ(view.last_answer.video, video);
        const auto file = written();
        ASSERT_EQ(file.size(), 2u);
        EXPECT_EQ(file[0].text, "What is in it?");
        EXPECT_EQ(file[1].text, view.messages[1].text);
        const auto sent = server->requests().at(0);
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey);
        const json body = body_of(sent);
        EXPECT_TRUE(body.contains("tools"));
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][0]["content"], view.session->system_prompt());
        // The lowest count comes from the cut answer: two pieces, "A long" and " answer", plus the
        // wake at the task's end make three. The plain answer has three pieces and so reaches at
        // least four.
        EXPECT_GE(repaints->load(), 3) << "one per streamed piece";
        // Only the length case lists two messages after the question. Its view holds question,
        // answer and notice at 0 to 2, so the word sent by Continue lands at index 3.
        if (c.after.size() == 2) {
            // Continue sends the fixed word as a new request.
            EXPECT_TRUE(view.messages.back().offers_continue);
            serve({{"continue", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"And the end."}); }}});
            run("continue");
            EXPECT_EQ(view.messages[3].text, "continue");
            EXPECT_EQ(view.messages.back().text, "And the end.");
        }
    }
}

// A server that is down, or an address that does not resolve: the line names the address tried
// and what to do, in our words.
TEST_F(ChatTurnRun, AServerThatIsNotThereIsNamedWithTheWayOut) {
    // Kept for the whole test, since its port number goes into both the address asked and the line
    // expected.
    cw::test::ClosedPort closed;
    struct Case {
        const char* name;
        std::string base;
        std::string line;
    };
    const Case cases[] = {
        {"down", closed.url("/v1"),
         "The AI could not answer: The connection to 127.0.0.1:" + std::to_string(closed.port) +
             " was refused: the server may not be running. Start it or check the address, then try again."},
        {"no such host", "https://llm.no-such-host.invalid/v1",
         "The AI could not answer: No internet connection: the address llm.no-such-host.invalid could not be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset_conversation();
        // The cases ask the same question, so a value left from the one before would satisfy the
        // last check even if this turn had given nothing back.
        view.unanswered.reset();
        serve({{"What is in it?", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"unused"}); }}});
        // serve() has just pointed the target at a running server; this replaces the address and
        // keeps the model and the key store. That server's answer, "unused", is never the one
        // expected.
        view.target->endpoint = c.base;
        run("What is in it?");
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().role, Role::Error);
        EXPECT_TRUE(view.messages.back().text.starts_with(c.line)) << view.messages.back().text;
        EXPECT_EQ(view.messages.back().text.find("Couldn't"), std::string::npos) << "the library's words go to the log";
        EXPECT_EQ(view.unanswered, "What is in it?");
    }
}

// The custom entry's turn goes where the settings' address says, with the stored key; a key
// that would cross the network in plain http is not sent at all (the environment's proxy, one of
// our servers, sees nothing), while the same address without a key is asked.
TEST_F(ChatTurnRun, TheCustomServerAtTheStoredAddress) {
    auto answers = [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"Served", " here."}); };
    // Built directly instead of through serve(), which would set the target itself. Here the
    // address has to come out of the settings, so from_settings() makes the target and the test
    // adds only the key store.
    server = std::make_unique<ChatCaseServer>(std::vector<ChatCaseServer::Case>{{"Where?", answers}});
    cw::settings::Settings s;
    s.active_provider = "openai_compatible";
    s.provider_models["openai_compatible"] = "test-model";
    s.custom_base_url = server->base_url();
    auto target = chat_view::Target::from_settings(s);
    target.keys = keys;
    view.target = target;
    run("Where?");
    EXPECT_EQ(lines(view), (std::vector<Line>{{Role::User, "Where?"}, {Role::Assistant, "Served here."}}));
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer " + kKey);

    ChatCaseServer proxy({{"Far?", answers}});
    // Set after the first run, so that request went straight to the local server. The second
    // variable is replaced too, so that exceptions set on the machine cannot lead a request around
    // the proxy.
    cw::test::EnvVar via("http_proxy", proxy.base_url());
    cw::test::EnvVar no_proxy("no_proxy", "");
    // Names under .invalid are reserved and never resolve, so an answer to this address can only
    // have come through the proxy.
    s.custom_base_url = "http://models.clipwright-test.invalid:8000/v1";
    target = chat_view::Target::from_settings(s);
    target.keys = keys;
    view.reset_conversation();
    view.target = target;
    run("Far?");
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[1].role, Role::Error);
    EXPECT_TRUE(view.messages[1].text.starts_with(
        "The AI could not answer: The API key was not sent to models.clipwright-test.invalid:8000: over plain http"))
        << view.messages[1].text;
    EXPECT_NE(view.messages[1].text.find("Use an https:// address"), std::string::npos) << view.messages[1].text;
    EXPECT_TRUE(proxy.requests().empty());

    // The one change between the two runs is the missing key: address, proxy and question stay the
    // same. The answer that now arrives shows that the key was what held the first request back,
    // not the plain http address by itself.
    ASSERT_TRUE(keys->delete_("openai_compatible"));
    view.reset_conversation();
    run("Far?");
    EXPECT_EQ(view.messages.back().text, "Served here.");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("Authorization"), std::nullopt);
    // A client asking an http proxy puts the full address in the request line, so the real host
    // and path can be read from the target. The search leaves the scheme in front of them open.
    EXPECT_NE(proxy.requests()[0].target.find("models.clipwright-test.invalid:8000/v1/chat/completions"),
              std::string::npos);
}

// The custom server down at the address the settings give: the line names that address and the
// way out, never the entry's default.
TEST_F(ChatTurnRun, TheCustomServerDownIsNamedAtItsOwnAddress) {
    cw::test::ClosedPort closed;
    cw::settings::Settings s;
    s.active_provider = "openai_compatible";
    s.provider_models["openai_compatible"] = "test-model";
    // The address comes from the settings alone; nothing sets the endpoint afterwards, unlike the
    // test that overwrites it. An error line naming another address would mean that
    // from_settings() had lost this one.
    s.custom_base_url = closed.url("/v1");
    auto target = chat_view::Target::from_settings(s);
    target.keys = keys;
    view.target = target;
    run("Anyone there?");
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().role, Role::Error);
    EXPECT_TRUE(view.messages.back().text.starts_with("The AI could not answer: The connection to 127.0.0.1:" +
                                                      std::to_string(closed.port) + " was refused:"))
        << view.messages.back().text;
    EXPECT_NE(view.messages.back().text.find("Start it or check the address"), std::string::npos);
    EXPECT_EQ(view.messages.back().text.find("127.0.0.1:8000"), std::string::npos) << "the default was not asked";
}

// A turn that ends before an answer keeps nothing in the history: its question waits for the
// composer, the line says what happened in our words, and a rate limit says when the user
// may send again (nothing sends again by itself).
TEST_F(ChatTurnRun, AFailedTurnGivesItsQuestionBackAndSaysWhenToSendAgain) {
    // One event with text and nothing that ends the answer. It is declared before the table
    // because two of the scripts hold it by reference and run while the turns are under way.
    const std::string cut_body = cw::test::model::sse(cw::test::model::openai_text("Half an ans"));
    struct Case {
        const char* name;
        ChatCaseServer::Script script;
        std::string line;  // the error line starts with it
        // Empty means the case makes no check on a partial reply, not that none may be shown.
        // After a reset, bytes that arrived but were not yet read can be lost, so that case
        // promises nothing about "Half an ans".
        std::string kept;  // the reply that stays shown
    };
    const Case cases[] = {
        {"a rate limit with Retry-After",
         [](const HttpRequest&, std::size_t) {
             HttpResponse r = ChatCaseServer::status(429, cw::test::model::openai_error("slow down", "rate_limit", "x"));
             r.headers.push_back({"Retry-After", "5"});
             return r;
         },
         "The AI could not answer: rate limited (HTTP 429). You may send again in 5 s, at ", ""},
        // A long wait (capped at an hour) is said in hours and minutes, not in seconds.
        {"a rate limit with a long Retry-After",
         [](const HttpRequest&, std::size_t) {
             HttpResponse r = ChatCaseServer::status(429, cw::test::model::openai_error("slow down", "rate_limit", "x"));
             // 99999 seconds are more than 27 hours. The cap brings them down to 3600, which the
             // line words as "1 h"; the case above, with 5, stays in seconds.
             r.headers.push_back({"Retry-After", "99999"});
             return r;
         },
         "The AI could not answer: rate limited (HTTP 429). You may send again in 1 h, at ", ""},
        {"a server failure",
         [](const HttpRequest&, std::size_t) { return ChatCaseServer::status(500, "{}"); },
         "The AI could not answer: The provider failed to answer (HTTP 500). Try again later.", ""},
        {"a stream cut mid-way",
         [&](const HttpRequest&, std::size_t) {
             HttpResponse r;
             r.headers.push_back({"Content-Type", "text/event-stream"});
             r.body = cut_body;
             // The header promises 4096 bytes more than the body has, and the connection then
             // closes. The client can tell that the answer broke off, where a matching length
             // would look like a complete transfer.
             r.content_length = cut_body.size() + 4096;
             r.close = true;
             return r;
         },
         "The AI could not answer: The connection to 127.0.0.1:", "Half an ans"},
        {"a connection reset mid-stream",
         [&](const HttpRequest&, std::size_t) {
             HttpResponse r = HttpResponse::reset_after(cut_body);
             r.headers.push_back({"Content-Type", "text/event-stream"});
             return r;
         },
         "The AI could not answer: The connection to 127.0.0.1:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset_conversation();
        view.unanswered.reset();
        serve({{"What is in it?", c.script}});
        run("What is in it?");
        EXPECT_EQ(view.messages.back().text.find("Recv failure"), std::string::npos) << "the library's words go to the log";
        EXPECT_EQ(view.messages.back().text.find("transfer closed"), std::string::npos);
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().role, Role::Error);
        EXPECT_TRUE(view.messages.back().text.starts_with(c.line)) << view.messages.back().text;
        if (!c.kept.empty()) {
            ASSERT_GE(view.messages.size(), 3u);
            EXPECT_EQ(view.messages[1].role, Role::Assistant);
            EXPECT_EQ(view.messages[1].text, c.kept) << "the partial text stays shown";
        }
        EXPECT_EQ(view.unanswered, "What is in it?");
        EXPECT_TRUE(view.stored_shown.empty());
        // Holds for the rate limits as well: the wait is told to the user and starts no timer that
        // sends. A second request here would mean that a failed turn had repeated itself.
        EXPECT_EQ(server->requests().size(), 1u) << "no retry by itself";
    }
}

TEST_F(ChatTurnRun, AServerThatRefusesToolsGetsPlainTurnsFromThenOn) {
    auto& logs = cw::test::fresh_log_capture();
    serve({{"first", [](const HttpRequest&, std::size_t round) {
                // The round counts the requests to this case. Round 0 gets the refusal, and the
                // same turn must then ask again without tools to reach round 1, all within one
                // run().
                return round == 0 ? ChatCaseServer::refuses_tools() : ChatCaseServer::answer({"Plain answer."});
            }},
           {"second", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"Again plain."}); }}});
    run("first");
    EXPECT_EQ(view.messages.back().text, "Plain answer.");
    EXPECT_FALSE(view.last_answer.parsed) << "no Parsed from a turn that ran without tools";
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget,
                         "chat: openai_compatible refused tools for this model: its ```json blocks are read instead"));
    // The refusal is remembered for the pair of provider and model, so it says nothing about
    // another model of the same provider.
    EXPECT_TRUE(view.tool_memory->refused("openai_compatible", "test-model"));
    run("second");
    EXPECT_EQ(view.messages.back().text, "Again plain.");
    EXPECT_FALSE(view.last_answer.parsed);
    const auto sent = server->requests();
    // Three requests for two questions: the refused one with tools, its repeat without them, and
    // the second question. The history still gets four messages, as the refused request leaves no
    // trace there.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(body_of(sent[0]).contains("tools"));
    EXPECT_FALSE(body_of(sent[1]).contains("tools"));
    EXPECT_FALSE(body_of(sent[2]).contains("tools")) << "the next turn is plain from the start";
    EXPECT_EQ(written().size(), 4u);
}

TEST_F(ChatTurnRun, ANeverEndingStreamIsCutAtItsBoundAndEndsAsCut) {
    const std::string piece(100, 'x');
    for (const bool tools : {true, false}) {
        SCOPED_TRACE(tools ? "a tool-calling turn" : "a plain turn");
        auto& logs = cw::test::fresh_log_capture();
        view.reset_conversation();
        // A fresh memory for each pass keeps them independent. The plain pass then records a
        // refusal by hand, so its turn starts without tools and needs no server that refuses them.
        view.tool_memory = std::make_shared<cw::chat::tools::ToolMemory>();
        if (!tools) view.tool_memory->remember_refusal("openai_compatible", "test-model");
        serve({{"Talk forever", [piece](const HttpRequest&, std::size_t) { return ChatCaseServer::endless(piece); }}});
        const std::size_t heap_before = heap_in_use();
        run("Talk forever");
        ASSERT_EQ(view.messages.size(), 3u);
        const std::string& reply = view.messages[1].text;
        EXPECT_LE(reply.size(), chat_view::kMaxAnswerBytes);
        // With the 256 KiB that the log line names, the bound is 262144 bytes and the reply must
        // be longer than 262044. That accepts both 2621 whole pieces, 262100 bytes, and a last
        // piece cut to fit, but not an answer dropped much earlier.
        EXPECT_GT(reply.size(), chat_view::kMaxAnswerBytes - piece.size());
        EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
        EXPECT_EQ(view.messages[2].text, kCut);
        EXPECT_TRUE(view.messages[2].offers_continue);
        EXPECT_TRUE(server->wait_hang_up(10s)) << "the stream was stopped";
        EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget,
                             "chat: the answer reached 256 KiB: its stream is cut and it ends as cut"));
        // The text so far is the answer, in the session and in the history file.
        const auto history = view.session->history();
        // The question and the shortened answer. The notice is for the screen only, so a later
        // request carries the text so far without it.
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[1].content, reply);
        ASSERT_TRUE(view.last_answer.text);
        const auto file = written();
        ASSERT_EQ(file.size(), 2u);
        EXPECT_EQ(file[1].text, reply);
        // What the turn left behind is the bounded answer, not the stream.
        EXPECT_LT(heap_in_use(), heap_before + 8 * chat_view::kMaxAnswerBytes);
    }
}

TEST_F(ChatTurnRun, StopDuringTheEncoderProbeEndsTheTurnBeforeAnyRequest) {
    auto& logs = cw::test::fresh_log_capture();
    cw::test::TempDir tools("cw-chat-probe");
    // The script finds its own directory from $0, so its two marker files appear beside it, where
    // the test looks for "probing" and writes "release".
    const fs::path ffmpeg = tools / "ffmpeg";
    // Lists one hardware encoder; its test encode notes that it began and waits to be let go.
    cw::test::write_script(ffmpeg,
                           "dir=\"$(dirname \"$0\")\"\n"
                           "case \"$*\" in\n"
                           "  *-encoders*) printf 'Encoders:\\n V..... = Video\\n ------\\n V....D h264_nvenc  NVENC\\n' ;;\n"
                           "  *'-c:v h264_nvenc'*) : > \"$dir/probing\"\n"
                           "    while [ ! -e \"$dir/release\" ]; do sleep 0.02; done; exit 1 ;;\n"
                           "esac\n"
                           "exit 0\n");
    view.ffmpeg_path = ffmpeg;
    serve({{"Make it smaller", [](const HttpRequest&, std::size_t) { return ChatCaseServer::answer({"Never asked."}); }}});
    ASSERT_TRUE(view.send_with(repaint(), "Make it smaller", true));
    // Waiting for the marker makes sure that Stop falls inside the probe. Stopped sooner, the turn
    // might end before the probe began and the test would pass without showing its case.
    ASSERT_TRUE(rig::frames_until(view, video, [&] { return fs::exists(tools / "probing"); }));
    view.stop_turn();
    EXPECT_TRUE(view.turn) << "Stop never removes the turn by itself";
    // The script loops until this file exists, then exits with 1 as an encoder that does not work.
    // Without it the probe would hang and the turn could not end.
    cw::test::write_bytes(tools / "release", "");
    ASSERT_TRUE(rig::frames_until(view, video, [&] { return !view.turn; }));
    EXPECT_EQ(lines(view), (std::vector<Line>{{Role::User, "Make it smaller"}, {Role::Notice, "Stopped by user."}}));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(logs.count_containing("chat: answer received"), 0u);
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget, "chat: turn stopped"));
    EXPECT_FALSE(view.session->is_streaming());
}

TEST_F(ChatTurnRun, TheRecipeToolAnswersFromTheInstalledFfmpeg) {
    const fs::path ffmpeg = cw::test::ffmpeg_path();
    view.ffmpeg_path = ffmpeg;
    serve({{"Even out the loudness", [](const HttpRequest&, std::size_t round) {
                if (round == 0) return ChatCaseServer::calls("Let me read the recipe.", {{"recipe", {{"id", "audio.loudnorm"}}}});
                return ChatCaseServer::answer({"Use one loudnorm pass."});
            }}});
    run("Even out the loudness");
    // The text sent along with the tool call and the text after it form one reply, joined by a
    // blank line; the first part is not replaced by the second.
    EXPECT_EQ(view.messages.back().text, "Let me read the recipe.\n\nUse one loudnorm pass.");
    const auto sent = server->requests();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(view.catalog_cache->slot);
    const auto& catalog = *view.catalog_cache->slot->second;
    EXPECT_TRUE(catalog.has_filter("loudnorm"));
    // The expected text is built from the catalogue the turn itself left in the cache and from the
    // same encoder list. The test therefore holds for whichever ffmpeg is installed, where a fixed
    // text would fit one build only.
    const std::string expected =
        cw::chat::tools::recipe_text("audio.loudnorm", catalog, cw::ffmpeg::hw::cached_hw_encoders(ffmpeg, catalog));
    std::optional<std::string> reply;
    const json second = body_of(sent[1]);
    for (const auto& m : second["messages"])
        if (m.value("role", "") == "tool") reply = m.value("content", "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, expected);
    // rfind with position 0 asks whether the text starts with "error:". The comparison above would
    // also pass if both sides were the same error message, and this check rules that out.
    EXPECT_NE(reply->rfind("error:", 0), 0u) << *reply;
    // The prompt offered the two reading tools and named the catalogue's own.
    bool offers_recipe = false;
    const json first = body_of(sent[0]);
    for (const auto& t : first["tools"]) offers_recipe = offers_recipe || t["function"]["name"] == "recipe";
    EXPECT_TRUE(offers_recipe);
}

// The tool replies of a repair that the model mends within its turn: the gate refuses the
// first command, the model sends a second that it is told was accepted, and the card made for
// the repair holds that second one. The video's probed length reaches the turn's own check.
TEST_F(ChatTurnRun, TheTurnsChecksAreTheCardsAndARepairsCardHoldsTheAcceptedCommand) {
    view.ffmpeg_path = cw::test::ffmpeg_path();
    auto facts = std::make_shared<chat_view::VideoFacts>();
    facts->path = video;
    facts->metadata.path = video;
    facts->metadata.duration = {20, 0};
    view.set_video_facts(facts);
    auto failed = std::make_unique<rig::StandInCard>();
    failed->video = video;
    // Taken before the card is moved into the view. The move hands over ownership but not the
    // object, so the pointer stays good for as long as the view keeps the card.
    auto* failed_card = failed.get();
    view.cards.push_back({std::move(failed), 0});
    view.retries.push_back(chat_view::Retry{"Fix the cut", 0, 2, 3});
    // Three commands for three outcomes: the first breaks the rule on overwriting, the second
    // starts at 60 s in a video of 20 s, and the third, from 2 s for 5 s, lies inside it. Only the
    // third may become a card.
    const json refused{{"arguments", "-y -ss 2 -t 5 -c copy"}, {"output", "first.mp4"}};
    const json past_end{{"arguments", "-ss 60 -to 120 -c copy"}, {"output", "late.mp4"}};
    const json mended{{"arguments", "-ss 2 -t 5 -c copy"}, {"output", "fixed.mp4"}};
    serve({{"Fix the cut", [&](const HttpRequest&, std::size_t round) {
                if (round == 0) return ChatCaseServer::calls("", {{"ffmpeg", refused}, {"ffmpeg", past_end}});
                if (round == 1) return ChatCaseServer::calls("", {{"ffmpeg", mended}});
                return ChatCaseServer::answer({"Press Run on the new card."});
            }}});
    // The question comes from the waiting retry, not from the composer, so run() does not fit and
    // its steps are repeated here.
    view.send_waiting_repair(repaint());
    ASSERT_TRUE(view.turn);
    ASSERT_TRUE(rig::frames_until(view, video, [&] { return !view.turn; }));
    const auto sent = server->requests();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> replies;
    // Each request carries the conversation so far, so the last one holds the replies to both
    // earlier rounds in order: two rejections from round 0, then the acceptance from round 1.
    const json third = body_of(sent[2]);
    for (const auto& m : third["messages"])
        if (m.value("role", "") == "tool") replies.push_back(m.value("content", ""));
    EXPECT_EQ(replies,
              (std::vector<std::string>{
                  "rejected: overwriting is not allowed: -y is refused, ffmpeg runs with -n",
                  "rejected: the command starts at 00:01:00.000, at or after the end of the video, which lasts "
                  "00:00:20.000: the output would hold nothing; start the cut before the end",
                  "accepted: shown to the user as a card; it runs only when the user clicks Run"}));
    // The failed card is told of one repair although three commands were sent. The output name
    // resolves to the video's folder, and the two cards are the failed one and the one made for
    // the accepted command.
    ASSERT_EQ(failed_card->repairs.size(), 1u);
    EXPECT_EQ(std::get<0>(failed_card->repairs[0]), home / "fixed.mp4");
    EXPECT_EQ(view.cards.size(), 2u);
}

TEST_F(ChatTurnRun, AnOllamaServerIsAskedWithoutToolsAndARepairIsLoggedAsARetry) {
    auto& logs = cw::test::fresh_log_capture();
    using namespace cw::test::model;
    ModelServer ollama;
    // The native answer is a row of JSON lines. The last has no text and only marks the end, so
    // the reply is made of the first two.
    ollama.on("/api/chat", Reply::lines({ollama_chat("Native"), ollama_chat(" answer."), ollama_chat("", true, "stop")}));
    chat_view::Target t;
    t.spec = cw::providers::catalog::find("ollama");
    t.model = "llama3.1";
    t.address = ollama.url();
    t.keys = keys;
    view.target = t;
    view.start_turn(repaint(), "fix the command", {}, chat_view::Retry{"fix the command", 0, 1, 3});
    ASSERT_TRUE(view.turn);
    EXPECT_TRUE(view.turn_retry);
    // "fix the command" has 15 characters. The line is checked before any frame runs, so it has to
    // be written when the turn starts and not when it ends.
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget, "chat: ffmpeg retry sent to Ollama (15 chars, 0 image(s))"));
    ASSERT_TRUE(rig::frames_until(view, video, [&] { return !view.turn; }));
    EXPECT_EQ(view.messages.back().text, "Native answer.");
    EXPECT_FALSE(view.turn_retry);
    // One request shows that the server was not first tried with tools and then asked again, as
    // happens with a server that refuses them.
    ASSERT_EQ(ollama.requests().size(), 1u);
    EXPECT_FALSE(body_of(ollama.requests()[0]).contains("tools"));
    EXPECT_FALSE(view.last_answer.text) << "a repair's answer is not dispatched";
}

}  // namespace
