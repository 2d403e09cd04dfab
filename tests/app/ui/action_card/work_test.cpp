// Cards doing their real work, advanced frame by frame as the chat view does: ffmpeg runs on
// generated clips (a copied cut, a re-encode, a failing command), a subtitle edit, a
// translation against the scripted model server, a transcription by the cloud engine on a
// loopback server, previews, and speech-model downloads from a loopback server.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/ui/action_card/action_card.h"
#include "core/checked_download.h"
#include "core/subtitles/io.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/model_server.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "tests/app/ui/action_card/fixture.h"

namespace cw::app::ui {
namespace {

namespace fs = std::filesystem;
using namespace cw::test::cards;
using namespace std::chrono_literals;
using CK = CardStatus::Kind;

// The log target that the has() expectations below ask for together with level and text.
constexpr std::string_view kTarget = "Clipwright::ui::action_card";

// Flattens a card's lines for comparison by index. A progress bar keeps its place as "[bar]", so
// the lines after it don't move up.
std::vector<std::string> texts(const std::vector<card::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.bar ? "[bar]" : l.text);
    return out;
}

// A folder with a 3-second clip (picture and a tone), its own data folder and catalogue slot.
struct Scene : English {
    test::TempDir dir{"cw-card-work"};
    // Must stay below dir: members are initialised in declaration order and this path is built
    // from dir. It points the data folder into the temporary one for the length of the test.
    test::EnvVar data{"XDG_DATA_HOME", (dir / "data").string()};
    fs::path video;
    chat::catalogs::Handle slot = chat::catalogs::make();
    // Filled by frames() alone. A test that calls poll itself drops the path that call may return.
    std::vector<fs::path> created;

    void SetUp() override {
        English::SetUp();
        test::Clip clip;
        clip.seconds = 3;
        video = test::make_clip(dir.path(), "clip.mp4", clip);
    }

    void TearDown() override {
        // Expected before the base fixture is torn down, so a hardware test still going at the end
        // of a test is reported against that test.
        EXPECT_TRUE(hardware_tests_ended());
        English::TearDown();
    }

    // Makes a card as for a real command: it starts in its check and reaches Ready only through
    // polled frames. The length, 3 s, is passed in and matches the clip made in SetUp. Previews go
    // below dir, where the tests can list what is left.
    ActionCard card(const std::string& arguments, const std::string& output) {
        ActionCard c = ActionCard::make(request(arguments, dir / output), video, test::ffmpeg_path(),
                                        card::Duration{3, 0}, slot, {});
        c.previews = dir / "previews";
        return c;
    }
    // Frames until `done` holds; every created path the card gives is kept.
    bool frames(ActionCard& c, const std::function<bool()>& done) {
        // Polls first and asks done afterwards, so the condition sees the state this frame
        // produced. Only the card given here advances; others stand still until they are polled
        // themselves. The result is false when the patience, doubled because real encodes run
        // here, is used up.
        return test::wait_until(
            [&] {
                if (auto p = c.poll(video)) created.push_back(*p);
                return done();
            },
            2 * test::kPatience);
    }
    // Waits for one exact kind, so a card that ends in another one uses up the whole patience.
    // Where several ends are possible, the tests use until_not and then assert the kind, which
    // fails at once and prints the card's state.
    bool until(ActionCard& c, CK kind) {
        return frames(c, [&] { return c.status().kind == kind; });
    }
    bool until_not(ActionCard& c, CK kind) {
        return frames(c, [&] { return c.status().kind != kind; });
    }
    // Until the created file's looks have answered.
    bool settled(ActionCard& c) {
        // Done comes before the looks at the created file: the probe, the subtitle counts and the
        // existence check run on after it and answer in later frames. Fields such as
        // output_metadata, loudness, picture_lost and qa_issues are read only after this wait.
        return frames(c, [&] { return !c.output_check && !c.qa_check && !c.result_check && c.result_exists; });
    }
};

using CardWork = Scene;

TEST_F(CardWork, ACopiedCutFromCheckToItsLooks) {
    ActionCard c = card("-t 1 -c copy", "cut.mp4");
    ASSERT_TRUE(until_not(c, CK::Checking));
    ASSERT_EQ(c.status().kind, CK::Ready) << c.status().debug();
    EXPECT_EQ(c.output_folder, dir.path());
    EXPECT_TRUE(c.cost);
    EXPECT_FALSE(c.picture.at_risk) << "a cut from the start";
    c.run(video);
    // Read with no poll in between: run itself must change the phase, not the next frame.
    ASSERT_EQ(c.status().kind, CK::Running) << "started at once, in the same frame";
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status(), (CardStatus{CK::Done, "cut.mp4"})) << c.status().debug();
    // Many frames were polled up to here, yet the list holds one entry, because poll hands the
    // path over in a single frame. Returning it in each frame after Done would fail here.
    EXPECT_EQ(created, std::vector<fs::path>{dir / "cut.mp4"}) << "the created path, once";
    ASSERT_EQ(c.events.size(), 2u);
    // The kind is asserted first because std::get throws on another alternative.
    ASSERT_TRUE(std::holds_alternative<log_view::event::Started>(c.events[0]));
    EXPECT_TRUE(std::get<log_view::event::Started>(c.events[0]).command.starts_with("ffmpeg "));
    const auto* done = std::get_if<log_view::event::Done>(&c.events[1]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "cut.mp4");

    ASSERT_TRUE(settled(c));
    EXPECT_EQ(c.result_exists, true);
    ASSERT_TRUE(c.output_metadata);
    EXPECT_FALSE(c.picture_lost);
    ASSERT_TRUE(c.loudness) << "a cut of a tone has its loudness";
    const auto lines = texts(c.lines());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Created: cut.mp4");
    // SetUp sets only the clip's length, so 320x240 is the default size of test::Clip, carried
    // through the stream copy unchanged.
    EXPECT_NE(lines[1].find("320x240 · with sound · "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" LUFS · "), std::string::npos) << lines[1];
    EXPECT_FALSE(c.reencoded_request()) << "the picture was kept";

    // The file goes away after the card has settled, and a new check must turn the answer from
    // true to false. The check is given a time one hour ahead of the clock, so the test needs no
    // real waiting before it.
    fs::remove(dir / "cut.mp4");
    c.start_result_check(std::chrono::steady_clock::now() + 1h);
    ASSERT_TRUE(frames(c, [&] { return !c.result_check; }));
    EXPECT_EQ(c.result_exists, false);
}

// A stream-copied cut that starts after the clip's only keyframe loses its picture; the
// re-encode it offers is a new card whose result has one.
TEST_F(CardWork, ACopiedCutThatLostItsPictureIsReencoded) {
    ActionCard c = card("-ss 1 -t 1 -c copy", "late.mp4");
    ASSERT_TRUE(until(c, CK::Ready)) << c.status().debug();
    // The risk is known at Ready, before anything runs: -ss 1 starts the cut a second into the
    // clip, while the cut from the start in the test above has no such warning.
    EXPECT_TRUE(c.picture.at_risk);
    c.run(video);
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status().kind, CK::Done) << c.status().debug();
    ASSERT_TRUE(settled(c));
    ASSERT_TRUE(c.picture_lost);
    const auto lines = texts(c.lines());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "The result has no picture, although the source video has one.");

    // Occupies the first name the re-encode would take, so the request has to move on to
    // "late-reencoded (1).mp4" rather than write over an existing file.
    test::write_bytes(dir / "late-reencoded.mp4", "taken");
    c.start_reencode();
    // Ends on either outcome, so a re-encode that gets no answer fails on the next line instead of
    // after the whole patience.
    ASSERT_TRUE(frames(c, [&] { return c.outbox.reencode.has_value() || c.reencode.no_answer; }));
    ASSERT_TRUE(c.outbox.reencode);
    EXPECT_EQ(c.outbox.reencode->output, dir / "late-reencoded (1).mp4");
    // -c copy is split into copies for sound, subtitles and data. Video is left out on purpose:
    // without a codec of its own ffmpeg encodes it, and an encoded picture can start at second 1
    // without an earlier keyframe.
    EXPECT_EQ(c.outbox.reencode->action.arguments, "-ss 1 -t 1 -c:a copy -c:s copy -c:d copy");

    // The card that lost its picture stays as it is. Its outbox only carries a request, and a
    // second card made from that request goes through check, run and looks like any other.
    ActionCard again = ActionCard::make(*c.outbox.reencode, video, test::ffmpeg_path(), card::Duration{3, 0}, slot, {});
    ASSERT_TRUE(until(again, CK::Ready)) << again.status().debug();
    again.run(video);
    ASSERT_TRUE(until_not(again, CK::Running));
    ASSERT_EQ(again.status(), (CardStatus{CK::Done, "late-reencoded (1).mp4"})) << again.status().debug();
    ASSERT_TRUE(settled(again));
    EXPECT_FALSE(again.picture_lost);
    ASSERT_TRUE(again.output_metadata);
    EXPECT_TRUE(again.output_metadata->video_codec);
}

// A sound file and a numbered picture series made by real ffmpeg runs of cards.
TEST_F(CardWork, ASoundFileAndAPictureSeries) {
    ActionCard wav = card("-c:a pcm_s16le", "out.wav");
    ActionCard frames_card = card("-frames:v 3", "frame_%03d.png");
    // The cards run one after the other, since frames() polls one card at a time.
    for (ActionCard* c : {&wav, &frames_card}) {
        ASSERT_TRUE(until(*c, CK::Ready)) << c->status().debug();
        c->run(video);
        ASSERT_TRUE(until_not(*c, CK::Running));
        ASSERT_EQ(c->status().kind, CK::Done) << c->status().debug();
        ASSERT_TRUE(settled(*c));
    }
    ASSERT_TRUE(wav.output_metadata);
    EXPECT_FALSE(wav.picture_lost) << "a sound file is given no reference video";
    EXPECT_TRUE(texts(wav.lines())[1].starts_with("00:00:03 · no picture · with sound · ")) << texts(wav.lines())[1];

    // The output name is a pattern, so no file called frame_%03d.png exists. ffmpeg numbers from
    // 1, which makes frame_001.png the file that stands for the series, both in result_path() and
    // in the existence check.
    EXPECT_EQ(frames_card.result_alt, dir / "frame_001.png");
    EXPECT_EQ(frames_card.result_path(), dir / "frame_001.png");
    EXPECT_EQ(frames_card.result_exists, true);
    EXPECT_FALSE(frames_card.output_metadata) << "a series is not probed";
}

TEST_F(CardWork, AReencodeWithoutSoundAndASoundTrackWithoutReference) {
    ActionCard quiet = card("-c:v libx264 -preset ultrafast -an", "quiet.mp4");
    ActionCard sound = card("-map 0:a -c copy", "sound.mp4");
    for (ActionCard* c : {&quiet, &sound}) {
        ASSERT_TRUE(until(*c, CK::Ready)) << c->status().debug();
        c->run(video);
        ASSERT_TRUE(until_not(*c, CK::Running));
        ASSERT_EQ(c->status().kind, CK::Done) << c->status().debug();
        // Waits for the probe alone, because the expectations below rest on its answer; the other
        // looks may still be running.
        ASSERT_TRUE(frames(*c, [&] { return !c->output_check; }));
    }
    EXPECT_TRUE(quiet.picture.reencoded);
    EXPECT_NE(texts(quiet.lines())[1].find("no sound"), std::string::npos) << texts(quiet.lines())[1];
    EXPECT_FALSE(quiet.loudness);
    ASSERT_TRUE(sound.output_metadata);
    // -map 0:a takes only the sound streams into the .mp4, so a missing picture is what the
    // command asked for and must not be reported as lost, although the extension is that of a
    // video.
    EXPECT_FALSE(sound.output_metadata->video_codec) << "the sound alone";
    EXPECT_FALSE(sound.picture_lost) << "a command that maps the sound alone is given no reference";
}

TEST_F(CardWork, AFailingCommandShowsFfmpegsSentence) {
    // 0:s:7 asks for the eighth subtitle stream, counted from 0, of a clip that has only a picture
    // and a tone. The card still reaches Ready, so the failure comes from the real ffmpeg run.
    ActionCard c = card("-map 0:s:7 -c copy", "subs.mp4");
    ASSERT_TRUE(until(c, CK::Ready)) << c.status().debug();
    c.run(video);
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status().kind, CK::Failed);
    EXPECT_FALSE(c.error_lines.empty());
    EXPECT_TRUE(created.empty());
    ASSERT_TRUE(std::holds_alternative<log_view::event::Failed>(c.events.back()));
    // The log event and the card must carry the same lines, so that the log view and the card tell
    // one story. A failed run also gives no created path, leaves a retry in the outbox and no file
    // on disk.
    EXPECT_EQ(std::get<log_view::event::Failed>(c.events.back()).details, c.error_lines);
    ASSERT_TRUE(c.outbox.retry_failure);
    EXPECT_FALSE(fs::exists(dir / "subs.mp4"));
}

TEST_F(CardWork, ASubtitleEditAndItsCounts) {
    // The first cue's text is 57 characters long, which gives the one long line. The first cue
    // ends at 4.0 s and the second starts at 3.5 s, which gives the one overlap.
    test::write_bytes(dir / "talk.srt",
                      "1\n00:00:01,000 --> 00:00:04,000\nThis line is far longer than forty-two characters, sadly.\n\n"
                      "2\n00:00:03,500 --> 00:00:06,000\nHi.\n\n");
    ActionCard c = ActionCard::shown(request("", dir / "talk.srt", "Shift"), video);
    chat::actions::SubtitleEdit edit;
    edit.operation.kind = chat::actions::SubtitleOperation::Kind::Shift;
    // Both cues move by the same 500 ms, to an end at 4.5 s and a start at 4.0 s, so the half
    // second of overlap is still there when the result is counted.
    edit.operation.offset_ms = 500;
    // A card from shown() gets its work and its Ready phase by hand, which skips the check that
    // card() goes through. The same pattern serves the translation and transcription tests.
    c.work = card::work::SubtitleEdit{chat::subtitle_edit::SubtitleRequest::make(edit, dir / "talk.srt", {dir / "talk.srt"})};
    c.phase = ph::Ready{};
    c.run(video);
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status().kind, CK::Done) << c.status().debug();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<log_view::event::Finished>(c.events.back()));
    ASSERT_TRUE(settled(c));
    EXPECT_FALSE(c.output_check) << "a subtitle file is not probed";
    ASSERT_TRUE(c.qa_issues);
    EXPECT_EQ(c.qa_issues->long_lines, 1u);
    EXPECT_EQ(c.qa_issues->overlaps, 1u);
}

// "N|[fr] text" for every numbered line the model was given.
test::model::Reply translating(const test::HttpRequest& r) {
    // The numbered lines are in the second message of the chat request, index 1, so a change in
    // the order of the messages breaks this server and not only the expectations.
    const auto body = nlohmann::json::parse(r.body);
    const std::string batch = body["messages"][1]["content"];
    std::string text;
    std::size_t at = 0;
    while (at < batch.size()) {
        // The last line may have no newline; its end is then the end of the text, and at = end + 1
        // goes past the size and stops the loop.
        std::size_t end = batch.find('\n', at);
        if (end == std::string::npos) end = batch.size();
        const std::string line = batch.substr(at, end - at);
        // Only the first bar splits number from text, so bars inside a subtitle survive. "1|Good
        // morning." becomes "1|[fr] Good morning."; empty lines, lines starting with # and lines
        // without a bar get no answer.
        if (const auto bar = line.find('|'); !line.empty() && line[0] != '#' && bar != std::string::npos)
            text += line.substr(0, bar) + "|[fr] " + line.substr(bar + 1) + "\n";
        at = end + 1;
    }
    using namespace test::model;
    return Reply::stream({sse(openai_text(text)), sse(openai_finish("stop")), kDone}, 64);
}

TEST_F(CardWork, ATranslationByTheScriptedModel) {
    test::model::ModelServer server;
    server.on("/v1/chat/completions", [](const test::HttpRequest& r) { return translating(r); });
    test::write_bytes(dir / "talk.srt",
                      "1\n00:00:01,000 --> 00:00:02,000\nGood morning.\n\n2\n00:00:03,000 --> 00:00:04,000\nSee you.\n\n");
    ActionCard c = ActionCard::shown(request("", dir / "talk.fr.srt", "Translate"), video);
    chat::translation::ProviderLink link{"test-model", "", server.url("/v1"), providers::catalog::find("lmstudio"), nullptr};
    c.work = card::work::Translation{{dir / "talk.srt", "fr", std::nullopt, std::nullopt}, link};
    c.phase = ph::Ready{};
    // Emptied before run, so a message found afterwards was logged by this card.
    test::fresh_log_capture();
    c.run(video);
    ASSERT_EQ(c.status().kind, CK::Running);
    EXPECT_TRUE(test::log_capture().has(log::Level::Info, kTarget,
                                        "chat: subtitle translation started by the user with LM Studio"));
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status().kind, CK::Done) << c.status().debug();
    // Both cues of two are counted: the final progress must still be there once the card is Done.
    EXPECT_EQ(c.translation_progress, (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
    ASSERT_EQ(created.size(), 1u);
    // Reads the written file back, so the expectations cover the whole way from the model's
    // numbered lines to cues on disk.
    auto read = subtitles::read_file_with(created[0], std::nullopt);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->subtitles.cues.size(), 2u);
    EXPECT_EQ(read->subtitles.cues[0].text, "[fr] Good morning.");
    EXPECT_TRUE(std::holds_alternative<log_view::event::Finished>(c.events.back()));
}

TEST_F(CardWork, ATranscriptionByTheCloudService) {
    test::HttpServer server;
    server.route("POST", "/v1/audio/transcriptions", [](const test::HttpRequest&) {
        return test::HttpResponse::text(
            R"({"task":"transcribe","segments":[{"start":0,"end":1.5,"text":" Hello "},{"start":1.5,"end":2,"text":"there"}]})");
    });
    // The card's work keeps a pointer to this row, so the row is static and outlives the card and
    // whatever the card has started.
    static const whisper::models::Model row{"base", "ggml-base.bin", "https://x/ggml-base.bin", "", 142'000'000};
    ActionCard c = ActionCard::shown(request("", dir / "clip.srt", "Transcription"), video);
    // The model path lies in a folder nobody made and its installed flag is false. That alone
    // would hold up a local transcription; with cloud_engine set, run goes to the service instead.
    c.work = card::work::Transcription{video, "en", {dir / "models" / "ggml-base.bin", &row, false}, "en"};
    c.ffmpeg = test::ffmpeg_path();
    whisper::cloud::CloudEngine cloud;
    // The address ends in a slash, and the request must still arrive at /v1/audio/transcriptions.
    // A doubled slash would miss the route and the count of 1 below.
    cloud.target = whisper::cloud::Target{server.url("/v1/"), providers::catalog::find("openai"), "whisper-1"};
    cloud.fixed_key = secret_text::ApiKey("sk-card-test");
    cloud.ffmpeg = test::ffmpeg_path();
    c.cloud_engine = std::move(cloud);
    c.phase = ph::Ready{};
    c.run(video);
    ASSERT_EQ(c.status().kind, CK::Running) << "the local model is missing: the cloud service transcribes";
    EXPECT_TRUE(std::holds_alternative<log_view::event::Transcribing>(c.events.back()));
    ASSERT_TRUE(until_not(c, CK::Running));
    ASSERT_EQ(c.status().kind, CK::Done) << c.status().debug();
    EXPECT_EQ(server.count("/v1/audio/transcriptions"), 1u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].extension(), ".srt");
    // A transcription ends its events with Done, like an ffmpeg run, while the subtitle edit and
    // the translation end with Finished.
    EXPECT_TRUE(std::holds_alternative<log_view::event::Done>(c.events.back()));
    ASSERT_TRUE(settled(c));
    EXPECT_FALSE(c.output_check);
}

TEST_F(CardWork, APreviewAndACardDroppedWhileItsPreviewRenders) {
    ActionCard c = card("-c:v libx264 -preset ultrafast -an", "small.mp4");
    ASSERT_TRUE(until(c, CK::Ready)) << c.status().debug();
    // preview_run is set as soon as this returns and cleared by a later frame, which fills either
    // outbox.preview or preview_error.
    c.start_preview(video, ffmpeg::gate::Duration{1, 0});
    ASSERT_TRUE(c.preview_run);
    ASSERT_TRUE(frames(c, [&] { return !c.preview_run; }));
    ASSERT_TRUE(c.outbox.preview) << (c.preview_error ? c.preview_error->str() : "");
    EXPECT_TRUE(fs::is_regular_file(c.outbox.preview->file));
    EXPECT_TRUE(c.preview_shown);
    // Copied out so that the folder can still be looked up after cancel, without reading the
    // outbox again.
    const fs::path first = c.outbox.preview->folder;
    c.cancel();  // a Ready card: Cancel forgets the preview
    EXPECT_FALSE(fs::exists(first));

    // The render's thread is joined here so the test sees where it ended.
    std::vector<std::thread> threads;
    {
        ActionCard d = card("-c:v libx264 -preset ultrafast -an", "small.mp4");
        ASSERT_TRUE(until(d, CK::Ready)) << d.status().debug();
        // Replaces the card's way of starting a thread. The vector is declared outside the block
        // because it must outlive d: the render goes on after the card is destroyed, and
        // destroying a std::thread that was not joined ends the program.
        d.launch = [&](std::string, std::function<void()> body) -> Result<void, IoError> {
            threads.emplace_back(std::move(body));
            return {};
        };
        d.start_preview(video, ffmpeg::gate::Duration{1, 0});
        ASSERT_TRUE(d.preview_run);
    }
    // The folder may be looked at only after the join, since until then the render could still be
    // writing to it or removing it.
    for (auto& t : threads) t.join();
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir / "previews")) left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << "a card removed while its preview renders leaves no preview folder behind";

    ActionCard copy = card("-c copy", "same.mp4");
    ASSERT_TRUE(until(copy, CK::Ready)) << copy.status().debug();
    // The refusal takes the same route as a rendered preview: frames until preview_run is clear,
    // then the reason in preview_error.
    copy.start_preview(video, ffmpeg::gate::Duration{1, 0});
    ASSERT_TRUE(frames(copy, [&] { return !copy.preview_run; }));
    EXPECT_EQ(copy.preview_error, "This command copies its streams: it is already instant.");
}

// At exit a card is told to stop, then waited for without a frame: a preview being made has
// answered and left no folder once the wait returns, and a translation whose model stalls ends
// cancelled within the wait.
TEST_F(CardWork, AtExitAStoppedCardIsWaitedFor) {
    ActionCard c = card("-c:v libx264 -preset ultrafast -an", "small.mp4");
    ASSERT_TRUE(until(c, CK::Ready)) << c.status().debug();
    c.start_preview(video, ffmpeg::gate::Duration{1, 0});
    ASSERT_TRUE(c.preview_run);
    c.cancel_run();
    // No frame is polled between cancel_run and the next expectation, so wait_run itself has to
    // take the preview's answer and clear preview_run, and has to do so before the deadline.
    c.wait_run(std::chrono::steady_clock::now() + card::kExitWait);
    EXPECT_FALSE(c.preview_run);
    EXPECT_TRUE(test::entry_names(dir / "previews").empty()) << "no preview folder left behind";

    test::model::ModelServer server;
    test::model::Reply stalled = test::model::Reply::stream({test::model::sse(test::model::openai_text(""))});
    // Far longer than the wait below is meant to take, so a job that ends in time ended through
    // the cancel and not through the server.
    stalled.stall = 120s;  // only the cancel ends it
    server.on("/v1/chat/completions", stalled);
    test::write_bytes(dir / "talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nGood morning.\n\n");
    ActionCard t = ActionCard::shown(request("", dir / "talk.fr.srt", "Translate"), video);
    chat::translation::ProviderLink link{"test-model", "", server.url("/v1"), providers::catalog::find("lmstudio"), nullptr};
    t.work = card::work::Translation{{dir / "talk.srt", "fr", std::nullopt, std::nullopt}, link};
    t.phase = ph::Ready{};
    t.run(video);
    ASSERT_EQ(t.status().kind, CK::Running);
    // Makes sure the request has reached the server, so the cancel meets a transfer that is really
    // waiting for the model and not a job that has yet to send anything.
    ASSERT_TRUE(test::wait_until([&] { return server.count("/v1/chat/completions") == 1; }));
    t.cancel_run();
    t.wait_run(std::chrono::steady_clock::now() + card::kExitWait);
    // Without a poll the card stays in its Running phase even though the work is over, so the
    // outcome is taken from the job itself. Its text must equal that of a cancelled translation,
    // and no half-made file may remain.
    auto* running = std::get_if<ph::Running>(&t.phase);
    ASSERT_TRUE(running && running->job);
    const auto outcome = running->job->poll();
    ASSERT_TRUE(outcome) << "ended within the wait";
    EXPECT_EQ(outcome->result.text, chat::translation::cancelled().result.text);
    EXPECT_FALSE(fs::exists(dir / "talk.fr.srt"));
}

// Speech models from a loopback server: one transfer for every card that needs the file.
struct ModelDownloads : Scene {
    test::HttpServer server;
    // 40,000 bytes are served as 40 pieces of 1,000. SetUp replaces the fill with a repeating
    // alphabet before the digest is taken.
    std::string body = std::string(40'000, 'm');
    std::string digest, url;
    // Keeps a transfer halfway until a test clears it. Atomic because the server's handler reads
    // it while the test writes it.
    std::atomic<bool> hold{true};
    // Shared, because fetch_model takes its own reference: a download that ends after its card
    // still has a client to work with.
    std::shared_ptr<net::HttpClient> client = std::make_shared<net::HttpClient>(
        net::HttpClient::with_redirect_policy({1 << 24, 5s, 60s}, std::nullopt).value());

    void SetUp() override {
        Scene::SetUp();
        // 1,000 leaves 12 when divided by 26, so piece 0 starts with 'a' and piece 1 with 'm'.
        // Neighbouring pieces that are swapped therefore change the digest, which a body of one
        // letter would not show.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        checked_download::Sha256 h;
        h.update(body);
        digest = h.finish();
        url = server.url("/ggml-test.bin");
        server.route("GET", "/ggml-test.bin", [this](const test::HttpRequest&) {
            test::HttpResponse r;
            r.pieces = [this](std::size_t i) -> std::optional<std::string> {
                // Piece 39 is the last one; at i = 40 the product reaches 40,000 and the empty
                // answer ends the body.
                if (i * 1000 >= body.size()) return std::nullopt;
                // By now pieces 0 to 19, 20,000 of 40,000 bytes, are handed over, so a card has
                // progress to show while the transfer cannot finish.
                if (i == 20) test::wait_until([&] { return !hold.load(); });
                return body.substr(i * 1000, 1000);
            };
            r.content_length = body.size();
            r.pause = 5ms;  // a client that hangs up is seen between two pieces
            return r;
        });
    }
    void TearDown() override {
        // Comes first, so that a handler still waiting at piece 20 goes on at once instead of
        // sitting out its patience while the fixture is taken down.
        hold = false;
        Scene::TearDown();
    }
    // Rows live as long as the process: a download's task may end after its card.
    const whisper::models::Model& row(std::string digest_text, std::string file = "ggml-test.bin") {
        // Both containers are deques because push_back leaves references to their elements valid.
        // f and u stay good through the later pushes, and so do rows handed out earlier; a vector
        // could move them.
        static std::deque<std::string> texts;
        static std::deque<whisper::models::Model> rows;
        texts.push_back(std::move(file));
        const std::string& f = texts.back();
        // url is read at the time of the call, so a test that wants another address has to set it
        // before it asks for the row.
        texts.push_back(url);
        const std::string& u = texts.back();
        texts.push_back(std::move(digest_text));
        rows.push_back({"test", f, u, texts.back(), body.size()});
        return rows.back();
    }
    ActionCard transcription(const whisper::models::Model& model) {
        ActionCard c = ActionCard::shown(request("", dir / "clip.srt", "Transcription"), video);
        c.work = card::work::Transcription{video, "auto", {dir / "models" / std::string(model.file), &model, false}, "auto"};
        c.ffmpeg = test::ffmpeg_path();
        // The card starts with its model missing and waits in ModelAsked. Polling alone does not
        // move it on: it needs ask_model_download or another card's running transfer of the same
        // file.
        c.phase = ph::ModelAsked{};
        // Captures a copy of the shared client and not the fixture, since the task may still be
        // running when the card is gone.
        c.fetch_model = [c = client](const whisper::models::Model& m, fs::path folder, whisper::FractionFn progress) {
            return whisper::download_with(*c, m, std::move(folder), std::move(progress));
        };
        return c;
    }
};

TEST_F(ModelDownloads, TwoCardsShareOneTransfer) {
    const auto& model = row(digest);
    ActionCard a = transcription(model), b = transcription(model);
    for (int i = 0; i < 3; ++i) {
        a.poll(video);
        b.poll(video);
    }
    EXPECT_EQ(a.status().kind, CK::Checking);
    EXPECT_TRUE(std::holds_alternative<ph::ModelAsked>(a.phase)) << "nothing downloads before the user asks";
    EXPECT_EQ(server.request_count(), 0u);

    test::fresh_log_capture();
    a.ask_model_download();
    // ask_model_download only notes the wish; the polled frame after it starts the download and
    // changes the phase.
    a.poll(video);
    ASSERT_TRUE(std::holds_alternative<ph::ModelDownloading>(a.phase));
    EXPECT_TRUE(test::log_capture().has(log::Level::Info, kTarget, "chat: the Whisper model ggml-test.bin downloads for the card"));
    ASSERT_TRUE(test::wait_until([&] { return server.count("/ggml-test.bin") > 0; }));
    // The second card needs the same file: it follows the running transfer without a press.
    ASSERT_TRUE(frames(b, [&] { return std::holds_alternative<ph::ModelDownloading>(b.phase); }));
    // Holds because the server stops at piece 20 and states the full length: the fraction can rise
    // above 0, and the transfer cannot end before the bar is seen.
    ASSERT_TRUE(frames(b, [&] { return b.lines()[0].fraction.value_or(0) > 0; })) << "the bar follows the transfer";
    // The settings view's download of the same file follows it too.
    auto settings_view = runtime::spawn([&] {
        return whisper::download_with(*client, model, dir / "models", {});
    }).value();
    // Released only after the third download was spawned, so that all three callers want the file
    // before the transfer is allowed to finish.
    hold = false;
    auto third = settings_view.wait();
    ASSERT_TRUE(third.ok() && *third.value);
    // Accepts Refused as well, so a failed download ends the wait early and the assertions below
    // print the reason.
    ASSERT_TRUE(frames(a, [&] { return a.status().kind == CK::Ready || a.status().kind == CK::Refused; }));
    ASSERT_TRUE(frames(b, [&] { return b.status().kind == CK::Ready || b.status().kind == CK::Refused; }));
    ASSERT_EQ(a.status().kind, CK::Ready) << a.status().debug();
    ASSERT_EQ(b.status().kind, CK::Ready) << b.status().debug();
    const auto& ma = std::get<card::work::Transcription>(a.work).model;
    const auto& mb = std::get<card::work::Transcription>(b.work).model;
    // The result has to be written into each card's own work: the path and the installed flag are
    // what a later run goes by, and card b gets them without having asked.
    EXPECT_TRUE(ma.installed && mb.installed);
    EXPECT_EQ(ma.path, dir / "models" / "ggml-test.bin");
    EXPECT_EQ(mb.path, ma.path);
    EXPECT_EQ(third.value->value(), ma.path);
    EXPECT_EQ(server.count("/ggml-test.bin"), 1u) << "one GET for both cards and the settings view";

    // A card made before the model was there: asked now, it finds the model installed.
    ActionCard late = transcription(model);
    // transcription() sets installed to false although the file is now on disk, so it is the
    // asking that finds the model and brings the card to Ready.
    late.ask_model_download();
    ASSERT_TRUE(frames(late, [&] { return late.status().kind == CK::Ready || late.status().kind == CK::Refused; }));
    EXPECT_EQ(late.status().kind, CK::Ready) << late.status().debug();
    EXPECT_EQ(server.count("/ggml-test.bin"), 1u) << "nothing is fetched again";
    EXPECT_TRUE(test::log_capture().has(log::Level::Info, kTarget,
                                        "chat: the Whisper model " + (dir / "models" / "ggml-test.bin").string() +
                                            " is installed"));
}

// Without a network the refused card says so, naming the host it could not find, and keeps
// both ways on: Download the model again, and Cancel, which closes it.
TEST_F(ModelDownloads, ARefusedDownloadSaysWhyAndKeepsCancelAndATryAgain) {
    // Names under .invalid are reserved and do not resolve, so the lookup fails without depending
    // on a real host. It is set before row() is called, which copies it.
    url = "http://models.no-such-host.invalid/ggml-test.bin";
    ActionCard c = transcription(row(digest));
    test::fresh_log_capture();
    c.ask_model_download();
    ASSERT_TRUE(frames(c, [&] { return c.status().kind == CK::Refused; }));
    EXPECT_EQ(c.status().text,
              "The Whisper model \"test\" could not be downloaded. No internet connection: the address "
              "models.no-such-host.invalid could not be found. Check the connection and the address, then try again.");
    // Only the start is compared, because the rest is the network library's own wording and may
    // differ between systems. The card's text above is compared in full, since it is the program's
    // own.
    EXPECT_TRUE(test::log_capture().has_prefix(log::Level::Warn, "chat: the Whisper model download failed (Whisper model download: download failed: network error: "))
        << "the library's words go to the log";
    std::vector<card::Action> offered;
    for (const auto& b : c.button_specs(false)) offered.push_back(b.action);
    EXPECT_NE(std::find(offered.begin(), offered.end(), card::Action::DownloadModel), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), card::Action::Cancel), offered.end());
    // Cancel depends on the phase: here, on a refused card, it closes the card, while in the test
    // below it turns a running download into a refusal.
    c.cancel();
    EXPECT_EQ(c.status().kind, CK::Dismissed);
}

TEST_F(ModelDownloads, CancelledOrInvalid) {
    ActionCard c = transcription(row(digest));
    c.ask_model_download();
    c.poll(video);
    ASSERT_TRUE(std::holds_alternative<ph::ModelDownloading>(c.phase));
    // The transfer has to be open at the server before the cancel, or there would be no stream to
    // break further down.
    ASSERT_TRUE(test::wait_until([&] { return server.count("/ggml-test.bin") > 0; }));
    c.cancel();
    // Compared without a poll: cancel changes the card itself, and the user sees the refusal
    // before the transfer has really stopped.
    EXPECT_EQ(c.status(), (CardStatus{CK::Refused, "The download of the Whisper model \"test\" was cancelled"}))
        << "refused, not failed";
    // A handler waiting at piece 20 writes nothing and so cannot notice that the client is gone.
    // Once released it goes on sending, and the pause between pieces lets it see the closed
    // connection.
    hold = false;
    EXPECT_TRUE(server.wait_streams_broken(1, test::kPatience)) << "the transfer stops with its card";

    // Asked again from the refused card; a row that is not valid fails before any request.
    const std::size_t before = server.request_count();
    // 64 characters is the length of a SHA-256 in hex, but these are capital letters. The row is
    // turned down as invalid, and the unchanged request count shows that this happens before the
    // network is used.
    ActionCard bad = transcription(row(std::string(64, 'A')));
    test::fresh_log_capture();
    bad.ask_model_download();
    ASSERT_TRUE(frames(bad, [&] { return bad.status().kind == CK::Refused; }));
    EXPECT_TRUE(bad.status().text.starts_with("The Whisper model \"test\" could not be downloaded. "))
        << bad.status().text;
    EXPECT_EQ(server.request_count(), before);
    EXPECT_TRUE(test::log_capture().has(log::Level::Warn, kTarget,
                                        "chat: the Whisper model download failed (invalid Whisper model: "
                                        "\"ggml-test.bin\")"));
    // The refused card goes back to ModelAsked at once and from there takes the usual way. With
    // hold cleared the second attempt can run to its end, and Ready shows that the cancelled one
    // left nothing in its way.
    c.ask_model_download();
    EXPECT_TRUE(std::holds_alternative<ph::ModelAsked>(c.phase));
    ASSERT_TRUE(frames(c, [&] { return c.status().kind == CK::Ready || c.status().kind == CK::Refused; }));
    EXPECT_EQ(c.status().kind, CK::Ready) << c.status().debug();
}

}  // namespace
}  // namespace cw::app::ui
