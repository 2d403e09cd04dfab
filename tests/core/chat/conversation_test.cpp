// One conversation about a generated video, headless, from the system prompt to the restored
// history: the model (the scripted server) measures the video with a perception tool, then
// proposes an ffmpeg action and a program command; the answer is dispatched into a card
// whose command passes the gate, the history is written by the history writer, and the
// conversation comes back in a rebuilt session.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chat/dispatcher.h"
#include "core/chat/history_store.h"
#include "core/chat/history_writer.h"
#include "core/chat/perception.h"
#include "core/chat/prompt.h"
#include "core/chat/session.h"
#include "core/chat/tool_turn.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "support/chat_ports.h"
#include "support/media.h"
#include "support/model_server.h"
#include "support/tempdir.h"

namespace cw::chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace cw::test::model;

constexpr const char* kPath = "/v1/chat/completions";

// 4 s of picture and tone, the tone silent from 1 s to 2 s.
fs::path quiet_second(const fs::path& dir) {
    const auto out = dir / "talk.mkv";
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=4,volume=enable='between(t,1,2)':volume=0",
                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", "-shortest", out.string()});
    return out;
}

// One streamed round: optional text, then whole calls, then the finish and the end marker.
Reply round_of(const std::string& text, const std::vector<std::pair<std::string, json>>& calls = {}) {
    std::vector<std::string> events;
    if (!text.empty()) events.push_back(sse(openai_text(text)));
    for (std::size_t i = 0; i < calls.size(); ++i)
        events.push_back(sse(openai_tool_calls(json::array(
            {{{"index", i}, {"id", "call" + std::to_string(i)},
              {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}}}))));
    events.push_back(sse(openai_finish(calls.empty() ? "stop" : "tool_calls")));
    events.push_back(kDone);
    return Reply::stream(events, 9);
}

TEST(Conversation, AboutAGeneratedVideoFromPromptToRestoredHistory) {
    i18n::CURRENT = i18n::ENGLISH;
    test::TempDir dir{"cw-conversation"};
    const fs::path video = quiet_second(dir.path());
    auto probed = ffmpeg::probe::probe_json(test::ffprobe_path(), video);
    ASSERT_TRUE(probed);
    auto meta = ffmpeg::probe::parse(*probed, video);
    ASSERT_TRUE(meta);
    // The installed ffmpeg's own capabilities (the detections need its analysis filters).
    const auto catalog =
        std::make_shared<const ffmpeg::catalog::Catalog>(ffmpeg::catalog::load(test::ffmpeg_path(), dir / "cache"));
    ASSERT_TRUE(catalog->has_filter("silencedetect"));

    // The system prompt of the turn, about this video, with the tools offered.
    prompt::PromptContext context;
    context.video.emplace();
    context.video->metadata = meta->clone();
    context.video->audio_tracks = {"Track 1 (flac)"};
    context.catalog = catalog;
    context.tools_offered = true;
    context.perception = {true, true, true};
    context.operating_system = "Linux";
    const std::string system_prompt = prompt::build_prompt(context);
    ASSERT_NE(system_prompt.find("talk.mkv"), std::string::npos);
    ChatSession session;
    session.set_system_prompt(system_prompt);

    // The model: first it measures the silences, then it proposes, then it explains.
    ModelServer server;
    const json cut = {{"arguments", "-an -c:v copy"}, {"output", "talk-silent.mkv"}, {"description", "Drop the sound"}};
    const json theme = {{"command", "set_theme"}, {"value", "dark"}};
    server.on(kPath, [&](const test::HttpRequest&) {
        switch (server.count(kPath)) {
        case 1: return round_of("Let me listen first.", {{"analyze", {{"kind", "silences"}}}});
        case 2: return round_of("There is one silent second.", {{"ffmpeg", cut}, {"app_command", theme}});
        default: return round_of("Click Run on the card to make the file.");
        }
    });
    providers::Endpoint endpoint{server.url("/v1"), std::nullopt, *providers::catalog::find("openai")};
    endpoint.api_key.emplace("sk-test-key");
    const auto client = net::HttpClient::with_redirect_policy({16 << 20, 2s, 30s}, std::nullopt).value();

    const auto perception = perception::Perception::make(*meta, test::ffmpeg_path(), catalog, false);
    tools::TurnTools turn_tools;
    turn_tools.video = video;
    turn_tools.perception = &perception;
    std::vector<perception::Activity> activities;
    std::vector<perception::Measures> measures;
    turn_tools.on_activity = [&](const perception::Activity& a) { activities.push_back(a); };
    turn_tools.on_measures = [&](const perception::Measures& m) { measures.push_back(m); };
    std::string shown;
    tools::ToolMemory memory;
    auto turn = tools::send_with_tools(session, memory, client, endpoint, "gpt-test", "Find the quiet part and drop the sound",
                                       {}, [&](std::string_view piece) { shown += piece; }, turn_tools);
    ASSERT_TRUE(turn) << turn.error().message();

    // Every request carried the prompt and the tools; the second one the measured silence.
    ASSERT_EQ(server.count(kPath), 3u);
    const json first = json::parse(server.requests()[0].body);
    EXPECT_EQ(first["messages"][0]["role"], "system");
    EXPECT_EQ(first["messages"][0]["content"], system_prompt);
    EXPECT_TRUE(first.contains("tools"));
    const std::string second = server.requests()[1].body;
    EXPECT_NE(second.find("silence"), std::string::npos);
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].kind, perception::Activity::Kind::Analyzing);
    ASSERT_EQ(measures.size(), 1u) << second;
    ASSERT_EQ(measures[0].measures.size(), 1u);
    EXPECT_NEAR(std::chrono::duration<double>(measures[0].measures[0].start).count(), 1.0, 0.1);

    EXPECT_TRUE(turn->tools_used);
    EXPECT_EQ(shown, "Let me listen first.\n\nThere is one silent second.\n\nClick Run on the card to make the file.");
    for (const auto& r : turn->parsed.rejections) ADD_FAILURE() << r.message();
    ASSERT_EQ(turn->parsed.actions.size(), 2u);

    // The finished answer dispatched: one card, one program command for the application.
    test::TestChatView chat;
    chat.answer = turn->text;
    chat.parsed = turn->parsed;
    chat.turn_video = video;
    chat.loaded = video;
    test::TestPlayerView player;
    player.f.media = video;
    player.f.position = ffmpeg::probe::Duration{};
    player.f.duration = meta->duration;
    player.f.probe = meta->clone();
    player.f.ffmpeg = test::ffmpeg_path();
    player.f.ffprobe = test::ffprobe_path();
    dispatcher::ChatActions actions;
    ASSERT_TRUE(actions.run(chat, player, settings::Settings{}));
    EXPECT_EQ(chat.entries, std::vector<std::string>{"card @0: Drop the sound"});
    ASSERT_EQ(actions.app_queue.size(), 1u);
    EXPECT_EQ(actions.app_queue[0].summary(), "set_theme dark");
    ASSERT_EQ(chat.cards.size(), 1u);
    const auto& card = chat.cards[0].card;
    EXPECT_EQ(card.phase.kind, cards::Phase::Kind::OwnCheck);
    EXPECT_EQ(card.known_duration, meta->duration);
    const auto* request = std::get_if<executor::FfmpegRequest>(&card.work);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->output, dir / "talk-silent.mkv");
    const auto decision = request->decide(video, *catalog);
    ASSERT_EQ(decision.kind, policy::Decision::Kind::Run) << decision.refusal;
    ASSERT_TRUE(decision.validated);
    EXPECT_FALSE(fs::exists(dir / "talk-silent.mkv"));  // nothing runs before the user clicks Run

    // The conversation so far: the user's message and the stored answer with its blocks.
    const auto history = session.history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_NE(history[1].content.find("\"action\":\"ffmpeg\""), std::string::npos);

    // Queued for the history writer, written on its thread into the data folder's history.
    const fs::path folder = dir / "data" / "history";
    std::vector<history_store::StoredMessage> stored;
    for (const auto& m : history)
        if (auto s = history_store::StoredMessage::from_chat(m, 1'767'225'600)) stored.push_back(std::move(*s));
    ASSERT_EQ(stored.size(), 2u);
    {
        auto writer = history_writer::HistoryWriter::spawn_notifying(history_store::HistoryStore(folder), [] {});
        ASSERT_TRUE(writer);
        (*writer)->save(video, stored);
        (*writer)->flush(std::chrono::steady_clock::now() + 10s);
        EXPECT_TRUE((*writer)->take_notices().empty());
    }
    const fs::path file = history_store::HistoryStore::file_of(folder, history_store::video_key(video));
    ASSERT_TRUE(fs::is_regular_file(file));

    // The program starts again: a new session takes the conversation back from the file.
    const auto loaded = history_store::HistoryStore(folder).load(video);
    EXPECT_EQ(loaded, stored);
    std::vector<providers::ChatMessage> restored;
    for (const auto& m : loaded)
        restored.push_back({m.role == history_store::StoredRole::User ? providers::Role::User : providers::Role::Assistant,
                            m.text, {}});
    ChatSession rebuilt;
    ASSERT_TRUE(rebuilt.restore(restored));
    EXPECT_EQ(rebuilt.history(), history);
}

}  // namespace
}  // namespace cw::chat
