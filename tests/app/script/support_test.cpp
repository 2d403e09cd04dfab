// The parts the scripted runs' end-to-end tests stand on: the chat server's answers read by the
// real chat client and answer parser and run by the real ffmpeg, and the generated video.
#include <gtest/gtest.h>

#include <sstream>

#include "core/chat/parser.h"
#include "core/chat/retry.h"
#include "core/chat/session.h"
#include "core/ffmpeg/probe.h"
#include "core/net/client.h"
#include "core/player/media_time.h"
#include "core/providers/catalog.h"
#include "core/subtitles/io.h"
#include "support/media.h"
#include "support/script_chat_server.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace actions = cw::chat::actions;
using cw::test::ScriptChatServer;

namespace {

// Splits at whitespace only: runs of blanks vanish, empty text gives an empty vector, and quotes
// have no special meaning. "-ss 1 -t 2" becomes four entries, so the scripted arguments must not
// need a blank inside one of them.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// ffmpeg on the video with the action's arguments, into the video's folder.
void run_action(const fs::path& video, const actions::FfmpegAction& a) {
    // ffmpeg applies options to the file named after them, so placing the action's arguments
    // between the input and the output makes them output options.
    std::vector<std::string> args = {"-i", video.string()};
    for (auto& w : words(a.arguments)) args.push_back(w);
    // The output is joined to the video's folder, so it lands in the test's temporary directory
    // whatever the working directory is.
    args.push_back((video.parent_path() / a.output).string());
    cw::test::run_ffmpeg(args);
}

}  // namespace

TEST(ScriptSupport, TheChatServerAnswersEveryScriptedQuestion) {
    cw::test::TempDir dir("cw-script-support");
    const fs::path video = cw::test::make_script_video(dir.path());
    ScriptChatServer server;
    const auto client = cw::net::HttpClient::with_redirect_policy({16 << 20, 2s, 30s}, std::nullopt).value();
    const cw::providers::Endpoint endpoint{server.base_url(), std::nullopt,
                                           *cw::providers::catalog::find("openai_compatible")};
    // The session comes in by reference so that a later question can continue the same
    // conversation. A failed send is recorded without stopping the test and yields an empty
    // string, because gtest's ASSERT macros cannot be used in a lambda that returns a value.
    auto ask = [&](cw::chat::ChatSession& session, const std::string& text) {
        auto answer = session.send_reply(client, endpoint, "fake-model", text, {}, {});
        EXPECT_TRUE(answer) << answer.error().message();
        return answer ? *answer : std::string();
    };

    // The seek: to 2 s, and a cut into "cut.mp4" that ffmpeg makes.
    cw::chat::ChatSession seek_chat;
    const auto seek = cw::chat::parser::parse_response(ask(seek_chat, "Seek the video to two seconds"), video);
    EXPECT_TRUE(seek.rejections.empty());
    // Fatal on purpose: the lines below index both actions, and a shorter list would be read out
    // of bounds.
    ASSERT_EQ(seek.actions.size(), 2u);
    const auto* to = std::get_if<actions::PlayerCommand>(&seek.actions[0].value);
    ASSERT_TRUE(to);
    EXPECT_EQ(to->kind, actions::PlayerCommand::Kind::Seek);
    EXPECT_EQ(to->position, (cw::ffmpeg::probe::Duration{2, 0}));
    const auto* cut = std::get_if<actions::FfmpegAction>(&seek.actions[1].value);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->output, "cut.mp4");
    run_action(video, *cut);
    EXPECT_TRUE(fs::exists(dir.path() / "cut.mp4"));

    // The failing command: ffmpeg refuses it and writes nothing.
    cw::chat::ChatSession retry_chat;
    const auto failing = cw::chat::parser::parse_response(ask(retry_chat, "Cut the first second of the video"), video);
    ASSERT_EQ(failing.actions.size(), 1u);
    // A reference into `failing`, which must stay alive until the repair command is built from
    // `bad.arguments` below.
    const auto& bad = std::get<actions::FfmpegAction>(failing.actions[0].value);
    EXPECT_EQ(bad.output, "retry.mp4");
    try {
        run_action(video, bad);
        ADD_FAILURE() << "the failing command ran";
    } catch (const std::runtime_error& e) {
        // Matching ffmpeg's own words ties the failure to the stream map; a missing input, for
        // example, would throw too but not pass here.
        EXPECT_NE(std::string(e.what()).find("matches no streams"), std::string::npos) << e.what();
    }
    // Has to come before the repair, which writes the same name: only because the file is absent
    // here does its presence later show that the repaired command made it.
    EXPECT_FALSE(fs::exists(dir.path() / "retry.mp4"));

    // The repair request as the cards word it; its answer writes "retry.mp4".
    cw::chat::retry::Failure failure{cw::chat::retry::Failure::Kind::Run, "ffmpeg exited with status 1",
                                     {"Stream map '0:s:7' matches no streams."}};
    // This command line is only text for the repair message and is never run.
    const std::string command = "ffmpeg -i script-video.mp4 " + bad.arguments + " retry.mp4";
    const std::string repair = cw::chat::retry::retry_message(failure, command, dir.path(), "en");
    // Asked in `retry_chat` again, so the repair follows the failed command in one conversation.
    const auto proposed = cw::chat::retry::first_ffmpeg(ask(retry_chat, repair), video);
    ASSERT_TRUE(proposed);
    EXPECT_EQ(proposed->path, dir.path() / "retry.mp4");
    run_action(video, proposed->action);
    EXPECT_TRUE(fs::exists(dir.path() / "retry.mp4"));

    // The question of "chat": prose only.
    cw::chat::ChatSession plain;
    const auto prose = cw::chat::parser::parse_response(ask(plain, "Cut the video from 1:00 to 2:00"), video);
    EXPECT_TRUE(prose.actions.empty());
    // An empty answer, which `ask` returns on a failed send, would hold no actions either; this
    // check tells real prose from that.
    EXPECT_FALSE(prose.text.empty());

    // One server serves all three sessions, so its log spans them. Comparing whole vectors fixes
    // both order and count: a question sent twice would fail here.
    EXPECT_EQ(server.questions(), (std::vector<std::string>{"Seek the video to two seconds",
                                                           "Cut the first second of the video", repair,
                                                           "Cut the video from 1:00 to 2:00"}));
}

TEST(ScriptSupport, TheScriptVideo) {
    cw::test::TempDir dir("cw-script-support");
    const fs::path video = cw::test::make_script_video(dir.path());
    // The cancel callback keeps answering false, so the probe is never asked to stop early.
    auto probed = cw::ffmpeg::probe::probe_with_cancel(cw::test::ffprobe_path(), video, [] { return false; });
    ASSERT_TRUE(probed) << probed.error().message();
    // The result has two layers, an error outside and a possibly empty value inside; both are
    // checked before the double dereference below.
    ASSERT_TRUE(probed.value());
    const auto& m = *probed.value();
    EXPECT_EQ(m.resolution, "640x360");
    ASSERT_TRUE(m.fps);
    EXPECT_DOUBLE_EQ(*m.fps, 25.0);
    // Nanoseconds divided by 1e9 give seconds, and 19.9 to 20.1 passes. At 25 frames per second a
    // frame lasts 0.04 s, so the tolerance covers two and a half frames.
    EXPECT_NEAR(static_cast<double>(cw::player::media_time::nanos_of(m.duration)) / 1e9, 20.0, 0.1);
    EXPECT_EQ(m.audio.size(), 1u);
    // Its subtitles beside it, under the same stem: one line from 0 to 20 s.
    auto srt = cw::subtitles::read_file_with(dir.path() / "script-video.srt", std::nullopt);
    ASSERT_TRUE(srt);
    ASSERT_EQ(srt.value().subtitles.cues.size(), 1u);
    const auto& cue = srt.value().subtitles.cues[0];
    EXPECT_EQ(cue.start_ms, 0u);
    EXPECT_EQ(cue.end_ms, 20'000u);
    EXPECT_EQ(cue.text, cw::test::kScriptSubtitle);
}
