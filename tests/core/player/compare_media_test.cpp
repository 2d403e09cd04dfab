// Compare mode against a real ffmpeg cut of the same clip: at every settled moment the two
// sides show the same picture, the source's at the cut's start later.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/player/compare.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using namespace cw::player;
using cw::player::media_time::Duration;

namespace {

// Gives each side its own file, the uncut clip or the cut made from it, with the same picture
// size, so that the decoded bytes can be compared directly.
struct TwoFiles : compare::Feeds {
    std::filesystem::path source, result;
    cw::Result<video_pipe::VideoPipe, cw::IoError> start(compare::Side side, Duration at,
                                                         std::uint64_t generation) override {
        video_request::VideoRequest rq{cw::test::ffmpeg_path(), side == compare::Side::Source ? source : result,
                                       std::nullopt, at, {25, 1}, generation, 64, 48};
        return video_pipe::VideoPipe::start_in(std::move(rq), true);
    }
};

// Interface frames of the comparison until both sides are up to date with the position
// (each holds back the picture after its target) or the test's patience runs out.
bool settle(compare::Compare& c, std::chrono::steady_clock::time_point origin) {
    const auto until = std::chrono::steady_clock::now() + cw::test::kPatience;
    while (std::chrono::steady_clock::now() < until) {
        // Both sides are pulled before the tick, so the controller works with the newest pictures
        // that have arrived.
        c.pull_side(compare::Side::Source);
        c.pull_side(compare::Side::Result);
        c.controller.tick(cw::test::since(origin));
        // Pictures carry the generation they were requested under. Matching it against the number
        // of seeks rules out leftovers from before the latest one.
        const auto g = c.controller.player.seeks;
        bool done = !player::is<player::Seeking>(c.controller.player.state);
        // A held-back picture proves that the one on show is the last at or before the target: its
        // successor has arrived and is not due yet.
        for (int i = 0; i < 2; ++i)
            done = done && c.on_show[i] && c.on_show[i]->generation == g && c.held_back[i] &&
                   c.held_back[i]->generation == g;
        if (done) return true;
        std::this_thread::sleep_for(16ms);
    }
    return false;
}

}  // namespace

TEST(CompareMedia, BothSidesShowTheSamePictureAtTheCutsStart) {
    cw::test::TempDir dir;
    auto feeds = std::make_unique<TwoFiles>();
    feeds->source = cw::test::numbered_clip(dir.path(), "source.mkv", 4, 0);
    feeds->result = dir / "cut.mkv";
    // With libx264, -qp 0 encodes without loss, which is what lets the test demand equal bytes
    // from a re-encoded cut.
    const std::vector<std::string> edit = {"-ss", "2", "-i", feeds->source.string(), "-c:v", "libx264", "-qp", "0",
                                           feeds->result.string()};
    cw::test::run_ffmpeg(edit);
    // Read from the very arguments ffmpeg was run with, so the offset and the cut cannot drift
    // apart.
    const auto offset = compare::Offset::of(edit);
    ASSERT_EQ(offset, (Duration{2, 0}));

    auto c = compare::Compare::open(std::move(feeds), offset, Duration{2, 0});
    const auto origin = std::chrono::steady_clock::now();
    auto same_picture = [&](const char* when) {
        // A failed assertion leaves the lambda here, before the possibly empty pictures are
        // dereferenced.
        ASSERT_TRUE(settle(c, origin)) << when;
        const auto& source = *c.on_show[0];
        const auto& result = *c.on_show[1];
        EXPECT_EQ(source.pts, media_time::add(result.pts, *offset)) << when;
        EXPECT_EQ(cw::test::number_of(source), cw::test::number_of(result)) << when;
        EXPECT_TRUE(std::ranges::equal(source.yuv420p.bytes(), result.yuv420p.bytes())) << when;
    };
    same_picture("at the start");
    // The cut begins 2 s into a clip of 25 pictures per second, so its first picture is number 2 *
    // 25 = 50.
    EXPECT_EQ(cw::test::number_of(*c.on_show[1]), 50);

    ASSERT_FALSE(std::holds_alternative<controller::Refused>(c.seek(Duration{1, 200'000'000})));
    same_picture("after a seek");
    // Position 1.2 s in the result is 3.2 s in the source, and 3.2 * 25 = 80.
    EXPECT_EQ(cw::test::number_of(*c.on_show[1]), 80);

    ASSERT_FALSE(c.play());
    // Played until the result shows a later picture.
    const auto until = std::chrono::steady_clock::now() + cw::test::kPatience;
    // Dereferencing the result's picture relies on the settled check above having put one on show.
    while (std::chrono::steady_clock::now() < until && cw::test::number_of(*c.on_show[1]) <= 80) {
        c.pull_side(compare::Side::Source);
        c.pull_side(compare::Side::Result);
        c.controller.tick(cw::test::since(origin));
        std::this_thread::sleep_for(16ms);
    }
    ASSERT_FALSE(c.pause());
    // The sides are pulled one after the other while playing, so they may be a picture apart at
    // the moment of pausing and have to settle again.
    same_picture("paused after playing");
    EXPECT_GT(cw::test::number_of(*c.on_show[1]), 80);
}
