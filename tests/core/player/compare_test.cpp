// Reading the result's start from an edit's arguments.
#include <gtest/gtest.h>

#include <sstream>

#include "core/player/compare.h"

using namespace cw::player::compare;
using cw::player::media_time::Duration;

namespace {
// Splits at whitespace, so no argument in the table can contain a space; the padded value is
// therefore passed as a ready list after the loop.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}
}  // namespace

TEST(CompareOffset, ReadsTheStartOrKnowsItCannot) {
    // A want of nullopt says that the start cannot be told, which differs from zero, where the
    // result begins with the source. Clock forms add up, as 1:30 gives 60 + 30 = 90 s, and of two
    // -ss values the later is taken. Filters that shift or stretch time, such as setpts, atempo or
    // trim, leave no answer, whereas scale does no harm. Filter names match in capitals too,
    // unlike option names.
    struct Case {
        std::string line;
        std::optional<Duration> want;
    } cases[] = {
        {"-ss 00:01:30 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 90 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 1:30 -i in.mp4 out.mp4", Duration{90, 0}},
        {"-ss 0:01:30.0 -i in.mp4", Duration{90, 0}},
        {"-ss 2.5e1 -i in.mp4", Duration{25, 0}},
        {"-ss 1.25 -i in.mp4", Duration{1, 250'000'000}},
        {"-ss 5 -i in.mp4 -ss 7 out.mp4", Duration{7, 0}},
        {"-i in.mp4 -c copy out.mp4", Duration{0, 0}},
        {"-i in.mp4 -vf scale=640:-2 out.mp4", Duration{0, 0}},
        {"-ss 3 -i in.mp4 -SS 9 out.mp4", Duration{3, 0}},  // option names keep their case
        {"-i in.mp4 -ss", std::nullopt},
        {"-ss abc -i in.mp4", std::nullopt},
        {"-ss -3 -i in.mp4", std::nullopt},
        {"-ss 1::2 -i in.mp4", std::nullopt},
        {"-ss inf -i in.mp4", std::nullopt},
        {"-ss nan -i in.mp4", std::nullopt},
        {"-ss 1e30 -i in.mp4", std::nullopt},  // beyond the largest duration
        {"-i in.mp4 -vf setpts=0.5*PTS out.mp4", std::nullopt},
        {"-i in.mp4 -af atempo=2 out.mp4", std::nullopt},
        {"-i in.mp4 -filter_complex [0:v]trim=5:10[v] out.mp4", std::nullopt},
        {"-i in.mp4 -af ASETPTS=N/SR/TB out.mp4", std::nullopt},
        {"-itsoffset 2 -i in.mp4 out.mp4", std::nullopt},
        {"-sseof -3 -i in.mp4 out.mp4", std::nullopt},
        {"-i in.mp4 -vf", Duration{0, 0}},  // an empty filter moves nothing
    };
    for (const auto& c : cases) EXPECT_EQ(Offset::of(words(c.line)), c.want) << c.line;
    EXPECT_EQ(Offset::of({"-ss", " 12 ", "-i", "x"}), (Duration{12, 0}));  // trimmed
}

// Two real picture pipes over one clip, the source side shifted by 2 s.
#include <chrono>
#include <thread>

#include "support/media.h"
#include "support/tempdir.h"

namespace {
using namespace cw::player;

// Both sides read one clip, so any difference between the timestamps on show comes from the offset
// alone.
struct ClipFeeds : Feeds {
    std::filesystem::path clip;
    bool source_fails = false;
    cw::Result<video_pipe::VideoPipe, cw::IoError> start(Side side, Duration at, std::uint64_t generation) override {
        // Returns before a pipe is made, so the failing side never starts an ffmpeg.
        if (side == Side::Source && source_fails) return cw::err(cw::IoError::general("refused for the test"));
        video_request::VideoRequest rq{cw::test::ffmpeg_path(), clip, std::nullopt, at, {25, 1}, generation, 64, 48};
        return video_pipe::VideoPipe::start_in(rq, false);
    }
};

// Pulls both sides until `done` holds or 10 s pass.
template <class F>
bool pull_until(Compare& c, F done) {
    // The condition is tested after each round of pulls, so it sees what just arrived. The
    // controller is not ticked here, which means that whatever a test waits for, the end of a seek
    // included, has to come about through the pulls.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        c.pull_side(Side::Source);
        c.pull_side(Side::Result);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
}  // namespace

TEST(Compare, SidesFaceEachOtherAtTheOffsetAndASeekCompletes) {
    cw::test::TempDir dir;
    cw::test::Clip spec;
    spec.seconds = 4;
    spec.width = 64;
    spec.height = 48;
    spec.audio = false;
    auto feeds = std::make_unique<ClipFeeds>();
    feeds->clip = cw::test::make_clip(dir.path(), "c.mp4", spec);
    auto c = Compare::open(std::move(feeds), Duration{2, 0}, Duration{4, 0});
    // Until the result's pipe has given its second picture too (it may come a frame later).
    ASSERT_TRUE(pull_until(c, [&] { return c.on_show[0] && c.on_show[1] && c.held_back[1]; }));
    // The result stands at 0 s, which the offset of 2 s places opposite the source's 2 s.
    EXPECT_EQ(c.on_show[0]->pts, (Duration{2, 0}));
    EXPECT_EQ(c.on_show[1]->pts, (Duration{0, 0}));  // the next picture waits for its time
    // One picture at 25 per second lasts 40 ms, so this is the result's second picture.
    EXPECT_EQ(c.held_back[1]->pts, (Duration{0, 40'000'000}));

    auto r = c.seek(Duration{1, 0});
    // seek returns a variant; holding the number means that the seek was accepted, and the number
    // is the generation the new pictures will carry.
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r));
    const auto g = std::get<std::uint64_t>(r);
    ASSERT_TRUE(pull_until(c, [&] { return !player::is<player::Seeking>(c.controller.player.state); }));
    EXPECT_TRUE(player::is<player::Paused>(c.controller.player.state));
    // Leaving the Seeking state does not by itself prove that both sides show new pictures, so the
    // test waits for the new generation on each before reading timestamps.
    ASSERT_TRUE(pull_until(c, [&] { return c.on_show[0]->generation == g && c.on_show[1]->generation == g; }));
    // The seek is given in the result's time: 1 s there is 1 + 2 = 3 s in the source.
    EXPECT_EQ(c.on_show[0]->pts, (Duration{3, 0}));
    EXPECT_EQ(c.on_show[1]->pts, (Duration{1, 0}));
}

TEST(Compare, ASideThatCannotStartIsMarkedAndTheOtherPlays) {
    cw::test::TempDir dir;
    cw::test::Clip spec;
    spec.seconds = 1;
    spec.width = 64;
    spec.height = 48;
    spec.audio = false;
    auto feeds = std::make_unique<ClipFeeds>();
    feeds->clip = cw::test::make_clip(dir.path(), "c.mp4", spec);
    feeds->source_fails = true;
    // The offset is nullopt, as for an edit whose start cannot be read, and the comparison must
    // open all the same.
    auto c = Compare::open(std::move(feeds), std::nullopt, Duration{1, 0});
    // Index 0 is the source side and 1 the result; the refusal is on record as soon as open
    // returns, before any pull.
    EXPECT_TRUE(c.pipes.no_picture[0]);
    EXPECT_EQ(c.controller.audio_error(), std::nullopt);  // no clock: sound never asked for
    ASSERT_TRUE(pull_until(c, [&] { return c.on_show[1].has_value(); }));
    // Checked only after the result has shown a picture, so the source side has been pulled as
    // well and still has nothing.
    EXPECT_FALSE(c.on_show[0]);
    // A seek with one side dead still completes on the other.
    c.seek(Duration{0, 500'000'000});
    // If the seek waited for a picture from both sides, the dead source would keep it open until
    // the 10 s ran out.
    EXPECT_TRUE(pull_until(c, [&] { return !player::is<player::Seeking>(c.controller.player.state); }));
}
