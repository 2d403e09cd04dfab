// The command check of an ffmpeg card: the rules on a command, the display lines, and the
// check thread with the real ffprobe on generated media.
#include "core/chat/card_check.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/chat/batch.h"
#include "support/children.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace cw::chat::card_check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using executor::FfmpegRequest;
using Kind = policy::Decision::Kind;

// The action holds just the file name, the request the full path. For a batch the file name is the
// {name} template.
FfmpegRequest request(std::string arguments, const fs::path& output, std::optional<std::vector<std::string>> batch = {}) {
    return FfmpegRequest{{std::move(arguments), output.filename().string(), std::nullopt, std::move(batch), std::nullopt},
                         output, std::nullopt};
}

// Accepted are a v or V, with an optional file index before it and an optional stream number after
// it, and one closing '?'. A bare "0" takes the whole first file and counts too; "1" does not.
TEST(CardRules, MapValuesThatSelectThePicture) {
    for (const char* yes : {"0:v?", "1:v", "12:v:3", "v:0", "0", "V", "0:V", "v"})
        EXPECT_TRUE(map_keeps_video(yes)) << yes;
    // "0:0" names a stream without saying its type, and "-0:v" removes streams instead of choosing
    // them, so neither counts as keeping the picture.
    for (const char* no : {"0:v:0:1", "a:v", "1", "00", "0:a", "0:0", "[out]", "", "0:", "v:", "0:v:", "0:s", "?",
                           "0:v??", "v:x", "-0:v"})
        EXPECT_FALSE(map_keeps_video(no)) << no;
}

// Without a -map the picture is kept unless -vn drops it. With several, one that selects the
// picture is enough: "-map 0:a -map 0:v:0" keeps it. A filter label such as [out] is not taken as
// a picture, and arguments that cannot be split answer false.
TEST(CardRules, CommandsThatKeepThePicture) {
    const std::pair<const char*, bool> cases[] = {
        {"-c copy", true},
        {"", true},
        {"-vn -c:a copy", false},
        {"-map 0:a", false},
        {"-map 0:a -map 0:v:0", true},
        {"-map [out]", false},
        {"-map", true},                  // a -map without a value is no selection
        {"-vf \"scale=2:2", false},      // cannot be split
        {"-map 0 -c copy", true},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(keeps_picture(args), want) << args;
}

// White space makes an argument quoted, including the no-break space U+00A0 and the wide space
// U+3000. Quotes inside an argument are neither escaped nor a reason to quote, and an empty
// argument shows as two spaces in a row. The line is therefore for reading, not for pasting into a
// shell.
TEST(CardRules, OneDisplayLineForAnArgumentList) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-vf", "scale=1280:720", "my clip.mp4"}, "ffmpeg -vf scale=1280:720 \"my clip.mp4\""},
        {{"-metadata", "title=a\u00a0b"}, "ffmpeg -metadata \"title=a\u00a0b\""},
        {{"x\u3000y"}, "ffmpeg \"x\u3000y\""},
        {{"a\tb"}, "ffmpeg \"a\tb\""},
        {{"-metadata", "", "out.mp4"}, "ffmpeg -metadata  out.mp4"},
        {{"say\"hi\""}, "ffmpeg say\"hi\""},
        {{"say \"hi\""}, "ffmpeg \"say \"hi\"\""},
        {{"\xff.mp4"}, "ffmpeg \xEF\xBF\xBD.mp4"},
        {{}, "ffmpeg"},
    };
    for (const auto& [argv, want] : cases) EXPECT_EQ(argv_line(argv), want);
}

// The video is added in front unless the arguments' leading input already names it, by bare name,
// "./" or full path; the spelling is then kept as typed. A seek may stand before that input. For
// "-i other.mp4 -an" the first input is another file, so the line becomes "-i clip.mp4 -i
// other.mp4 -an".
TEST(CardRules, TheLoadedVideoIsNotNamedTwice) {
    const fs::path video = "/media/clip.mp4";
    const struct {
        const char* arguments;
        std::string line;
    } cases[] = {
        {"-ss 5 -i clip.mp4 -c copy", "ffmpeg -ss 5 -i clip.mp4 -c copy cut.mp4"},
        {"-i ./clip.mp4 -an", "ffmpeg -i ./clip.mp4 -an cut.mp4"},
        {"-i /media/clip.mp4 -an", "ffmpeg -i /media/clip.mp4 -an cut.mp4"},
        {"-c copy", "ffmpeg -i clip.mp4 -c copy cut.mp4"},
        {"-i other.mp4 -an", "ffmpeg -i clip.mp4 -i other.mp4 -an cut.mp4"},
        {"-an -i clip.mp4", "ffmpeg -i clip.mp4 -an -i clip.mp4 cut.mp4"},  // not the leading input
        {"-i", "ffmpeg -i clip.mp4 -i cut.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(card_command_line(request(c.arguments, "/media/cut.mp4"), video), c.line) << c.arguments;
    // With no video loaded there is nothing to add, and the arguments are shown as they are.
    EXPECT_EQ(card_command_line(request("-ss 5 -i clip.mp4 -c copy", "/media/cut.mp4"), std::nullopt),
              "ffmpeg -ss 5 -i clip.mp4 -c copy cut.mp4");
}

// The video is one byte and no real media, so the decisions in these tests come from the
// arguments, the names and the lengths passed in, not from reading the file.
struct CopyCuts : ::testing::Test {
    test::TempDir dir{"cw-copy-cut"};
    fs::path video = dir / "clip.mp4";
    ffmpeg::catalog::Catalog catalog = test::allowed_catalog();
    void SetUp() override { test::write_bytes(video, "v"); }

    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failure the empty command lets the test go on to its next case.
    ffmpeg::gate::Validated checked(const std::string& arguments, const std::string& output = "cut.mp4") {
        const auto d = request(arguments, dir / output).decide(video, catalog);
        EXPECT_EQ(d.kind, Kind::Run) << arguments << ": " << d.refusal;
        return d.validated.value_or(ffmpeg::gate::Validated{});
    }
};

// The risk needs four things together: a seek above zero, copy as the last video encoder, a
// picture that is still mapped and an output that can hold one. Each false case drops one of them;
// "-map 0 -map -0:v", for example, selects the picture and then removes it.
TEST_F(CopyCuts, OnlyACopiedCutAfterZeroRisksItsPicture) {
    const struct {
        const char* arguments;
        const char* output;
        bool risk;
    } cases[] = {
        {"-ss 12.5 -c copy", "cut.mp4", true},
        {"-ss 12.5 -i clip.mp4 -c copy", "cut.mp4", true},
        {"-ss 12.5 -c:v libx264 -c:v copy", "cut.mp4", true},  // the last encoder counts
        {"-ss 0 -c copy", "cut.mp4", false},
        {"-ss 00:00:00.000 -c copy", "cut.mp4", false},
        {"-ss 12.5 -c:v libx264", "cut.mp4", false},
        {"-ss 12.5", "cut.mp4", false},  // no encoder named: ffmpeg re-encodes
        {"-c copy -t 5", "cut.mp4", false},
        {"-ss 12.5 -c copy -map 0 -map -0:v", "cut.mp4", false},
        {"-ss 12.5 -c copy -map 0:a", "cut.mp4", false},
        {"-ss 12.5 -c copy", "cut.mkv", true},
        {"-ss 12.5 -c copy", "cut.m4a", false},  // no video output
    };
    for (const auto& c : cases) {
        const auto v = checked(c.arguments, c.output);
        // The third argument says whether the source has a picture. Empty means not known, and the
        // risk is then assumed from the command alone.
        EXPECT_EQ(copy_cut_risks_picture(v, c.arguments, std::nullopt), c.risk) << c.arguments << " -> " << c.output;
    }
    const auto v = checked("-ss 12.5 -c copy");
    EXPECT_TRUE(copy_cut_risks_picture(v, "-ss 12.5 -c copy", true));
    EXPECT_FALSE(copy_cut_risks_picture(v, "-ss 12.5 -c copy", false)) << "a source without picture loses none";
}

// A command whose part of the video starts at or after its end is refused before anything
// runs: the run would write a file holding neither picture nor sound.
TEST_F(CopyCuts, ACutWhollyPastTheEndIsRefused) {
    // Only the start is compared with the length, and equality counts as past the end: 20 is
    // refused and 19.9 is not. The end plays no part, so "-ss 5 -t 100" passes although it asks
    // for 105 seconds.
    const ffmpeg::probe::Duration twenty{20, 0};
    const struct {
        const char* arguments;
        bool refused;
    } cases[] = {
        {"-ss 60 -to 120 -c copy", true},
        {"-ss 60 -i clip.mp4 -c copy", true},  // the input's own seek
        {"-ss 20 -c copy", true},              // at the very end
        {"-ss 19.9 -c copy", false},
        {"-ss 5 -t 100 -c copy", false},  // runs past the end, but starts inside
        {"-c copy", false},
    };
    for (const auto& c : cases) {
        const auto v = checked(c.arguments);
        EXPECT_EQ(past_the_end(v, twenty).has_value(), c.refused) << c.arguments;
    }
    EXPECT_EQ(past_the_end(checked("-ss 60 -to 120 -c copy"), twenty).value_or(""),
              "the command starts at 00:01:00.000, at or after the end of the video, which lasts 00:00:20.000: the "
              "output would hold nothing; start the cut before the end");
    EXPECT_FALSE(past_the_end(checked("-ss 60 -c copy"), std::nullopt)) << "an unknown length refuses nothing";
    // A default Duration is treated like a missing one. Taken as a real length of zero, it would
    // refuse any cut.
    EXPECT_FALSE(past_the_end(checked("-ss 60 -c copy"), ffmpeg::probe::Duration{}));
}

// The check thread over generated media, its ffmpeg and ffprobe beside each other.
struct CheckThread : ::testing::Test {
    // Declared before the variable below, whose value is a path inside this folder.
    test::TempDir dir{"cw-check"};
    test::EnvVar data{"XDG_DATA_HOME", (dir / "data").string()};
    catalogs::Handle slot = catalogs::make();

    // The job names only ffmpeg; the check finds its ffprobe in the same folder, which is how the
    // counting one gets used. The length of 2 seconds is given, not measured, so the tests can
    // rely on it without a probe.
    Job job(const test::CountedTools& tools, FfmpegRequest r, const fs::path& video) {
        Job j{std::move(r), video, tools.tools().ffmpeg, ffmpeg::probe::Duration{2, 0}, slot};
        return j;
    }
};

TEST_F(CheckThread, ACopiedCutOfASoundOnlyFileFindsNoPictureAfterOneProbe) {
    test::Clip sound;
    sound.video = false;
    sound.seconds = 2;
    sound.audio_codec = "aac";
    const fs::path voice = test::make_clip(dir.path(), "voice.mp4", sound);
    test::CountedTools tools;
    const Checked c = run(job(tools, request("-ss 0.5 -c copy", dir / "cut.mp4"), voice), make_cancel_flag());
    ASSERT_EQ(c.decision.kind, Kind::Run) << c.decision.refusal;
    // The picture has three states: true, false and empty for not known. This comparison demands a
    // held false, the probe's answer, whereas EXPECT_FALSE(c.picture) in other tests demands that
    // nothing is held.
    EXPECT_EQ(c.picture, false);
    EXPECT_EQ(tools.ffprobe_starts(), 1u);
    EXPECT_EQ(c.estimate.size_kind, card_cost::SizeKind::Known) << "a stream copy's size follows the input's";
    EXPECT_TRUE(c.estimate.free_space);
    EXPECT_FALSE(c.hw_recheck) << "a stream copy tests no encoder";
    EXPECT_TRUE(c.input_durations.empty());
    EXPECT_FALSE(c.rebuilt_request);
}

// The rows have different names and outputs, a-cut.mp4 and b-cut.mp4, but b.mp4 is a link to
// a.mp4. The probe is therefore shared by the file reached, not by the name.
TEST_F(CheckThread, TwoBatchRowsNamingOneFileProbeItOnce) {
    test::Clip sound;
    sound.video = false;
    sound.seconds = 2;
    sound.audio_codec = "aac";
    const fs::path a = test::make_clip(dir.path(), "a.mp4", sound);
    fs::create_symlink(a, dir / "b.mp4");
    test::CountedTools tools;
    const auto r = request("-ss 0.5 -c copy", dir / "{name}-cut.mp4", std::vector<std::string>{"a.mp4", "b.mp4"});
    const Checked c = run(job(tools, r, a), make_cancel_flag());
    ASSERT_EQ(c.decision.kind, Kind::Batch) << c.decision.refusal;
    ASSERT_EQ(c.decision.batch->rows.size(), 2u);
    EXPECT_EQ(c.picture, false);
    EXPECT_EQ(tools.ffprobe_starts(), 1u);
    EXPECT_EQ(c.estimate.size_kind, card_cost::SizeKind::None) << "a batch has no estimate";
}

// The -y alone brings the refusal: the same kind of copied cut runs without it in the tests below.
// The answer must still be sent, since the card waits for it, and no repaint callback is needed
// for that.
TEST_F(CheckThread, ARefusedCommandIsStillAnsweredWithoutProbeOrEstimate) {
    const fs::path video = test::make_clip(dir.path(), "clip.mp4");
    test::CountedTools tools;
    auto started = start(job(tools, request("-y -ss 1 -c copy", dir / "cut.mp4"), video), nullptr);
    ASSERT_TRUE(started);
    auto answer = started->answer.recv_timeout(60s);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value->decision.kind, Kind::Refused);
    EXPECT_FALSE(answer.value->picture);
    EXPECT_EQ(answer.value->estimate.size_kind, card_cost::SizeKind::None);
    EXPECT_EQ(tools.ffprobe_starts(), 0u);
}

// A copied cut with a seek would normally probe for a picture. The length check against the known
// 2 seconds comes first and ends the work there.
TEST_F(CheckThread, ACutPastTheKnownLengthIsRefusedWithoutProbeOrEstimate) {
    const fs::path video = test::make_clip(dir.path(), "clip.mp4");
    test::CountedTools tools;
    const Checked c = run(job(tools, request("-ss 60 -to 120 -c copy", dir / "cut.mp4"), video), make_cancel_flag());
    EXPECT_EQ(c.decision.kind, Kind::Refused);
    EXPECT_NE(c.decision.refusal.find("at or after the end of the video, which lasts 00:00:02.000"), std::string::npos)
        << c.decision.refusal;
    EXPECT_EQ(c.estimate.size_kind, card_cost::SizeKind::None);
    EXPECT_EQ(tools.ffprobe_starts(), 0u);
}

// A probe that fails to answer costs knowledge, not the command: the decision stays Run and the
// picture stays empty. The short deadline keeps the test from waiting for the default one.
TEST_F(CheckThread, AnFfprobeThatNeverEndsDiesAtTheDeadline) {
    const fs::path video = test::make_clip(dir.path(), "clip.mp4");
    test::CountedTools tools("", "exec sleep 60");
    Job j = job(tools, request("-ss 1 -c copy", dir / "cut.mp4"), video);
    j.probe_deadline = 300ms;
    const Checked c = run(j, make_cancel_flag());
    EXPECT_EQ(c.decision.kind, Kind::Run);
    EXPECT_FALSE(c.picture);
    EXPECT_EQ(tools.ffprobe_starts(), 1u);
    EXPECT_EQ(c.estimate.size_kind, card_cost::SizeKind::Known) << "the estimate is made all the same";
    EXPECT_FALSE(tools.pids().empty());
    test::expect_gone(tools.pids());
}

TEST_F(CheckThread, ACancelKillsTheProbeAndTheAnswerStillComes) {
    const fs::path video = test::make_clip(dir.path(), "clip.mp4");
    test::CountedTools tools("", "exec sleep 60");
    int repaints = 0;
    std::mutex mu;
    // The callback runs on the check's thread while the test reads the counter, hence the mutex.
    auto started = start(job(tools, request("-ss 1 -c copy", dir / "cut.mp4"), video), [&] {
        std::lock_guard lk(mu);
        ++repaints;
    });
    ASSERT_TRUE(started);
    // The cancel must strike a running probe, so the test first waits, for at most 30 seconds,
    // until one has started.
    for (int i = 0; i < 600 && tools.ffprobe_starts() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(tools.ffprobe_starts(), 1u);
    started->cancel->store(true);
    // Far below the 15-second deadline: the cancel, not the deadline, ended the probe.
    auto answer = started->answer.recv_timeout(10s);
    // Unlike the assembly check, which sends nothing after a cancel, this one still answers, with
    // the decision made before the probe.
    ASSERT_TRUE(answer.ok());
    EXPECT_FALSE(answer.value->picture);
    EXPECT_EQ(answer.value->decision.kind, Kind::Run);
    // The repaint follows the send.
    for (int i = 0; i < 200; ++i) {
        std::lock_guard lk(mu);
        if (repaints) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(repaints, 1);
    EXPECT_FALSE(tools.pids().empty());
    test::expect_gone(tools.pids());
}

// The launcher passed in fails as a system out of threads would and never calls the function it is
// given. start must hand that error back to its caller instead of returning a check that nobody
// will answer.
TEST_F(CheckThread, NoThreadNoCheck) {
    test::CountedTools tools;
    auto refused = start(job(tools, request("-an", dir / "out.mp4"), dir / "clip.mp4"), nullptr,
                         [](std::string, std::function<void()>) -> Result<void, IoError> {
                             return err(IoError::from_errno(EAGAIN));
                         });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message().empty());
}

// Only the file name is replaced, so the folder is kept. A bare "ffmpeg" gives a bare "ffprobe",
// which is left to the search path.
TEST(CardCheck, TheFfprobeBesideTheFfmpeg) {
    EXPECT_EQ(ffprobe_beside("/opt/ff/bin/ffmpeg"), fs::path("/opt/ff/bin/ffprobe"));
    EXPECT_EQ(ffprobe_beside("ffmpeg"), fs::path("ffprobe"));
}

}  // namespace
}  // namespace cw::chat::card_check
