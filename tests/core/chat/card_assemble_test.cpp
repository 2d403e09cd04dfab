// The assembly and translation checks over real files, and the assembly card's texts.
#include "core/chat/card_assemble.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/children.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace cw::chat::card_assemble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = policy::Decision::Kind;
using ffmpeg::assemble::AssembleError;

// The number in the error goes into the sentence as it is. It is an input's position counted from
// 1, or the file count for TooManyFiles; the sentences without a number ignore it.
TEST(AssembleTexts, EveryErrorHasItsSentence) {
    i18n::CURRENT = i18n::ENGLISH;
    using K = AssembleError::Kind;
    const std::pair<AssembleError, std::string> cases[] = {
        {{K::TooFewFiles, 0}, "joining videos needs at least two files"},
        {{K::TooManyFiles, 12}, "12 files: at most 10 may be assembled in one output"},
        {{K::NoVideoStream, 2}, "input 2 has no video stream: a video output needs one from every input"},
        {{K::NoAudioStream, 3}, "input 3 has no audio stream: an audio output needs one from every input"},
        {{K::NoDuration, 1}, "input 1 has no known duration: the assembly cannot be timed"},
        {{K::UnsafeName, 4},
         "the name of input 4 cannot be passed to ffmpeg unchanged: no quote, '$', '|', '&', '`' or control character"},
        {{K::NotMedia, 0}, "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav…)"},
        {{K::PipNeedsTwo, 0}, "picture-in-picture needs exactly two files: a background and an inset"},
        {{K::TransitionTooLong, 0},
         "the transition is longer than the shortest picture: a cross-fade cannot exceed the video stream duration of "
         "any clip"},
    };
    for (const auto& [e, want] : cases) EXPECT_EQ(assemble_error_text(e), want);
    i18n::CURRENT = i18n::FRENCH;
    EXPECT_EQ(assemble_error_text({K::NoAudioStream, 2}),
              "l'entrée 2 n'a pas de flux audio : une sortie audio en demande un dans chaque entrée");
    // The language is a global shared by the whole process, so it is put back for the tests that
    // follow.
    i18n::CURRENT = i18n::ENGLISH;
}

// The line is built from file names alone: "/v/sub/b.mp4" shows as b.mp4. The transition is added
// only when a join has one.
TEST(AssembleTexts, TheSummaryLine) {
    actions::Assemble join;
    join.output = "joined.mp4";
    const std::vector<fs::path> inputs = {"/v/a.mp4", "/v/sub/b.mp4"};
    EXPECT_EQ(cards::assemble_redo(join, inputs, "/v/joined.mp4"), "assemble concat a.mp4 + b.mp4 -> joined.mp4");
    join.transition_ms = 500;
    EXPECT_EQ(cards::assemble_redo(join, inputs, "/v/joined.mp4"),
              "assemble concat a.mp4 + b.mp4 -> joined.mp4 transition 500ms");
    // The copy still holds the 500 ms transition, so its absence from the line comes from the mode
    // and not from an empty field.
    actions::Assemble pip = join;
    pip.mode = actions::AssembleMode::Pip;
    EXPECT_EQ(cards::assemble_redo(pip, inputs, "/v/joined.mp4"), "assemble pip a.mp4 + b.mp4 -> joined.mp4")
        << "a picture-in-picture has no transition";
    // A path ending in a slash has no file name. An input then shows as "?", while the output
    // falls back to the name in the action.
    EXPECT_EQ(cards::assemble_redo(join, {"/v/a.mp4", "/v/"}, "/v/"),
              "assemble concat a.mp4 + ? -> joined.mp4 transition 500ms");
    // The byte FF is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The
    // output name comes from the path here, o.mp4, not from the action's joined.mp4.
    EXPECT_EQ(cards::assemble_redo(join, {std::string("/v/\xff.mp4"), "/v/b.mp4"}, "/v/o.mp4"),
              "assemble concat \xEF\xBF\xBD.mp4 + b.mp4 -> o.mp4 transition 500ms");
}

// The members are built in the order they are declared: the variable's value is a path under the
// temporary folder, so the folder must come first.
struct Assembly : ::testing::Test {
    test::TempDir dir{"cw-assemble"};
    test::EnvVar data{"XDG_DATA_HOME", (dir / "data").string()};
    fs::path video;

    void SetUp() override {
        i18n::CURRENT = i18n::ENGLISH;
        test::Clip clip;
        clip.seconds = 2;
        video = test::make_clip(dir.path(), "clip.mp4", clip);
    }

    // The action gets bare file names and the request full paths, in the same order. The names are
    // read before the list is moved into the request; after the move it could no longer be relied
    // on.
    cards::AssembleCheck job(const test::CountedTools& tools, std::vector<fs::path> inputs, std::string output,
                             actions::AssembleMode mode = actions::AssembleMode::Concat) {
        executor::AssembleRequest r;
        r.action.mode = mode;
        for (const auto& i : inputs) r.action.inputs.push_back(i.filename().string());
        r.action.output = output;
        r.inputs = std::move(inputs);
        r.output = dir / output;
        // The tools are the counting ones, so a test can tell how many probes a check started. The
        // two seconds are the length of the fixture's clip.
        return {std::move(r), video, tools.tools().ffmpeg, tools.tools().ffprobe, catalogs::make(),
                ffmpeg::probe::Duration{2, 0}};
    }
};

// Probes are shared by file, but the results stay per input: one start fills two equal durations.
// The title adds both, 1 s + 1 s, hence 00:00:02.
TEST_F(Assembly, OneFileTwiceIsProbedOnceAndListedTwice) {
    test::CountedTools tools;
    test::Clip other;
    other.seconds = 1;
    const fs::path b = test::make_clip(dir.path(), "b.mp4", other);
    const auto checked = assembled(job(tools, {b, b}, "joined.mp4"), make_cancel_flag());
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->decision.kind, Kind::Run) << checked->decision.refusal;
    EXPECT_EQ(tools.ffprobe_starts(), 1u);
    ASSERT_EQ(checked->input_durations.size(), 2u);
    EXPECT_EQ(checked->input_durations[0], checked->input_durations[1]);
    // A lower bound is enough, since an encoded clip need not last exactly one second.
    EXPECT_GT(checked->input_durations[0], 900ms);
    ASSERT_TRUE(checked->rebuilt_request);
    EXPECT_EQ(checked->rebuilt_request->action.description, "Join 2 files into one, 00:00:02 in all");
    EXPECT_EQ(checked->rebuilt_request->output, dir / "joined.mp4");
    EXPECT_FALSE(checked->picture);
    EXPECT_EQ(checked->estimate.size_kind, card_cost::SizeKind::Unknown) << "re-encoded at a quality, no bitrate";
}

// The description is trimmed and replaces the generated title. The second input is passed by a
// quoted relative path, while the first, being the loaded video, must not appear in the arguments,
// or it would be opened twice.
TEST_F(Assembly, TheLoadedVideoIsPassedAsItselfAndADescriptionTitlesTheCard) {
    test::CountedTools tools;
    test::Clip other;
    other.seconds = 1;
    const fs::path b = test::make_clip(dir.path(), "b.mp4", other);
    auto j = job(tools, {video, b}, "joined.mkv");
    j.request.action.description = "  Both clips  ";
    const auto checked = assembled(j, make_cancel_flag());
    ASSERT_TRUE(checked && checked->rebuilt_request);
    ASSERT_EQ(checked->decision.kind, Kind::Run) << checked->decision.refusal;
    EXPECT_EQ(checked->rebuilt_request->action.description, "Both clips");
    const auto& words = checked->rebuilt_request->action.arguments;
    EXPECT_NE(words.find("\"./b.mp4\""), std::string::npos) << words;
    EXPECT_EQ(words.find("clip.mp4"), std::string::npos) << "the loaded video is the command's own input";
}

// The m4a name makes this an audio output, so each input needs sound. The loaded video has it and
// the silent clip does not, which is why the error names input 2. A refusal carries no estimate,
// durations or request.
TEST_F(Assembly, AClipWithoutSoundCannotJoinAnAudioOutput) {
    test::CountedTools tools;
    test::Clip silent;
    silent.audio = false;
    const fs::path mute = test::make_clip(dir.path(), "mute.mp4", silent);
    const auto checked = assembled(job(tools, {video, mute}, "joined.m4a"), make_cancel_flag());
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->decision.kind, Kind::Refused);
    EXPECT_EQ(checked->decision.refusal,
              "input 2 has no audio stream: an audio output needs one from every input");
    EXPECT_EQ(checked->estimate.size_kind, card_cost::SizeKind::None);
    EXPECT_TRUE(checked->input_durations.empty());
    EXPECT_FALSE(checked->rebuilt_request);
}

TEST_F(Assembly, ASecondInputThatDoesNotAnswerRefusesTheCard) {
    // The stub looks for slow.mp4 in its arguments and sleeps on that file; on others it hands
    // over to the real ffprobe. With exec the shell becomes the sleep itself, so killing the
    // recorded process leaves no child behind.
    test::CountedTools tools("", "case \"$*\" in *slow.mp4*) exec sleep 60 ;; esac\nexec /usr/bin/ffprobe \"$@\"");
    const fs::path slow = test::make_clip(dir.path(), "slow.mp4");
    // Long enough for the first input's real probe on a loaded machine; the second never answers.
    const auto checked = assembled(job(tools, {video, slow}, "joined.mp4"), make_cancel_flag(), 5s);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->decision.kind, Kind::Refused);
    EXPECT_EQ(checked->decision.refusal, "Could not read input 2: nothing was run.");
    // Checked first because an empty list would make the next line pass without proving anything.
    EXPECT_FALSE(tools.pids().empty());
    test::expect_gone(tools.pids());
}

// The sender is moved into the worker, so when the check returns without sending, the channel
// closes and the receiver sees Disconnected. A timeout instead would mean that the check was still
// running.
TEST_F(Assembly, ACancelDuringAProbeSendsNothing) {
    test::CountedTools tools("", "exec sleep 60");
    auto ch = make_channel<Checked>();
    auto cancel = make_cancel_flag();
    std::thread worker(check_assemble, job(tools, {video, video}, "joined.mp4"), std::move(ch.sender), cancel);
    // Waits up to 30 seconds (600 times 50 ms) for the probe to start, so that the cancel strikes
    // a running ffprobe and not a check that has yet to begin.
    for (int i = 0; i < 600 && tools.ffprobe_starts() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(tools.ffprobe_starts(), 1u);
    cancel->store(true);
    // Ten seconds is far below the stub's sleep of 60, so an answer within it means that the probe
    // was stopped and did not end by itself.
    auto answer = ch.receiver.recv_timeout(10s);
    worker.join();
    EXPECT_EQ(answer.status, RecvStatus::Disconnected);
    EXPECT_FALSE(tools.pids().empty());
    test::expect_gone(tools.pids());
}

TEST_F(Assembly, APictureInPictureIsTitledByItsLength) {
    test::CountedTools tools;
    // A long background, cheaply: one small picture a second.
    test::Clip background;
    // 3903 seconds are 1 hour (3600), 5 minutes (300) and 3 seconds, which gives each field of the
    // title its own value. The two-second inset adds nothing to the length.
    background.seconds = 3903;
    background.width = 64;
    background.height = 48;
    background.rate = 1;
    background.audio = false;
    background.output_args = {"-preset", "ultrafast"};
    const fs::path bg = test::make_clip(dir.path(), "long.mp4", background);
    auto j = job(tools, {bg, video}, "pip.mp4", actions::AssembleMode::Pip);
    // The transition is set on purpose: a join with the same value starts further probes to
    // measure its pictures, and this mode must ignore it.
    j.request.action.transition_ms = 500;
    const auto checked = assembled(j, make_cancel_flag());
    ASSERT_TRUE(checked && checked->rebuilt_request) << (checked ? checked->decision.refusal : "");
    EXPECT_EQ(checked->rebuilt_request->action.description, "Picture-in-picture, 01:05:03 long");
    EXPECT_EQ(tools.ffprobe_starts(), 2u) << "a picture-in-picture measures no picture lengths";
}

// The shortest picture, one second here, limits the cross-fade: 500 ms fits and 5000 ms is
// refused. The picture's own length is probed apart from the file's, so two inputs cost two starts
// each.
TEST_F(Assembly, AJoinWithACrossFadeMeasuresItsPictures) {
    test::CountedTools tools;
    test::Clip other;
    other.seconds = 1;
    const fs::path b = test::make_clip(dir.path(), "b.mp4", other);
    auto j = job(tools, {video, b}, "joined.mp4");
    j.request.action.transition_ms = 500;
    const auto checked = assembled(j, make_cancel_flag());
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->decision.kind, Kind::Run) << checked->decision.refusal;
    EXPECT_EQ(tools.ffprobe_starts(), 4u) << "each input probed, then its picture's own length";
    EXPECT_NE(checked->rebuilt_request->action.arguments.find("xfade"), std::string::npos);

    // The same job is used again with one field changed, so the difference in the answer comes
    // from the transition alone.
    j.request.action.transition_ms = 5000;
    const auto too_long = assembled(j, make_cancel_flag());
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->decision.refusal, assemble_error_text({AssembleError::Kind::TransitionTooLong, 0}));
}

// The pair holds the cues first and the requests second: the two cues of talk.srt fit in one
// request. A file with nothing to translate is an error with its reason, never a count of zero.
TEST(TranslationCheck, CountsCuesAndRequestsOrSaysWhy) {
    i18n::CURRENT = i18n::ENGLISH;
    test::TempDir dir{"cw-translate"};
    test::write_bytes(dir / "talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n"
                                        "2\n00:00:03,000 --> 00:00:04,000\nWorld\n\n");
    test::write_bytes(dir / "empty.srt", "");
    // The one event is a Comment, which is not shown as a subtitle. The file is therefore not
    // empty, yet has nothing to translate, and gets its own message.
    test::write_bytes(dir / "notes.ass",
                      "[Script Info]\nTitle: t\n\n[Events]\n"
                      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                      "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,only a note\n");

    const auto talk = translation_counts(dir / "talk.srt");
    ASSERT_TRUE(talk) << talk.error();
    EXPECT_EQ(talk.value(), (std::pair<std::size_t, std::size_t>{2, 1}));
    const std::pair<const char*, std::string> refused[] = {
        {"empty.srt", "the file holds no subtitle line to translate: nothing was written"},
        {"notes.ass", "the file holds only comments, no line to translate: nothing was written"},
        {"missing.srt", "The subtitle file could not be read."},
    };
    for (const auto& [name, want] : refused) {
        const auto r = translation_counts(dir / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), want) << name;
    }

    auto ch = make_channel<cards::Counts>();
    // This runs on the calling thread, so the answer is already in the channel when it returns and
    // can be taken without waiting.
    read_translation(dir / "talk.srt", ch.sender);
    auto answer = ch.receiver.try_recv();
    // ok() speaks for the channel; the value received is itself a result, hence the second value()
    // below.
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value->value().first, 2u);
}

}  // namespace
}  // namespace cw::chat::card_assemble
