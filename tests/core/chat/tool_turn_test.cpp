// Tool-calling turns and their rounds against the scripted model server.
#include "core/chat/tool_turn.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/gate_catalog.h"
#include "support/model_server.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::chat::tools {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using providers::Endpoint;
using providers::ProviderError;
using session::SessionError;
namespace catalog = providers::catalog;

constexpr const char* kPath = "/v1/chat/completions";
// The wording alone does not make a refusal: with status 404 this body counts as one, with status
// 500 it is an ordinary provider failure. Tests below cover both.
const std::string kRefusal = R"({"error":{"message":"This model does not support tools"}})";

net::HttpClient client() { return net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value(); }

// The id has to be one the catalogue knows, because the result of find is dereferenced unchecked.
// The base has to match the path the test registers on the server, as "/v1" does for kPath.
Endpoint endpoint(const ModelServer& s, std::string_view id = "openai", std::string_view base = "/v1") {
    Endpoint e{s.url(base), std::nullopt, *catalog::find(id)};
    e.api_key.emplace("sk-test-key");
    return e;
}

// An OpenAI chunk carrying one fragment of one call.
std::string call_piece(int index, std::optional<std::string> id, std::optional<std::string> name,
                       std::string arguments) {
    // The name and the id are left out when absent, not sent as null. That is how a later fragment
    // of a call looks: only its index ties it to the fragments before it.
    json f{{"arguments", arguments}};
    if (name) f["name"] = *name;
    json c{{"index", index}, {"function", f}};
    if (id) c["id"] = *id;
    return sse(openai_tool_calls(json::array({c})));
}

// One round: optional text, then whole calls (name, arguments), then a finish and the end marker.
Reply round_of(std::string text, const std::vector<std::pair<std::string, std::string>>& calls = {}) {
    std::vector<std::string> events;
    if (!text.empty()) events.push_back(sse(openai_text(text)));
    // The position serves as both index and id, so the first call of every round is "c0" and ids
    // repeat from one round to the next.
    for (std::size_t i = 0; i < calls.size(); ++i)
        events.push_back(call_piece(int(i), "c" + std::to_string(i), calls[i].first, calls[i].second));
    // The finish reason follows from the calls: a round without any ends with "stop", which also
    // ends the turn, and a round with calls ends with "tool_calls".
    events.push_back(sse(openai_finish(calls.empty() ? "stop" : "tool_calls")));
    events.push_back(kDone);
    return Reply::stream(events, 7);
}

struct Run {
    std::vector<std::string> pieces;
    // Starts as an error so that a Run can exist before the turn has been made; turn() replaces it
    // with the real outcome.
    Result<ToolTurn, SessionError> result = err(SessionError{});
};

// Runs one whole turn, with all its rounds, and returns when it is over. The pieces are gathered
// through the callback, so they show what was streamed even when the result is an error.
Run turn(ChatSession& s, ToolMemory& memory, const Endpoint& e, const TurnTools& tools = {}) {
    Run r;
    const auto c = client();
    r.result = send_with_tools(s, memory, c, e, "m", "cut it", {}, [&](std::string_view p) { r.pieces.emplace_back(p); },
                               tools);
    return r;
}

// Takes the last message whatever its role, so it is the model's answer only after a turn that
// succeeded. An empty history gives an empty string.
std::string last_answer(const ChatSession& s) {
    const auto h = s.history();
    return h.empty() ? std::string() : h.back().content;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(ToolTurn, InterleavedCallsAnsweredAndTextsJoined) {
    ModelServer server;
    // Round 1: two calls whose fragments are interleaved and cut across pieces.
    const Reply first = Reply::stream({sse(openai_text("A")), call_piece(0, "t1", "transcribe", "{\"lang"),
                                       call_piece(1, "r1", "refresh_directory", ""), call_piece(0, std::nullopt,
                                       std::nullopt, "uage\":\"fr\"}"), sse(openai_finish("tool_calls")), kDone},
                                      5);
    // The request being answered is already counted when the handler runs, so the count is 1
    // during the first request. The other scripted handlers here rely on the same thing.
    server.on(kPath, [&](const test::HttpRequest&) { return server.count(kPath) == 1 ? first : round_of("B"); });
    test::TempDir dir;
    TurnTools tools;
    tools.video = dir.path() / "v.mp4";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the turn starts.
    std::ofstream(*tools.video) << "video";
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server), tools);
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_EQ(r.result->text, "A\n\nB");
    EXPECT_EQ(r.result->parsed.text, "A\n\nB");
    // The blank line between the rounds is streamed as a piece of its own, so a caller that simply
    // appends the pieces ends up with the same text as the result.
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"A", "\n\n", "B"}));
    for (const auto& j : r.result->parsed.rejections) ADD_FAILURE() << j.message();
    ASSERT_EQ(r.result->parsed.actions.size(), 2u);
    EXPECT_EQ(r.result->parsed.actions[0].name(), "transcribe");
    EXPECT_EQ(r.result->parsed.actions[1].name(), "refresh_directory");
    // Only a round with calls is recorded. The second request brought just the text "B", so it
    // ended the turn without adding a round.
    ASSERT_EQ(r.result->rounds.size(), 1u);
    EXPECT_EQ(r.result->rounds[0].replies,
              (std::vector<std::string>{"accepted: shown to the user as a card; it runs only when the user clicks Run",
                                        "accepted: it runs once this answer is over"}));
    EXPECT_TRUE(r.result->tools_used);
    // The second request carries both replies; the session keeps the texts with the blocks.
    const auto second = server.requests().at(1).body;
    EXPECT_NE(second.find("accepted: it runs once this answer is over"), std::string::npos);
    // The history gets each accepted call written out as a fenced block between the texts of the
    // rounds. The arguments that came as "{\"lang" and "uage\":\"fr\"}" are one object here, and
    // the call with empty arguments leaves only its action key.
    EXPECT_EQ(last_answer(s), "A\n\n```json\n{\"action\":\"transcribe\",\"language\":\"fr\"}\n```\n\n"
                              "```json\n{\"action\":\"refresh_directory\"}\n```\n\nB");
    EXPECT_EQ(r.result->actions_text(), "```json\n{\"action\":\"transcribe\",\"language\":\"fr\"}\n```\n\n"
                                        "```json\n{\"action\":\"refresh_directory\"}\n```");
    EXPECT_FALSE(s.is_streaming());
}

TEST(ToolTurn, FirstAnswerWithoutCallsIsOneRequest) {
    ModelServer server;
    server.on(kPath, round_of("  Nothing to do.\n"));
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(server.count(kPath), 1u);
    EXPECT_TRUE(r.result->rounds.empty());
    // This tells that the tools were offered and not refused; it is true although the model made
    // no call.
    EXPECT_TRUE(r.result->tools_used);
    // The stored answer is trimmed: the two leading spaces and the line feed that the model sent
    // are gone.
    EXPECT_EQ(last_answer(s), "Nothing to do.");
    EXPECT_NE(server.requests()[0].body.find("\"tools\""), std::string::npos);
}

// The server answers each request with another call, so only the turn's own limit can stop it. The
// sixth round's calls are still answered and recorded, although no seventh request carries those
// replies.
TEST(ToolTurn, SixRoundsAtMost) {
    ModelServer server;
    // Round texts that end in a line feed join without a blank line.
    server.on(kPath, round_of("r\n", {{"no_such_tool", "{}"}}));
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(server.count(kPath), 6u);
    ASSERT_EQ(r.result->rounds.size(), 6u);
    EXPECT_EQ(r.result->rounds[5].replies, (std::vector<std::string>{"rejected: unknown action \"no_such_tool\""}));
    EXPECT_EQ(r.result->text, "r\nr\nr\nr\nr\nr\n");
    // The parsed result gathers over the whole turn: one unknown action in each of six rounds
    // makes six rejections.
    EXPECT_EQ(r.result->parsed.rejections.size(), 6u);
}

TEST(ToolTurn, PastEightAcceptedActionsIsRefusedAndEndsTheRounds) {
    ModelServer server;
    // Nine calls in one round are one more than an answer may hold: the first eight are accepted,
    // and the ninth is answered with the limit's sentence and closes the turn after a single
    // request.
    std::vector<std::pair<std::string, std::string>> calls(9, {"refresh_directory", ""});
    server.on(kPath, round_of("", calls));
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(server.count(kPath), 1u);
    EXPECT_EQ(r.result->parsed.actions.size(), 8u);
    EXPECT_EQ(r.result->rounds[0].replies.back(),
              "rejected: more than 8 actions in one reply: this one was not run");
    EXPECT_EQ(count_of(last_answer(s), "```json"), 9u);  // the refused call's block is kept too
    // The blocks go into the history only, so the text stays empty. Accepted actions are enough
    // for the turn to succeed without text.
    EXPECT_EQ(r.result->text, "");
}

TEST(ToolTurn, RefusalRetriesOnceWithoutToolsAndIsRemembered) {
    ModelServer server;
    // The server decides by the body: a request that offers tools is refused, and one without them
    // gets an answer whose action is written as a fenced block.
    server.on(kPath, [&](const test::HttpRequest& q) {
        return q.body.find("\"tools\"") != std::string::npos ? Reply::error(404, kRefusal)
                                                             : round_of("```json\n{\"action\":\"refresh_directory\"}\n```");
    });
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server));
    ASSERT_TRUE(r.result) << r.result.error().message();
    // One request was refused and one was the retry. The caller sees only a successful turn in
    // which tools_used is false and the fenced block was read as the action.
    EXPECT_EQ(server.count(kPath), 2u);
    EXPECT_FALSE(r.result->tools_used);
    EXPECT_EQ(r.result->parsed.actions.size(), 1u);
    // The refusal is remembered for the pair of provider and model, so another model of the same
    // provider is still offered tools.
    EXPECT_TRUE(memory.refused("openai", "m"));
    EXPECT_FALSE(memory.refused("openai", "other"));

    auto next = turn(s, memory, endpoint(server));
    ASSERT_TRUE(next.result);
    // The count goes from 2 to 3, not to 4: with the refusal remembered, the second turn leaves
    // the tools out from the start and spends no request on being refused again.
    EXPECT_EQ(server.count(kPath), 3u);
    EXPECT_EQ(server.requests()[2].body.find("\"tools\""), std::string::npos);
}

TEST(ToolTurn, RoundFailuresEndTheTurn) {
    struct Case {
        const char* what;
        Reply reply;
        std::string message;
    };
    // The first stream delivers text but neither a finish nor the end marker, so the text received
    // does not pass for an answer. The second shows that refusal wording under status 500 is
    // reported as that status and leaves the memory untouched.
    const Case cases[] = {
        {"no end signal", Reply::stream({sse(openai_text("half"))}), "unreadable answer: the stream ended before the answer did"},
        {"refusal body on 500", Reply::error(500, kRefusal), ProviderError::provider_failed(500).message()},
    };
    for (const auto& c : cases) {
        ModelServer server;
        server.on(kPath, c.reply);
        ChatSession s;
        ToolMemory memory;
        auto r = turn(s, memory, endpoint(server));
        ASSERT_FALSE(r.result) << c.what;
        EXPECT_EQ(r.result.error().kind, SessionError::Kind::Provider) << c.what;
        EXPECT_EQ(r.result.error().message(), c.message) << c.what;
        EXPECT_FALSE(s.is_streaming()) << c.what;
        EXPECT_FALSE(memory.refused("openai", "m")) << c.what;
    }
}

TEST(ToolTurn, OnlyReadingCallsAndNoTextIsAnEmptyAnswer) {
    test::TempDir dir;
    perception::Perception p;
    p.video = dir.path() / "v.mp4";
    ModelServer server;
    server.on(kPath, [&](const test::HttpRequest&) {
        // The first round has a call that only reads, the second has neither text nor call. The
        // turn thus ends with nothing to show and nothing to run, which is an error and not an
        // empty success.
        return server.count(kPath) == 1 ? round_of("", {{"read_transcript", "{}"}}) : round_of("");
    });
    ChatSession s;
    ToolMemory memory;
    TurnTools tools;
    // The tools hold a plain pointer to the local object, so it has to outlive the turn.
    tools.perception = &p;
    auto r = turn(s, memory, endpoint(server), tools);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, SessionError::Kind::EmptyAnswer);
    EXPECT_EQ(server.count(kPath), 2u);
    // The perception tool was answered (with its own error text), not refused as an action.
    EXPECT_NE(server.requests()[1].body.find("error: "), std::string::npos);
}

TEST(ToolTurn, CancelHangsUpAtOnce) {
    ModelServer server;
    Reply stalled = Reply::stream({sse(openai_text("thinking"))});
    stalled.stall = 120s;  // a hang-up seen below came before the stall's end
    server.on(kPath, stalled);
    ChatSession s;
    ToolMemory memory;
    // Ties the cancel to the first streamed piece, so the turn is certainly in the middle of its
    // stream when it is cancelled, without any sleep to guess the moment.
    std::promise<void> first;
    auto seen = first.get_future();
    // A second thread is needed because send_with_tools keeps this one busy until the turn is
    // over.
    std::thread canceller([&] {
        seen.wait();
        s.cancel();
    });
    const auto c = client();
    bool signalled = false;
    auto r = send_with_tools(s, memory, c, endpoint(server), "m", "go", {}, [&](std::string_view) {
        // A promise can be set only once and throws the second time, so the flag lets only the
        // first piece through.
        if (!std::exchange(signalled, true)) first.set_value();
    }, {});
    // Joined before the first ASSERT: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable would terminate the whole test program.
    canceller.join();
    EXPECT_TRUE(server.wait_hang_up(cw::test::kPatience));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().provider.kind, ProviderError::Kind::Cancelled);
    const auto h = s.history();
    EXPECT_TRUE(h.empty() || h.back().role != providers::Role::Assistant);  // nothing stored as an answer
    EXPECT_FALSE(s.is_streaming());
}

// Arguments nested 100,000 levels deep (about 200 KB), streamed on each wire: the call is
// refused as unreadable, and the next round, which writes the call out again, is sent.
TEST(ToolTurn, ArgumentsNestedTooDeeplyAreRefusedOnEachWire) {
    const std::string deep = "{\"language\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // The text has 200,013 characters, 12 of them before the first bracket, so the cut at 100,006
    // falls among the opening brackets. Neither half is readable JSON, and the depth shows only
    // once both are joined.
    const std::string head = deep.substr(0, deep.size() / 2), tail = deep.substr(deep.size() / 2);
    // Gemini sends arguments as a JSON value and not as a string. The event is therefore built
    // with a short marker whose three characters, quotes included, are replaced by the raw text;
    // the deep value never has to be built or dumped as a json object here.
    std::string gemini_call = gemini_parts(json::array({{{"functionCall", {{"name", "transcribe"}, {"args", "@"}}}}}), "STOP");
    gemini_call.replace(gemini_call.find("\"@\""), 3, deep);
    struct Wire {
        const char* id;
        const char* base;
        const char* path;
        Reply first, second;
    };
    const Wire wires[] = {
        {"openai", "/v1", kPath,
         Reply::stream({sse(openai_text("A")), call_piece(0, "c0", "transcribe", head),
                        call_piece(0, std::nullopt, std::nullopt, tail), sse(openai_finish("tool_calls")), kDone}),
         round_of("B")},
        {"anthropic", "/v1", "/v1/messages",
         Reply::stream({anthropic_start(), anthropic_text("A"), anthropic_tool_start(1, "c0", "transcribe"),
                        anthropic_tool_json(1, head), anthropic_tool_json(1, tail), anthropic_block_stop(1),
                        anthropic_delta("tool_use"), anthropic_stop()}),
         Reply::stream({anthropic_start(), anthropic_text("B"), anthropic_delta("end_turn"), anthropic_stop()})},
        {"gemini", "/v1beta", "/v1beta/models/m:streamGenerateContent",
         Reply::stream({sse(gemini_text("A")), sse(gemini_call)}), Reply::stream({sse(gemini_text("B", "STOP"))})},
    };
    for (const auto& w : wires) {
        SCOPED_TRACE(w.id);
        ModelServer server;
        server.on(w.path, [&](const test::HttpRequest&) { return server.count(w.path) == 1 ? w.first : w.second; });
        ChatSession s;
        ToolMemory memory;
        auto r = turn(s, memory, endpoint(server, w.id, w.base));
        ASSERT_TRUE(r.result) << r.result.error().message();
        // The second request has to write the refused call out again in the wire's own form, so
        // its arrival shows that arguments which could not be read do not stop the turn.
        EXPECT_EQ(server.count(w.path), 2u);
        EXPECT_EQ(r.result->text, "A\n\nB");
        ASSERT_EQ(r.result->rounds.size(), 1u);
        ASSERT_EQ(r.result->rounds[0].calls.size(), 1u);
        EXPECT_EQ(r.result->rounds[0].calls[0].name, "transcribe");
        // Arguments that cannot be read give no object, and with no object there is no action key
        // either, hence this sentence.
        EXPECT_EQ(r.result->rounds[0].replies, std::vector<std::string>{"rejected: not an action: no \"action\" key"});
        EXPECT_TRUE(r.result->parsed.actions.empty());
        EXPECT_EQ(r.result->actions_text(), "");
        // A call that never became an object has no block, so the history holds just the two
        // texts. A readable call over the limit of eight does keep its block.
        EXPECT_EQ(last_answer(s), "A\n\nB");
        EXPECT_NE(server.requests().at(1).body.find("rejected: not an action"), std::string::npos);
    }
}

TEST(ToolCall, ReadCallReplies) {
    struct Case {
        std::string name, arguments;
        bool block;
        std::string reply;
    };
    // Blank arguments count as an empty object. An "action" key among the arguments does not
    // override the name of the call: the second case still runs refresh_directory. The names in
    // the last two cases are not actions, so they are refused however good their arguments are.
    const Case cases[] = {
        {"refresh_directory", "  ", true, "accepted: it runs once this answer is over"},
        {"refresh_directory", R"({"action":"transcribe"})", true, "accepted: it runs once this answer is over"},
        {"transcribe", "[1]", false, "rejected: not an action: no \"action\" key"},
        {"transcribe", "not json", false, "rejected: not an action: no \"action\" key"},
        {"analyze", "{}", false, "rejected: unknown action \"analyze\""},
        {"ffmpeg_help", R"({"topic":"filter"})", false, "rejected: unknown action \"ffmpeg_help\""},
    };
    for (const auto& c : cases) {
        // A new result for each case, because read_call adds to the one it is given and actions
        // accepted earlier count towards the limit of eight.
        parser::Parsed parsed;
        auto [block, reply] = read_call({"id", c.name, c.arguments}, std::nullopt, parsed);
        EXPECT_EQ(block.has_value(), c.block) << c.name << c.arguments;
        EXPECT_EQ(reply, c.reply) << c.name << c.arguments;
    }
}

// A command the gate refuses is answered with the gate's sentence inside the turn, so the
// model reads the refusal and can send a mended command in its next round; the refused one
// stays an action, whose card shows the same refusal.
TEST(ToolTurn, GateRefusalIsTheReplyAndTheModelMendsItInTheSameTurn) {
    ModelServer server;
    // The two commands differ only in -y, so the different replies can come from nothing else.
    const std::string refused = R"({"arguments":"-y -c copy","output":"out.mp4"})";
    const std::string mended = R"({"arguments":"-c copy","output":"out.mp4"})";
    server.on(kPath, [&](const test::HttpRequest&) {
        switch (server.count(kPath)) {
            case 1: return round_of("", {{"ffmpeg", refused}});
            case 2: return round_of("", {{"ffmpeg", mended}});
            default: return round_of("Done.");
        }
    });
    test::TempDir dir;
    TurnTools tools;
    tools.video = dir.path() / "v.mp4";
    std::ofstream(*tools.video) << "video";
    // The gate is asked only when a catalogue is given; without this line the first command would
    // be accepted, as the end of this test shows.
    tools.catalog = std::make_shared<const ffmpeg::catalog::Catalog>(test::allowed_catalog());
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, endpoint(server), tools);
    ASSERT_TRUE(r.result) << r.result.error().message();
    ASSERT_EQ(r.result->rounds.size(), 2u);
    const std::string sentence = "rejected: overwriting is not allowed: -y is refused, ffmpeg runs with -n";
    EXPECT_EQ(r.result->rounds[0].replies, std::vector<std::string>{sentence});
    EXPECT_EQ(r.result->rounds[1].replies,
              std::vector<std::string>{"accepted: shown to the user as a card; it runs only when the user clicks Run"});
    EXPECT_NE(server.requests().at(1).body.find("overwriting is not allowed"), std::string::npos);
    // Both commands are listed as actions while the rejections stay empty: a gate refusal is kept
    // apart from calls that could not become actions at all.
    EXPECT_EQ(r.result->parsed.actions.size(), 2u);
    EXPECT_TRUE(r.result->parsed.rejections.empty());

    // Without a catalogue nothing is put to the gate here: the card's check says it.
    parser::Parsed parsed;
    EXPECT_EQ(read_call({"id", "ffmpeg", refused}, tools.video, parsed).second,
              "accepted: shown to the user as a card; it runs only when the user clicks Run");
}

// Refused commands take no place among the eight actions an answer may run: each is answered
// with its refusal and the turn goes on, so the model hears every refusal and can mend its
// commands; the places go to the commands accepted.
TEST(ToolTurn, RefusedCommandsLeaveTheirPlacesToTheAccepted) {
    const std::string refused = R"({"arguments":"-y -c copy","output":"out.mp4"})";
    const std::string good = R"({"arguments":"-c copy","output":"out.mp4"})";
    const std::string card = "accepted: shown to the user as a card; it runs only when the user clicks Run";
    const std::string sentence = "rejected: overwriting is not allowed: -y is refused, ffmpeg runs with -n";
    const std::string too_many = "rejected: more than 8 actions in one reply: this one was not run";
    auto calls = [](const std::string& args, std::size_t n) {
        return std::vector<std::pair<std::string, std::string>>(n, {"ffmpeg", args});
    };
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<std::string, std::string>>> rounds;  // then a closing text
        std::size_t requests;
        std::size_t accepted;
        // Positions in the list of actions, not in the list of rejections. They have to be
        // ascending, since they are looked up with binary_search below.
        std::vector<std::size_t> refused_at;
        std::size_t too_many;
    };
    // One refused command followed by 49 good ones. The refused one takes no place, so eight of
    // the 49 are accepted and the other 41 are over the limit, which also ends the turn after one
    // request.
    std::vector<std::pair<std::string, std::string>> fifty = calls(refused, 1);
    for (const auto& c : calls(good, 49)) fifty.push_back(c);
    const Case cases[] = {
        {"eight refusals, then the mended command", {calls(refused, 8), calls(good, 1)}, 3, 1,
         {0, 1, 2, 3, 4, 5, 6, 7}, 0},
        {"one refusal among fifty", {fifty}, 1, 8, {0}, 41},
    };
    test::TempDir dir;
    TurnTools tools;
    tools.video = dir.path() / "v.mp4";
    std::ofstream(*tools.video) << "video";
    tools.catalog = std::make_shared<const ffmpeg::catalog::Catalog>(test::allowed_catalog());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelServer server;
        server.on(kPath, [&](const test::HttpRequest&) {
            const std::size_t n = server.count(kPath);
            // The count starts at 1, so request n plays rounds[n - 1]; once the scripted rounds
            // are used up, a closing text without calls ends the turn.
            return n <= c.rounds.size() ? round_of("", c.rounds[n - 1]) : round_of("Done.");
        });
        ChatSession s;
        ToolMemory memory;
        auto r = turn(s, memory, endpoint(server), tools);
        ASSERT_TRUE(r.result) << r.result.error().message();
        EXPECT_EQ(server.count(kPath), c.requests);
        const parser::Parsed& p = r.result->parsed;
        // Refused commands are in the list of actions but not in this count, so the two numbers
        // together give the size of the list.
        EXPECT_EQ(p.accepted(), c.accepted);
        EXPECT_EQ(p.gate_refused, c.refused_at);
        EXPECT_EQ(p.actions.size(), c.accepted + c.refused_at.size()) << "a refused command keeps its card";
        EXPECT_EQ(p.rejections.size(), c.too_many);
        for (std::size_t i = 0; i < p.actions.size(); ++i)
            EXPECT_EQ(p.accepted_at(i), !std::binary_search(c.refused_at.begin(), c.refused_at.end(), i)) << i;
        ASSERT_FALSE(r.result->rounds.empty());
        const auto& first = r.result->rounds[0].replies;
        for (std::size_t i = 0; i < first.size(); ++i) {
            const bool is_refused = std::binary_search(c.refused_at.begin(), c.refused_at.end(), i);
            // Counts the refused calls ahead of call i; i minus that number is its rank among the
            // good ones. Among the fifty, call 8 has rank 7 and is accepted, while call 9 has rank
            // 8 and is over the limit.
            const std::size_t before = std::size_t(std::count_if(c.refused_at.begin(), c.refused_at.end(),
                                                                 [&](std::size_t k) { return k < i; }));
            const std::string want = is_refused ? sentence : i - before < 8 ? card : too_many;
            EXPECT_EQ(first[i], want) << i;
        }
        // A turn that ended after one request has no second body in which to look for the refusal.
        if (c.requests > 1) {
            EXPECT_NE(server.requests().at(1).body.find("overwriting is not allowed"), std::string::npos);
        }
    }
}

// The check inside the turn knows the video's probed length as the card's check does: a cut
// that starts past the end is answered with the card's own sentence, not "accepted".
TEST(ToolTurn, ACutPastTheVideosEndIsRefusedWithTheCardsSentence) {
    test::TempDir dir;
    const std::filesystem::path video = dir.path() / "v.mp4";
    std::ofstream(video) << "video";
    const auto catalog = test::allowed_catalog();
    // Starting at 60 seconds lies past the end of a video of 20 seconds, while the other cut, from
    // 5 to 15, lies within it. Apart from the times the two calls are the same.
    const ToolCall past{"id", "ffmpeg", R"({"arguments":"-ss 60 -to 120 -c copy","output":"part.mp4"})"};
    const ToolCall inside{"id", "ffmpeg", R"({"arguments":"-ss 5 -to 15 -c copy","output":"part.mp4"})"};
    const auto twenty = ffmpeg::probe::Duration{20, 0};
    const std::string card = "accepted: shown to the user as a card; it runs only when the user clicks Run";

    // Shared by the three calls below, so it adds up: the refused cut stands at position 0, and
    // the two accepted ones make the count of 2 at the end.
    parser::Parsed parsed;
    const auto [block, reply] = read_call(past, video, parsed, &catalog, twenty);
    // A refusal by the gate still gives a block, because the command was readable and remains an
    // action.
    EXPECT_TRUE(block.has_value());
    EXPECT_EQ(reply, "rejected: the command starts at 00:01:00.000, at or after the end of the video, which lasts "
                     "00:00:20.000: the output would hold nothing; start the cut before the end");
    EXPECT_EQ(parsed.gate_refused, std::vector<std::size_t>{0});
    EXPECT_EQ(read_call(inside, video, parsed, &catalog, twenty).second, card);
    // Without the length nothing tells the cut is past the end.
    EXPECT_EQ(read_call(past, video, parsed, &catalog).second, card);
    EXPECT_EQ(parsed.accepted(), 2u);
}

// Fenced json actions written in a turn that called no action tool are read as the tool-less
// path reads them; with an action call in the turn, the text's blocks are only text.
TEST(ToolTurn, FencedBlocksOfATurnWithoutActionCallsAreTaken) {
    test::TempDir dir;
    TurnTools tools;
    tools.video = dir.path() / "v.mp4";
    std::ofstream(*tools.video) << "video";
    {
        ModelServer server;
        server.on(kPath, round_of("Cutting it.\n```json\n{\"action\":\"refresh_directory\"}\n```"));
        ChatSession s;
        ToolMemory memory;
        auto r = turn(s, memory, endpoint(server), tools);
        ASSERT_TRUE(r.result) << r.result.error().message();
        // No action tool was called in this turn, so the fenced block in the text becomes the
        // action, although tools were offered.
        ASSERT_EQ(r.result->parsed.actions.size(), 1u);
        EXPECT_EQ(r.result->parsed.actions[0].name(), "refresh_directory");
    }
    {
        ModelServer server;
        server.on(kPath, [&](const test::HttpRequest&) {
            // The call comes in the first round and the block only in the second. The call still
            // decides for the whole turn: transcribe is the single action, and the block remains
            // plain text.
            return server.count(kPath) == 1 ? round_of("", {{"transcribe", "{}"}})
                                            : round_of("```json\n{\"action\":\"refresh_directory\"}\n```");
        });
        ChatSession s;
        ToolMemory memory;
        auto r = turn(s, memory, endpoint(server), tools);
        ASSERT_TRUE(r.result) << r.result.error().message();
        ASSERT_EQ(r.result->parsed.actions.size(), 1u);
        EXPECT_EQ(r.result->parsed.actions[0].name(), "transcribe");
    }
}

// A stream whose connection closes before its declared end: the turn fails in our words,
// the text streamed so far has reached the caller, and a half-sent call becomes no action.
TEST(ToolTurn, AStreamCutMidWayFailsInOurWords) {
    // A plain HTTP server is used because the test has to set the declared length itself. The
    // endpoint() helper takes only a ModelServer, so the endpoint is put together by hand further
    // down.
    test::HttpServer server;
    const std::string body = sse(openai_text("Half an ans")) + call_piece(0, "c0", "ffmpeg", "{\"argum");
    server.route("POST", kPath, [&](const test::HttpRequest&) {
        test::HttpResponse r;
        r.headers.push_back({"Content-Type", "text/event-stream"});
        r.body = body;
        // The client is promised 4096 bytes more than it gets, so the close is recognisable as a
        // cut and not as the normal end of the body.
        r.content_length = body.size() + 4096;  // the connection closes long before this
        r.close = true;
        return r;
    });
    Endpoint e{server.url("/v1"), std::nullopt, *catalog::find("openai")};
    e.api_key.emplace("sk-test-key");
    ChatSession s;
    ToolMemory memory;
    auto r = turn(s, memory, e);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), "the answer was cut off: the connection closed before it ended");
    // What was streamed before the cut stays with the caller, although the turn as a whole is an
    // error.
    EXPECT_EQ(r.pieces, std::vector<std::string>{"Half an ans"});
    EXPECT_FALSE(s.is_streaming());
}

TEST(ToolCall, JsonBlockSortsAndEscapesBackquotes) {
    EXPECT_EQ(json_block(json{{"b", "x`y"}, {"a", 1}}), "```json\n{\"a\":1,\"b\":\"x\\u0060y\"}\n```");
}

TEST(ToolRound, OneRoundOnEachWire) {
    struct Case {
        const char* id;
        const char* base;
        const char* path;
        Reply reply;
    };
    // Each stream first sends an empty text and later reports that the length limit was reached. A
    // "stop" after that does not clear the truncation, and text after the end of an answer is
    // dropped. The OpenAI stream has no end marker: its finish is enough.
    const Case cases[] = {
        {"openai", "/v1", kPath,
         Reply::stream({sse(openai_text("")), sse(openai_text("Hi")), call_piece(0, "a", "capture_frame", "{}"),
                        sse(openai_finish("length")), sse(openai_finish("stop"))},
                       3)},
        {"anthropic", "/v1", "/v1/messages",
         Reply::stream({anthropic_start(), anthropic_text(""), anthropic_text("Hi"), anthropic_tool_start(1, "a", "capture_frame"),
                        anthropic_tool_json(1, "{}"), anthropic_block_stop(1), anthropic_delta("max_tokens"),
                        anthropic_stop(), anthropic_text("never")},
                       3)},
        {"gemini", "/v1beta", "/v1beta/models/m:streamGenerateContent",
         Reply::stream({sse(gemini_text("")), sse(gemini_text("Hi")),
                        sse(gemini_parts(json::array({{{"functionCall", {{"name", "capture_frame"}, {"args", json::object()}}}}}),
                                         "MAX_TOKENS")),
                        sse(gemini_text("never"))},
                       3)},
    };
    const auto c = client();
    const providers::ChatRequest request{"m", {{providers::Role::User, "go", {}}}};
    for (const auto& w : cases) {
        ModelServer server;
        server.on(w.path, w.reply);
        std::string buffer;
        std::vector<std::string> pieces;
        // "before" stands for the text of earlier rounds. It is not empty and does not end in a
        // line feed, so a separator is due before this round's text. The separator reaches only
        // the callback: neither the buffer nor the result holds it.
        auto r = stream_chat_tools({turn_definitions({}), {}}, buffer, "before", [&](std::string_view p) {
            pieces.emplace_back(p);
        }, c, endpoint(server, w.id, w.base), request, {});
        ASSERT_TRUE(r) << w.id << ": " << r.error().message();
        EXPECT_EQ(r->text, "Hi") << w.id;
        EXPECT_EQ(buffer, "Hi") << w.id;
        EXPECT_TRUE(r->truncated) << w.id;
        ASSERT_EQ(r->calls.size(), 1u) << w.id;
        EXPECT_EQ(r->calls[0].name, "capture_frame") << w.id;
        // The separator comes once, before the first non-empty piece, not for the empty one.
        EXPECT_EQ(pieces, (std::vector<std::string>{"\n\n", "Hi"})) << w.id;
    }
}

TEST(ToolRound, RefusedBeforeSending) {
    ModelServer server;
    const auto c = client();
    const providers::ChatRequest request{"m", {{providers::Role::User, "go", {}}}};
    std::string buffer;
    // The server has no route yet. A wire format that takes no tools has to fail before anything
    // is sent, as does a call whose stop was requested beforehand.
    auto ollama = stream_chat_tools({}, buffer, "", {}, c, endpoint(server, "ollama", ""), request, {});
    ASSERT_FALSE(ollama);
    EXPECT_EQ(ollama.error().message(), "unreadable answer: a wire format without tools");
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled = stream_chat_tools({}, buffer, "", {}, c, endpoint(server), request, stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ProviderError::Kind::Cancelled);
    // Checked before the last part, which does send a request and would fill the list.
    EXPECT_TRUE(server.requests().empty());

    server.on(kPath, Reply::error(404, kRefusal));
    // Here the refusal comes back to the caller as an error that can be recognised; the retry
    // without tools belongs to the turn, not to the single round.
    auto refused = stream_chat_tools({}, buffer, "", {}, c, endpoint(server), request, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_tools_refusal(refused.error()));
}

}  // namespace
}  // namespace cw::chat::tools

namespace cw::chat::tools {
namespace {

TEST(ToolCall, HelpRepliesWithoutRunningFfmpeg) {
    ffmpeg::catalog::Catalog with_filter;
    with_filter.filters.push_back({"scale", "", {}, ""});
    // No program exists at this path, so the answers below can come only from the arguments and
    // the catalogue. The single filter is needed because an empty catalogue gives no help object.
    const auto help = FfmpegHelp::make("/nonexistent/ffmpeg", std::make_shared<const ffmpeg::catalog::Catalog>(with_filter));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->answer({"1", "ffmpeg_help", "[1]"}, {}), "error: the arguments are not a JSON object");
    const auto unknown = help->answer({"1", "ffmpeg_help", R"({"topic":"nope","name":"scale"})"}, {});
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // reply begins with "error: ".
    EXPECT_EQ(unknown.rfind("error: ", 0), 0u) << unknown;
    // The search reads the catalogue only.
    const auto found = help->answer({"1", "ffmpeg_help", R"({"topic":"search","name":"scale"})"}, {});
    EXPECT_NE(found.find("scale"), std::string::npos) << found;
}

}  // namespace
}  // namespace cw::chat::tools
