/*
 * Drives ChatSession through whole turns and checks what it sends and what it keeps. begin()
 * stores the question and returns a Turn with the request, an id and a stop token; finish()
 * consumes that Turn and either stores the answer or takes the question back, as dropping the Turn
 * also does. One turn can be open at a time, so a test has to finish or drop its Turn before the
 * next begin() can succeed. The request may leave out old messages to fit the budget while the
 * history keeps them. send_reply() runs the same cycle over HTTP, here against a test server.
 */
#include "core/chat/session.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/model_server.h"
#include "support/wait.h"

namespace cw::chat::session {
namespace {

using providers::Role;
using namespace std::chrono_literals;

// A text whose estimate is exactly n.
std::string sized(std::size_t n) { return std::string(n * 4, 'a'); }

// The bytes are no real picture; the tests look at how many there are and at their fixed estimate.
ImageData picture() { return ImageData::make("image/png", "png"); }

// A conversation of user/assistant pairs made through real turns.
void converse(ChatSession& s, const std::vector<std::size_t>& sizes) {
    // Takes the sizes two by two as question and answer; an odd last size would be ignored.
    for (std::size_t i = 0; i + 1 < sizes.size(); i += 2) {
        auto t = s.begin("m", sized(sizes[i]), {});
        // A failing ASSERT leaves this helper but not the test that called it, which would go on
        // with a shorter history.
        ASSERT_TRUE(t);
        ASSERT_TRUE(std::move(*t).finish(sized(sizes[i + 1])));
    }
}

// Lists the estimates of the messages in the order they are sent, a system prompt included.
std::vector<std::size_t> sent_sizes(const ChatRequest& r) {
    std::vector<std::size_t> out;
    for (const auto& m : r.messages) out.push_back(estimate(m));
    return out;
}

TEST(SessionEstimate, CharactersAndPictures) {
    EXPECT_EQ(estimate(""), 0u);
    EXPECT_EQ(estimate("abcd"), 1u);
    // Four characters make one unit and a remainder rounds up, so five give 2. Characters are
    // counted, not bytes: five "é" are ten bytes, which would give 3. A picture adds 1000.
    EXPECT_EQ(estimate("abcde"), 2u);
    EXPECT_EQ(estimate("é"), 1u);
    EXPECT_EQ(estimate("éééé" "é"), 2u);
    EXPECT_EQ(estimate(ChatMessage{Role::User, "", {picture(), picture()}}), 2000u);
}

TEST(SessionBudget, LeavesOutOldPairsUntilTheRequestFits) {
    struct Case {
        std::vector<std::size_t> earlier;  // sizes of the stored messages, in pairs
        std::size_t next;
        std::size_t budget;
        std::vector<std::size_t> sent;
    };
    // In the first row 20000 + 5000 + 20000 + 5000 + 100 is 50100; without the oldest pair it is
    // 25100, which fits 32000. In the last row 51 is one over the budget, so a whole pair goes and
    // 31 remain. Dropping by pairs keeps a question at the front of the request.
    const Case cases[] = {
        {{20000, 5000, 20000, 5000}, 100, 32000, {20000, 5000, 100}},
        {{20000, 5000}, 100, 20000, {100}},                 // three messages: only the new one
        {{}, 40000, 32000, {40000}},                         // alone over the budget, still sent whole
        {{20000, 20000}, 20000, 32000, {20000}},
        {{10, 10, 10, 10}, 10, 50, {10, 10, 10, 10, 10}},    // exactly at the budget
        {{10, 10, 10, 10}, 11, 50, {10, 10, 11}},
    };
    for (const auto& c : cases) {
        ChatSession s(c.budget);
        converse(s, c.earlier);
        auto t = s.begin("m", sized(c.next), {});
        ASSERT_TRUE(t);
        EXPECT_EQ(sent_sizes(t->request), c.sent) << c.budget;
        // The extra one is the new question, which begin() has already stored.
        EXPECT_EQ(s.history().size(), c.earlier.size() + 1);  // left out, not removed
    }
}

TEST(SessionBudget, TheSystemPromptComesFirstAndCounts) {
    ChatSession s(100);
    // The pair and the next question make 90 of 100, so at first everything is sent.
    converse(s, {30, 30});
    {
        // This turn is dropped at the end of the block, which takes its question back and lets the
        // next begin() succeed.
        auto t = s.begin("model-a", sized(30), {});
        ASSERT_EQ(t->request.messages.size(), 3u);  // an empty prompt adds nothing
        EXPECT_EQ(t->request.model, "model-a");
    }
    // With the prompt the sum is 20 + 90 = 110, over the budget of 100. The old pair gives way and
    // the prompt stays, leaving 20 + 30.
    s.lock().system_prompt = sized(20);
    auto t = s.begin("m", sized(30), {});
    ASSERT_EQ(t->request.messages.size(), 2u);
    EXPECT_EQ(t->request.messages[0].role, Role::System);
    EXPECT_EQ(t->request.messages[0].content, sized(20));
}

TEST(SessionTurns, BusyStaleAndDroppedTurns) {
    ChatSession s;
    auto first = s.begin("m", "one", {});
    ASSERT_TRUE(first);
    EXPECT_TRUE(s.is_streaming());
    auto second = s.begin("m", "two", {picture()});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "an answer is already streaming");
    // The refused call must not have stored "two".
    EXPECT_EQ(s.history().size(), 1u);

    // end() acts only when the id is that of the open turn, so a wrong id leaves it streaming.
    s.end(first->id + 1, "stale");
    EXPECT_TRUE(s.is_streaming());
    // Read before the move below, after which the handle must not be used.
    const std::uint64_t old_id = first->id;
    { Turn dropped = std::move(*first); }  // ends without an answer
    EXPECT_FALSE(s.is_streaming());
    // A dropped turn takes its question out again, so no question is left without an answer.
    EXPECT_TRUE(s.history().empty());

    auto third = s.begin("m", "three", {});
    EXPECT_EQ(third->id, old_id + 1);  // the busy refusal took no number
    // The late call names the earlier turn, so it must not close the third one or store its text.
    s.end(old_id, "late answer of the old turn");
    EXPECT_TRUE(s.is_streaming());
    // Blanks matter only for deciding whether an answer is empty; a stored answer is not trimmed.
    ASSERT_TRUE(std::move(*third).finish(std::string(" kept as given ")));
    EXPECT_EQ(s.history().back().content, " kept as given ");
    // Dropping the finished handle changes nothing.
    EXPECT_EQ(s.history().size(), 2u);
}

TEST(SessionTurns, AnswersThatAreNotStored) {
    ChatSession s;
    converse(s, {1, 1});
    auto blank = s.begin("m", "q", {picture()});
    // An answer made of blanks counts as empty: it becomes an error, and the question with its
    // picture leaves the history.
    EXPECT_EQ(std::move(*blank).finish(std::string("  \n")).error().message(), "the model gave an empty answer");
    auto failed = s.begin("m", "q", {});
    EXPECT_EQ(std::move(*failed).finish(err(ProviderError::model_not_found())).error().message(), "model not found");
    // What remains is the pair from converse(); neither failed question was kept.
    EXPECT_EQ(s.history().size(), 2u);
    EXPECT_FALSE(s.is_streaming());
}

TEST(SessionTurns, PicturesBecomeMentionsOnceAnswered) {
    ChatSession s;
    auto t = s.begin("m", "look", {picture(), picture()});
    // The pictures go out with the request of their own turn. Once it is answered the history
    // holds one text mention for each, so later requests don't send the bytes again.
    EXPECT_EQ(t->request.messages.back().images.size(), 2u);
    ASSERT_TRUE(std::move(*t).finish(std::string("a cat")));
    EXPECT_EQ(s.history()[0], (ChatMessage{Role::User, "look\n[image jointe] [image jointe]", {}}));
    auto bare = s.begin("m", "", {picture()});
    ASSERT_TRUE(std::move(*bare).finish(std::string("ok")));
    // Without a text there is no newline before the mention.
    EXPECT_EQ(s.history()[2].content, "[image jointe]");
}

TEST(SessionTurns, KeepsTheLastTwoHundredMessages) {
    ChatSession s;
    // 200 sizes give 100 pairs, which fill the history exactly to its limit.
    std::vector<std::size_t> sizes(200, 1);
    converse(s, sizes);
    ASSERT_EQ(s.history().size(), 200u);
    auto t = s.begin("m", "201st", {});
    ASSERT_TRUE(std::move(*t).finish(std::string("202nd")));
    // 202 stored: the two oldest go, and the conversation still starts with a user message.
    auto h = s.history();
    EXPECT_EQ(h.size(), 200u);
    EXPECT_EQ(h.front().role, Role::User);

    // After the 201st message the first would be an assistant answer: it goes too.
    ChatSession odd;
    std::vector<ChatMessage> m;
    for (int i = 0; i < 99; ++i) {
        m.push_back({Role::User, "u", {}});
        m.push_back({Role::Assistant, "a", {}});
    }
    // The extra question goes in after the first pair, so the roles begin user, assistant, user,
    // user. One more turn makes 201 messages; cutting the oldest leaves an assistant answer in
    // front, which goes as well, and 199 remain.
    m.insert(m.begin() + 2, {Role::User, "twice", {}});  // 199 messages
    ASSERT_TRUE(odd.restore(m));
    ASSERT_EQ(odd.history().size(), 199u);
    auto more = odd.begin("m", "q", {});
    ASSERT_TRUE(std::move(*more).finish(std::string("a")));
    EXPECT_EQ(odd.history().size(), 199u);
    EXPECT_EQ(odd.history().front().role, Role::User);
}

TEST(SessionRestore, StoredConversationsAreCleaned) {
    ChatSession s;
    // An answer before the first question, a system message and a last question without an answer
    // are left out, and the picture becomes a mention.
    EXPECT_TRUE(s.restore({{Role::Assistant, "a", {}},
                           {Role::System, "s", {}},
                           {Role::User, "u", {picture()}},
                           {Role::Assistant, "b", {}},
                           {Role::User, "dangling", {}}}));
    EXPECT_EQ(s.history(), (std::vector<ChatMessage>{{Role::User, "u\n[image jointe]", {}}, {Role::Assistant, "b", {}}}));
    // Nothing usable remains, yet the call succeeds and replaces the former history with an empty
    // one.
    EXPECT_TRUE(s.restore({{Role::Assistant, "only", {}}}));
    EXPECT_TRUE(s.history().empty());

    ASSERT_TRUE(s.restore({{Role::User, "u", {}}, {Role::Assistant, "b", {}}}));
    auto t = s.begin("m", "q", {});
    // While a turn is open restore() refuses and changes nothing: the pair and the open question
    // make 3.
    EXPECT_FALSE(s.restore({}));
    EXPECT_EQ(s.history().size(), 3u);
}

// Run once under ThreadSanitizer: the window cancels while the turn's task finishes.
TEST(SessionTurns, CancelRacingFinish) {
    ChatSession s;
    for (int round = 0; round < 200; ++round) {
        auto t = s.begin("m", "q", {});
        ASSERT_TRUE(t);
        // Taken out first, because finish() consumes the turn that holds the stop source.
        std::stop_token token = t->token.get_token();
        // Holds the thread back until this one is about to finish, so that the two calls overlap
        // as closely as possible.
        std::atomic<bool> go{false};
        std::thread window([&] {
            while (!go.load()) std::this_thread::yield();
            s.cancel();
            (void)s.is_streaming();
            (void)s.history();
        });
        go = true;
        // Either outcome is allowed, depending on who comes first, so the result is not checked.
        // What must hold is the state afterwards.
        auto r = std::move(*t).finish(token.stop_requested() ? Result<std::string, ProviderError>(err(ProviderError::cancelled()))
                                                             : Result<std::string, ProviderError>(std::string("a")));
        // The thread uses locals of this round by reference, so it has to end before they do.
        window.join();
        EXPECT_FALSE(s.is_streaming());
        s.cancel();  // no turn: nothing happens
    }
    // Whatever each race gave, a round adds a whole pair or nothing. The count therefore stays
    // even and the roles alternate.
    const auto h = s.history();
    EXPECT_EQ(h.size() % 2, 0u);
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].role, i % 2 ? Role::Assistant : Role::User);
}

TEST(SessionReply, StreamsAToolLessTurn) {
    using namespace cw::test::model;
    ModelServer server;
    server.on("/v1/chat/completions", Reply::stream({sse(openai_text("Hel")), sse(openai_text("lo")), sse(openai_finish("stop")), kDone}, 5));
    auto client = net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value();
    providers::Endpoint e{server.url("/v1"), secret_text::ApiKey("key-session-test-1234"), *providers::catalog::find("openai")};
    ChatSession s;
    s.set_system_prompt("You edit videos.");
    std::string seen;
    // The callback receives the fragments as they arrive, and the result is the same text joined.
    auto r = s.send_reply(client, e, "gpt", "hi", {picture()}, [&](std::string_view f) { seen += f; });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Hello");
    EXPECT_EQ(seen, "Hello");
    EXPECT_EQ(s.history(), (std::vector<ChatMessage>{{Role::User, "hi\n[image jointe]", {}}, {Role::Assistant, "Hello", {}}}));
    // Looks at what really went over the wire: the system prompt is the first message.
    const auto body = nlohmann::json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["messages"][0]["content"], "You edit videos.");

    // Cancelled from the window while the answer stalls: the question leaves the conversation.
    ModelServer stalled;
    Reply slow = Reply::stream({sse(openai_text("par")), sse(openai_text("tial"))}, 0, 0ms);
    slow.stall = 120s;  // only the cancel ends it
    stalled.on("/v1/chat/completions", slow);
    providers::Endpoint e2{stalled.url("/v1"), secret_text::ApiKey("key-session-test-1234"), *providers::catalog::find("openai")};
    // Atomic because the callback sets it while the window thread polls it.
    std::atomic<bool> streaming{false};
    std::thread window([&] {
        // Waits for the first fragment, so the cancel falls in the middle of an answer and not
        // before the request.
        test::wait_until([&] { return streaming.load(); }, test::kPatience, std::chrono::milliseconds(1));
        s.cancel();
    });
    auto cancelled = s.send_reply(client, e2, "gpt", "again", {}, [&](std::string_view) { streaming = true; });
    window.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "cancelled");
    // Only the pair of the first reply is left; the partial answer is thrown away with its
    // question.
    EXPECT_EQ(s.history().size(), 2u);
    EXPECT_FALSE(s.is_streaming());

    // Held open so that send_reply() finds the session busy; it reports the same error as begin().
    auto t = s.begin("m", "busy", {});
    EXPECT_EQ(s.send_reply(client, e, "gpt", "no", {}, {}).error().message(), "an answer is already streaming");
}

}  // namespace
}  // namespace cw::chat::session
