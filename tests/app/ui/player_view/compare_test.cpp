// Asking for a comparison: its refusals, the probe of the result on its thread, the pending
// request replaced by a newer one, and the sides' picture pipes on real files.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <fstream>

#include "app/ui/player_view/player_view.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/pictures.h"
#include "support/seccomp.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using namespace cw::app::ui;
using namespace cw::app::ui::player_view;
namespace fs = std::filesystem;
using cw::player::compare::Side;

namespace {

// Log target under which the refusal lines are looked up; a line logged under another target does
// not satisfy the check.
constexpr std::string_view kTarget = "Clipwright::ui::player_view";

// Counts by the name the kernel holds in each task's comm file. Linux keeps at most 15 bytes of a
// thread name, so the caller passes the cut form: "cwr-compare-pro" is exactly 15. A thread that
// ends during the walk leaves an empty string here and is not counted.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        std::getline(comm, got);
        if (got == name) ++n;
    }
    return n;
}

// The expected notice: the reason's English text set into the "cannot open" sentence. The reason
// is fixed to English while the sentence is asked for without naming a language, so tests that
// compare against this set CURRENT to ENGLISH first.
std::string cannot(const char* reason) {
    return cw::i18n::tf("Compare.CannotOpen", {cw::i18n::text_at(cw::i18n::ENGLISH, reason)});
}

// One flat colour at 25 pictures a second, so 3 seconds give 75 pictures 40 ms apart. The time
// tolerances further down follow from that spacing.
fs::path coloured(const fs::path& dir, const std::string& name, const std::string& colour, int seconds) {
    const fs::path p = dir / name;
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=320x240:r=25:d=" + std::to_string(seconds),
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", p.string()});
    return p;
}

// A view with "media" open as far as the comparison reads it.
PlayerView with_media(const fs::path& source) {
    // The fields are filled by hand and nothing is opened or decoded, so the source path need not
    // exist; the refusal tests pass one that was never written. The size matches what coloured()
    // makes.
    PlayerView v;
    v.media.emplace();
    v.media->path = source;
    v.media->ffmpeg = cw::test::ffmpeg_path();
    v.media->picture_size = Size{320, 240};
    v.tools = cw::ffmpeg::locate::Tools{cw::test::ffmpeg_path(), cw::test::ffprobe_path(), "test"};
    return v;
}

}  // namespace

TEST(PlayerCompare, RefusalsStartNoThread) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-compare-refusals");
    // The line break in the name is deliberate: the expected log lines hold it as a backslash and
    // an n, which keeps a log entry on one line whatever the file is called. The file itself is
    // never created.
    const fs::path result = dir.path() / "line\nbreak.mp4";
    struct Case {
        const char* name;
        std::function<void(PlayerView&)> setup;
        cw::log::Level level;
        std::string line;
        const char* reason;
    } cases[] = {
        {"no media", [](PlayerView& v) { v.media.reset(); }, cw::log::Level::Info,
         "a comparison opened with no video to compare from", "Compare.NoVideo"},
        {"no ffmpeg", [](PlayerView& v) { v.media->ffmpeg.reset(); }, cw::log::Level::Warn,
         "no ffmpeg to decode the comparison of " + dir.path().string() + "/line\\nbreak.mp4: it does not open",
         "Compare.NoFfmpeg"},
        {"no ffprobe", [](PlayerView& v) { v.tools.reset(); }, cw::log::Level::Warn,
         "no ffprobe to read the length of " + dir.path().string() + "/line\\nbreak.mp4: the comparison does not open",
         "Compare.NoProbe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        auto& logs = cw::test::fresh_log_capture();
        PlayerView v = with_media(dir.path() / "source.mp4");
        c.setup(v);
        // Compared as before and after rather than with zero, so a probe thread still ending from
        // elsewhere in the process does not fail the case.
        const int before = threads_named("cwr-compare-pro");
        EXPECT_EQ(v.compare(result, "-ss 2"), std::optional(cannot(c.reason)));
        EXPECT_FALSE(v.comparing);
        EXPECT_EQ(threads_named("cwr-compare-pro"), before);
        if (cw::test::log_capture_installed()) { EXPECT_TRUE(logs.has(c.level, kTarget, c.line)) << c.line; }
    }
}

// With threads refused by the kernel, the probe cannot start: a warning and the notice; a
// request already pending stays.
TEST(PlayerCompare, ProbeThreadRefused) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-compare-nothread");
    // Thread creation may go through clone3 or clone depending on the C library, so both are
    // refused. The callback reports by number: 1 means a request was left pending, 2 a wrong or
    // absent notice, 0 success.
    const int code = cw::test::run_refusing({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}}, [&] {
        PlayerView v = with_media(dir.path() / "source.mp4");
        const std::optional<std::string> refused = v.compare(dir.path() / "result.mp4", "");
        if (v.comparing) return 1;
        if (refused != cannot("Compare.ProbeFailed")) return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(PlayerCompare, ProbeAnswers) {
    cw::test::TempDir dir("cw-compare-probe");
    const fs::path png = dir.path() / "still.png";
    {
        const std::string bytes = cw::test::plain_png(8, 8, 3, {10, 20, 30});
        std::ofstream(png, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    EXPECT_FALSE(compare_view::probe(cw::test::ffprobe_path(), png)) << "a picture names no length";
    const fs::path wav = dir.path() / "tone.wav";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", wav.string()});
    const auto sound = compare_view::probe(cw::test::ffprobe_path(), wav);
    ASSERT_TRUE(sound);
    // Sound without pictures is still usable and gets 640 × 360, the same size the side pipes
    // deliver. A file with pictures reports its own size, as the 320 × 240 clip below shows.
    EXPECT_EQ(sound->width, 640u);
    EXPECT_EQ(sound->height, 360u);
    EXPECT_TRUE(sound->usable);
    EXPECT_NEAR(sound->duration.as_seconds(), 2, 0.05);
    EXPECT_FALSE(compare_view::probe(cw::test::ffprobe_path(), dir.path() / "missing.mp4"));
    const fs::path video = coloured(dir.path(), "v.mp4", "red", 1);
    const auto pic = compare_view::probe(cw::test::ffprobe_path(), video);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 320u);
    EXPECT_EQ(pic->height, 240u);
}

// Two requests in quick succession: only the second opens; a source without pictures is
// noted as 0 × 0; the panel is paused and its position kept.
TEST(PlayerCompare, TheLatestRequestOpens) {
    cw::test::TempDir dir("cw-compare-latest");
    const fs::path source = coloured(dir.path(), "source.mp4", "red", 3);
    const fs::path first = coloured(dir.path(), "first.mp4", "green", 3);
    const fs::path second = coloured(dir.path(), "second.mp4", "blue", 2);
    PlayerView v = with_media(source);
    // Without a known picture size the request must still be accepted; it then records 0 × 0
    // instead of refusing.
    v.media->picture_size.reset();
    // compare() returns a notice when it refuses and nothing when it accepts, so EXPECT_FALSE here
    // means the request was taken. The second call comes before any take_comparison(), while the
    // first is still pending.
    EXPECT_FALSE(v.compare(first, "-ss 1"));
    EXPECT_FALSE(v.compare(second, "-vf setpts=2*PTS"));
    ASSERT_TRUE(v.comparing);
    EXPECT_EQ(v.comparing->result, second);
    EXPECT_EQ(v.comparing->source_size, (Size{0, 0}));
    // The answer is picked up by polling on this thread. The pending request is cleared whether
    // the comparison opens or fails, so the loop ends in both cases and the next assertion tells
    // them apart, printing the notice on failure.
    ASSERT_TRUE(cw::test::wait_until([&] {
        v.take_comparison();
        return !v.comparing;
    }));
    ASSERT_TRUE(v.comparison) << v.outbox.compare_notice.value_or("");
    // The comparison holds its feeds through a base type; the cast reaches the result path and
    // shows which of the two requests was opened.
    const auto* feeds = dynamic_cast<compare_view::FfmpegFeeds*>(v.comparison->compare.pipes.feeds.get());
    ASSERT_NE(feeds, nullptr);
    EXPECT_EQ(feeds->result, second);
    EXPECT_FALSE(v.comparison->offset_known) << "setpts moves time";
    // The second clip lasts 2 s and the first 3 s, so an end near 2 also shows that the length
    // came from the right probe.
    EXPECT_NEAR(v.comparison->compare.controller.player.end_at.as_seconds(), 2, 0.05);
    EXPECT_TRUE(v.comparison->kept);
}

// A result gone between the request and the answer does not open.
TEST(PlayerCompare, AResultThatIsNoFileDoesNotOpen) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-compare-gone");
    const fs::path source = coloured(dir.path(), "source.mp4", "red", 2);
    PlayerView v = with_media(source);
    EXPECT_FALSE(v.compare(dir.path(), ""));  // a folder: ffprobe cannot read it
    ASSERT_TRUE(cw::test::wait_until([&] {
        v.take_comparison();
        return !v.comparing;
    }));
    EXPECT_FALSE(v.comparison);
    // The request was accepted, so this failure comes later through the outbox and not as
    // compare()'s return value.
    EXPECT_EQ(v.outbox.compare_notice, std::optional(cannot("Compare.ProbeFailed")));
}

// Each side's pipe: 640×360 RGBA from its own file at the given time, with the given generation.
TEST(PlayerCompare, FeedsStartEachSide) {
    cw::test::TempDir dir("cw-compare-feeds");
    const fs::path source = coloured(dir.path(), "source.mp4", "red", 3);
    const fs::path result = coloured(dir.path(), "result.mp4", "blue", 3);
    compare_view::FfmpegFeeds feeds(cw::test::ffmpeg_path(), source, result);
    struct Case {
        Side side;
        int r, b;
    } cases[] = {{Side::Source, 255, 0}, {Side::Result, 0, 255}};
    for (const Case& c : cases) {
        // Seconds and nanoseconds: 1.5 s. The generation 42 is an arbitrary tag that must come
        // back on the picture.
        auto pipe = feeds.start(c.side, {1, 500'000'000}, 42);
        ASSERT_TRUE(pipe) << pipe.error().message();
        auto got = pipe->recv_timeout(cw::test::kPatience);
        ASSERT_TRUE(got.ok());
        const auto& f = *got.value;
        EXPECT_EQ(f.width, 640u);
        EXPECT_EQ(f.height, 360u);
        EXPECT_EQ(f.generation, 42u);
        EXPECT_FALSE(f.planes());
        // At 25 pictures a second the neighbours of 1.5 s lie at 1.48 and 1.52; 0.041 allows a
        // little over one 40 ms picture.
        EXPECT_NEAR(f.pts.as_seconds(), 1.5, 0.041);
        const auto px = f.rgba.bytes();
        ASSERT_EQ(px.size(), 640u * 360 * 4);
        // Byte offset of the centre pixel, row 180 and column 320 at four bytes a pixel: (115200 +
        // 320) * 4 = 462080. Red is at that byte and blue two further on; the wide tolerance
        // covers the loss from YUV and H.264.
        const std::size_t mid = (180 * 640 + 320) * 4;
        EXPECT_NEAR(px[mid], c.r, 40);
        EXPECT_NEAR(px[mid + 2], c.b, 40);
    }
}

// A comparison's seek leaves the window's thread at once: its old pipes go and the new ones
// come from the seek thread, the latest seek's only, at the new position.
TEST(PlayerCompare, SeeksRestartTheSidesOffTheWindowThread) {
    cw::test::TempDir dir("cw-compare-seek");
    // The source is a second longer than the result, so with "-ss 1" the result's 2 s matches the
    // source's 3 s and both lie inside their files.
    const fs::path source = coloured(dir.path(), "source.mp4", "red", 4);
    const fs::path result = coloured(dir.path(), "result.mp4", "blue", 3);
    PlayerView v = with_media(source);
    ASSERT_FALSE(v.compare(result, "-ss 1"));
    ASSERT_TRUE(cw::test::wait_until([&] {
        v.take_comparison();
        return !v.comparing;
    }));
    ASSERT_TRUE(v.comparison);
    auto& view = *v.comparison;
    auto& cmp = view.compare;
    (void)cmp.pause();
    v.input_command({Transport::Kind::Seek, {0, 500'000'000}});
    v.input_command({Transport::Kind::Seek, {2, 0}});
    EXPECT_FALSE(cmp.pipes.pipes[0] || cmp.pipes.pipes[1]) << "the old pipes left at once";
    EXPECT_TRUE(view.restarts->waiting[0] && view.restarts->waiting[1]);
    // Read after both seeks, so it is the number of the latest one. Pictures and pipes carrying an
    // earlier number belong to a replaced position.
    const std::uint64_t generation = cmp.controller.player.seeks;
    ASSERT_TRUE(cw::test::wait_until([&] {
        compare_view::take_restarts(view);
        // Both restarts must have been handed over before pictures are pulled. A side's picture
        // may still be from before the seek, hence the check of its generation and not just of its
        // presence.
        if (view.restarts->waiting[0] || view.restarts->waiting[1]) return false;
        for (Side s : {Side::Source, Side::Result}) cmp.pull_side(s);
        return cmp.on_show[0] && cmp.on_show[1] && cmp.on_show[0]->generation == generation &&
               cmp.on_show[1]->generation == generation;
    }));
    for (const auto& p : cmp.pipes.pipes) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p->generation(), generation) << "only the latest seek's pipes";
    }
    EXPECT_NEAR(cmp.on_show[1]->pts.as_seconds(), 2, 0.041);
    EXPECT_NEAR(cmp.on_show[0]->pts.as_seconds(), 3, 0.041) << "the source one second on";
    EXPECT_FALSE(cw::player::player::is<cw::player::player::Seeking>(cmp.controller.player.state));
}
