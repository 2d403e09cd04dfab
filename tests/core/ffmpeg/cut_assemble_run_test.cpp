// Cut lists and assemblies run by the real ffmpeg on generated clips, checked with ffprobe.
#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/assemble.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/run.h"
#include "core/ffmpeg/segments.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg;
using namespace std::chrono_literals;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// One frame at 25 fps lasts 1/25 = 0.04 s. Durations are compared with this slack because a
// picture can only end on a frame boundary.
constexpr double kFrame25 = 0.04;

cw::test::Clip clip_of(double seconds, int width, int height, int rate, bool audio) {
    cw::test::Clip c;
    c.seconds = seconds;
    c.width = width;
    c.height = height;
    c.rate = rate;
    c.audio = audio;
    c.audio_codec = "aac";
    return c;
}

// Throws instead of using an ASSERT macro, which cannot be used in a function that returns a
// value; gtest turns the exception into a failure of the running test. Both a failed probe and a
// successful call that holds no metadata end here, so callers can use the result unchecked.
probe::Metadata probed(const fs::path& p) {
    auto m = probe::probe_with_cancel("ffprobe", p, [] { return false; });
    if (!m || !*m) throw std::runtime_error("ffprobe failed on " + p.string());
    return **m;
}

// The static local loads the catalog on the first call and keeps it for the life of the process,
// so the tests share one copy and pay for the load once.
const Catalog& installed() {
    static const Catalog c = catalog::load("/usr/bin/ffmpeg", std::nullopt);
    return c;
}

// The words checked by the gate like a model's command, then run; every -i of the final
// list is opened through the file protocol and the allowed demuxers (or lavfi).
cw::Result<fs::path, run::RunError> run_words(const fs::path& video, const std::string& text, const fs::path& out,
                                              std::optional<probe::Duration> origin = std::nullopt) {
    // The gate is told which seek position the words were built for; an assembly has none and
    // passes an empty list.
    std::vector<probe::Duration> seeks;
    if (origin) seeks.push_back(*origin);
    auto checked = segments::checked(text, video, out.filename().string(), seeks, installed());
    if (!checked) throw std::runtime_error(checked.error());
    const auto argv = run::launch_argv(*checked);
    std::size_t inputs = 0, whitelisted = 0;
    // The loop stops one short of the end so that argv[i + 1] is always a valid element.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "-protocol_whitelist" && argv[i + 1] == "file") ++whitelisted;
        if (argv[i] != "-i") continue;
        ++inputs;
        // A file input has to arrive as an absolute path: the leading slash keeps a name such as
        // -x.mp4 from reading as an option and concat:a.mp4 from reading as a protocol. The other
        // accepted form is the generated silence given to clips without sound.
        EXPECT_TRUE(argv[i + 1].starts_with('/') || argv[i + 1].starts_with("anullsrc=")) << argv[i + 1];
    }
    // Compares totals, so an input added without its own whitelist option makes the counts differ.
    // It does not look at where each option stands.
    EXPECT_EQ(whitelisted, inputs);
    // The checked words are moved into the job here, so argv has to be taken from them before this
    // point.
    auto job = run::Job::from_validated("ffmpeg", std::move(*checked), std::nullopt, false);
    return run::run_with_launch_within(job, run::CancelToken{}, [](const progress::Tracked&) {},
                                       [](const std::vector<std::string>&) {});
}

}  // namespace

TEST(CutListRun, KeptSpansOfAClipWithSound) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(4, 320, 240, 25, true));
    const auto streams = segments::Streams::of(probed(clip));
    ASSERT_TRUE(streams.video && streams.audio);
    // Removing 0 to 0.5, 1.5 to 2.5 and 3.3 to 5 from a 4 s clip leaves 0.5 to 1.5 and 2.5 to 3.3,
    // that is 1.0 + 0.8 = 1.8 s. The last span runs past the end of the clip and is still
    // accepted.
    auto kept = segments::plan_segments(segments::SegmentMode::Remove, {{0ms, 500ms}, {1500ms, 2500ms}, {3300ms, 5s}},
                                        streams.duration, streams.video, streams.audio);
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ(segments::total(*kept), 1800ms);
    auto words = segments::arguments(*kept, kept->front().first, streams.video, streams.audio, "cut.mp4");
    ASSERT_TRUE(words);
    // The origin of 0.5 s equals the start of the first kept span, which was also handed to
    // segments::arguments above. The two must agree, since the words carry times measured from
    // that seek.
    auto out = run_words(clip, *words, dir / "cut.mp4", probe::Duration{0, 500'000'000});
    ASSERT_TRUE(out) << out.error().message();
    const auto m = probed(*out);
    EXPECT_NEAR(m.duration.as_seconds(), 1.8, kFrame25);
    EXPECT_EQ(m.video_codec, "h264");
    EXPECT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.fps, 25.0);
}

TEST(AssembleRun, ClipWithSoundJoinsSilentClipsOfAnotherSizeAndRate) {
    TempDir dir;
    const fs::path a = cw::test::make_clip(dir.path(), "a.mp4", clip_of(2, 320, 240, 25, true));
    // The names of the second and third clips are chosen to look like an option and like a
    // protocol, so the join works only if they are passed on as plain files.
    const fs::path b = cw::test::make_clip(dir.path(), "-x.mp4", clip_of(1.5, 480, 270, 30, false));
    const fs::path c = cw::test::make_clip(dir.path(), "concat:a.mp4", clip_of(1, 480, 270, 30, false));
    // The entry without a name stands for the main video, which run_words receives separately as
    // its first argument. The others are named relative to that video's folder.
    const std::vector<assemble::Clip> clips = {
        {std::nullopt, assemble::Source::of(probed(a))},
        {"-x.mp4", assemble::Source::of(probed(b))},
        {"concat:a.mp4", assemble::Source::of(probed(c))},
    };
    auto lowered = assemble::lower_with_transition(false, {}, clips, "joined.mp4", std::nullopt);
    ASSERT_TRUE(lowered) << lowered.error().message();
    // A join without a transition is the plain sum: 2 + 1.5 + 1 = 4.5 s.
    EXPECT_EQ(lowered->expected, 4500ms);
    auto out = run_words(a, lowered->words, dir / "joined.mp4");
    ASSERT_TRUE(out) << out.error().message();
    const auto m = probed(*out);
    EXPECT_NEAR(m.duration.as_seconds(), 4.5, kFrame25);
    // Size and rate follow the first clip, although the other two are 480x270 at 30 fps. There is
    // one audio stream even though only the first clip has sound.
    EXPECT_EQ(m.resolution, "320x240");
    EXPECT_EQ(m.fps, 25.0);
    EXPECT_EQ(m.audio.size(), 1u);
}

TEST(AssembleRun, NamesLeavingTheFolderAreRefusedByTheGate) {
    TempDir dir;
    const fs::path a = cw::test::make_clip(dir.path(), "a.mp4", clip_of(0.5, 320, 240, 25, true));
    fs::create_directory(dir / "sub");
    // Three ways out of the folder: climbing through a subfolder that exists, climbing directly,
    // and an absolute path.
    for (const char* name : {"sub/../../a.mp4", "../a.mp4", "/etc/a.mp4"}) {
        const std::vector<assemble::Clip> clips = {{std::nullopt, assemble::Source::of(probed(a))},
                                                   {name, assemble::Source::of(probed(a))}};
        auto lowered = assemble::lower_with_transition(false, {}, clips, "joined.mp4", std::nullopt);
        // Lowering accepts these names; the refusal comes from the gate, so words built by
        // lowering must still pass through segments::checked before they run.
        ASSERT_TRUE(lowered) << name;
        auto refused = segments::checked(lowered->words, a, "joined.mp4", {}, installed());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(),
                  "the file named by -i must stay in the video's folder, or in a folder you chose to save it in");
    }
}

TEST(AssembleRun, CrossFadeShortensTheJoin) {
    TempDir dir;
    const fs::path a = cw::test::make_clip(dir.path(), "a.mp4", clip_of(2, 320, 240, 25, true));
    const fs::path b = cw::test::make_clip(dir.path(), "b.mkv", clip_of(2, 480, 270, 30, false));
    std::vector<assemble::Clip> clips = {{std::nullopt, assemble::Source::of(probed(a))},
                                         {"b.mkv", assemble::Source::of(probed(b))}};
    // Takes each picture to be as long as its file, 2 s. The fade overlaps the clips by 500 ms,
    // which is counted once: 2 + 2 - 0.5 = 3.5 s.
    for (auto& clip : clips) clip.source.video_duration = clip.source.duration;
    auto lowered = assemble::lower_with_transition(false, {}, clips, "faded.mp4", 500ms);
    ASSERT_TRUE(lowered) << lowered.error().message();
    EXPECT_EQ(lowered->expected, 3500ms);
    auto out = run_words(a, lowered->words, dir / "faded.mp4");
    ASSERT_TRUE(out) << out.error().message();
    const auto m = probed(*out);
    // ffmpeg 5.1's xfade ends the picture up to two frames after the fade's own length.
    EXPECT_NEAR(m.duration.as_seconds(), 3.5, 2.5 * kFrame25);
    EXPECT_EQ(m.audio.size(), 1u);
}
