// Transport commands on an open comparison (real picture pipes over a numbered clip), and the
// fresh panel controller.
#include <gtest/gtest.h>

#include "app/ui/player_view/player_view.h"
#include "core/player/video_pipe.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"

using namespace cw::app::ui::player_view;
using cw::app::ui::PlayerView;
using K = Transport::Kind;
namespace pp = cw::player::player;
namespace fs = std::filesystem;

namespace {

// Splits into whole seconds and nanoseconds: 2345 becomes 2 s and 345,000,000 ns.
Duration ms(std::uint64_t n) { return {n / 1000, static_cast<std::uint32_t>(n % 1000) * 1'000'000u}; }

// Both sides from the same numbered clip, 64×48 RGBA at 25 a second.
struct ClipFeeds final : cw::player::compare::Feeds {
    fs::path clip;
    explicit ClipFeeds(fs::path c) : clip(std::move(c)) {}
    // The side is ignored, so both get the same pictures. The start time and the generation are
    // handed on to the pipe as they came.
    cw::Result<cw::player::video_pipe::VideoPipe, cw::IoError> start(cw::player::compare::Side, Duration at,
                                                                      std::uint64_t generation) override {
        return cw::player::video_pipe::VideoPipe::start_in(
            {cw::test::ffmpeg_path(), clip, std::nullopt, at, {25, 1}, generation, 64, 48}, false);
    }
};

// Members are built in the order declared and destroyed in reverse, so the folder is there before
// the clip is made and outlives the view whose pipes read from it.
struct ComparisonCommands : ::testing::Test {
    cw::test::TempDir dir{"cw-compare-commands"};
    fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 6, 0);
    PlayerView view;

    void SetUp() override {
        view.media.emplace();
        // A marker to find unchanged later, when a comparison has been closed with the command
        // that clears markers.
        view.media->in_marker = ms(1000);
        view.comparison.emplace(cw::app::ui::compare_view::CompareView{.compare = 
            cw::player::compare::Compare::open(std::make_unique<ClipFeeds>(clip), std::nullopt, end)});
    }
    // Initialised with the other members, so it has its value when SetUp uses it even though it is
    // declared below. It matches the clip's length of 6 s.
    Duration end = ms(6000);
    const pp::Player& player() const { return view.comparison->compare.controller.player; }
    Duration at() const { return player().position(); }
    void command(Transport t) { view.input_command(t); }
};

}  // namespace

// Where each move lands, from a position reached by a Seek on the comparison itself.
TEST_F(ComparisonCommands, MovesLandWhereTheTableSays) {
    // A picture lasts 40 ms, so 1.02 s lies halfway between those at 1.00 and 1.04. The step rows
    // settle where such a position goes: forward, 1.02 + 0.04 = 1.06 lands on 1.08, and back, 0.98
    // lands on 1.00. From 1.00 exactly, a step forward is a plain 40 ms.
    struct Case {
        const char* name;
        Duration from;
        Transport command;
        Duration to;
    } cases[] = {
        {"Rewind at 4 s", ms(4000), {K::Rewind}, ms(0)},
        {"SeekBack 2 s at 5.5 s", ms(5500), {K::SeekBack, ms(2000)}, ms(3500)},
        {"Forward", ms(1000), {K::Forward}, ms(6000)},  // capped at the end
        {"SeekForward", ms(1000), {K::SeekForward, ms(1500)}, ms(2500)},
        {"SeekBack past 0", ms(1000), {K::SeekBack, ms(4000)}, ms(0)},
        {"Start", ms(3000), {K::Start}, ms(0)},
        {"End", ms(3000), {K::End}, ms(6000)},
        {"StepForward at 1.02 s", ms(1020), {K::StepForward}, ms(1080)},
        {"StepForward at 1.00 s", ms(1000), {K::StepForward}, ms(1040)},
        {"StepBack at 1.02 s", ms(1020), {K::StepBack}, ms(1000)},
        {"StepBack at 0", ms(0), {K::StepBack}, ms(0)},
        {"Stop", ms(2000), {K::Stop}, ms(0)},
        {"Seek", ms(0), {K::Seek, ms(2345)}, ms(2345)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts with its own seek, so none depends on where the last one ended. The
        // position reads as the target at once, with no wait for a picture.
        command({K::Seek, c.from});
        ASSERT_EQ(at(), c.from);
        command(c.command);
        EXPECT_EQ(at(), c.to);
    }
    EXPECT_TRUE(view.queued.empty()) << "commands for a comparison never wait in the queue";
}

// Far out on the time line a move saturates instead of wrapping round to the start.
TEST_F(ComparisonCommands, ForwardNearTheLargestTimeDoesNotWrap) {
    // Reopened with a zero length instead of 6 s, because the 6 s end caps moves, as the Forward
    // row of the table shows.
    view.comparison.reset();
    view.comparison.emplace(cw::app::ui::compare_view::CompareView{.compare = 
        cw::player::compare::Compare::open(std::make_unique<ClipFeeds>(clip), std::nullopt, Duration{})});
    command({K::Seek, cw::player::media_time::kMax});
    const Duration far = at();
    // The seek need not land on the largest time itself, so what it reached becomes the mark for
    // the moves below. A move that wrapped round would read as a small time and fall under it.
    EXPECT_GT(far.secs, std::uint64_t{1} << 50);
    command({K::Forward});
    EXPECT_GE(at(), far);
    command({K::SeekForward, cw::player::media_time::kMax});
    EXPECT_GE(at(), far);
    command({K::StepForward});
    EXPECT_GE(at(), far);
}

TEST_F(ComparisonCommands, ToggleAndPlay) {
    command({K::Toggle});
    EXPECT_TRUE(pp::is<pp::Playing>(player().state));
    command({K::Toggle});
    EXPECT_TRUE(pp::is<pp::Paused>(player().state));
    command({K::Seek, ms(2000)});  // paused: the seek does not resume
    command({K::Toggle});          // asks the seek to resume
    // Looks into the player's current state, so it has to be fetched again after the next command
    // instead of being reused.
    const auto* s = std::get_if<pp::Seeking>(&player().state);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->resume);
    command({K::Toggle});
    s = std::get_if<pp::Seeking>(&player().state);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->resume);
}

// Escape closes the comparison and leaves the video's markers alone; track and marker
// commands do nothing to a comparison; a refusal is only logged.
TEST_F(ComparisonCommands, ClearMarkersClosesTheComparisonOnly) {
    for (K k : {K::AudioTrack, K::Subtitle, K::LoadSubtitle, K::MarkIn, K::MarkOut}) command({k});
    EXPECT_FALSE(view.comparison->close);
    EXPECT_FALSE(view.outbox.subtitle_pick_requested);
    command({K::ClearMarkers});
    // Closing is a request set on the comparison, which is still there afterwards and is used
    // again below.
    EXPECT_TRUE(view.comparison->close);
    EXPECT_EQ(view.media->in_marker, ms(1000));
    EXPECT_TRUE(view.queued.empty());

    // Started after the commands above, so that the exact list below holds nothing from them.
    auto& logs = cw::test::fresh_log_capture();
    // Puts the player into an error by hand, which makes it refuse both commands that follow.
    view.comparison->compare.controller.player.state = pp::Error{"gone"};
    command({K::Pause});
    command({K::Seek, ms(1000)});
    EXPECT_EQ(logs.messages("Clipwright::ui::player_view", cw::log::Level::Info),
              (std::vector<std::string>{"the comparison refused Pause", "the comparison refused Seek(1s)"}));
}

// With no comparison open and no frame run, the commands stay in the queue in the order given.
TEST(PlayerViewCommands, QueuedWithoutAComparison) {
    PlayerView v;
    v.input_command({K::Play});
    v.input_command({K::Seek, ms(5)});
    EXPECT_EQ(v.queued, (std::vector<Transport>{{K::Play}, {K::Seek, ms(5)}}));
}

TEST(PlayerViewCommands, AFreshControllerIsLoadedAboveTheFloor) {
    auto [sink, clock] = cw::player::audio_pipe::audio_output();
    PlayerController c = controller(clock, ms(8000), 41);
    EXPECT_TRUE(pp::is<pp::Ready>(c.player.state));
    // 41 is the floor passed in above, and the new player's count of seeks has to be past it, not
    // equal to it.
    EXPECT_GT(c.player.seeks, 41u);
    EXPECT_EQ(c.player.end_at, ms(8000));
    EXPECT_EQ(c.rate, (cw::player::frame::Rate{25, 1}));
    // One picture at 25 a second: 1000 / 25 = 40 ms.
    EXPECT_EQ(c.picture_period, ms(40));
    EXPECT_TRUE(c.has_sound && c.has_picture);
    ASSERT_TRUE(c.clock);
    // Compares the shared state itself, not equal values: the controller's clock and the output's
    // must be the same one, so that a hold set through either is seen by both.
    EXPECT_EQ(c.clock->shared(), clock.shared());
    EXPECT_TRUE(c.clock->shared()->hold.load()) << "silent until it plays";
}
