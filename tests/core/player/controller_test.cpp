// The controller's per-frame step, picture intake, end of media, picture rank and commands.
#include <gtest/gtest.h>

#include <vector>

#include "core/player/controller.h"

using namespace cw::player;
using namespace cw::player::controller;
using cw::player::media_time::Duration;
using player::is;

namespace {
Duration ms(std::uint64_t m) { return {m / 1000, static_cast<std::uint32_t>(m % 1000) * 1'000'000u}; }

frame::Frame pic(std::uint64_t generation, Duration pts) {
    frame::Frame f;
    f.generation = generation;
    f.pts = pts;
    return f;
}

// Records what the controller asks of its picture sources; sound never starts.
struct RecordingPipes : Pipes {
    struct Call {
        std::string what;
        Duration at;
        std::uint64_t generation;
    };
    std::vector<Call> calls;
    void restart_video(Duration at, std::uint64_t g) override { calls.push_back({"video", at, g}); }
    void stop_video() override { calls.push_back({"stop", {}, 0}); }
    cw::Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> start_sound(
        Duration at, std::uint64_t g) override {
        calls.push_back({"sound", at, g});
        return cw::err(std::string("no ffmpeg"));
    }
};

// A muted controller, loaded and playing from zero with pictures every 40 ms queued as asked.
struct Muted {
    PlayerController c;
    RecordingPipes pipes;
    explicit Muted(Duration end = ms(10'000)) {
        c.load_above(end, 0);
        c.start(pipes);
    }
    std::uint64_t g() const { return c.player.seeks; }
};

// A 60 s video playing from zero on the card's clock, as if sound had started: off the
// monotonic clock, the sound pipe itself gone already.
struct OnTheCard {
    std::pair<std::unique_ptr<audio_pipe::PcmSink>, audio_pipe::AudioClock> output = audio_pipe::audio_output();
    std::shared_ptr<audio_pipe::ClockShared> shared = output.second.shared();
    PlayerController c{std::move(output.second)};
    RecordingPipes pipes;
    OnTheCard() {
        c.load_above(ms(60'000), 0);
        c.on_monotonic_clock = false;
        c.push_frame(pic(g(), ms(0)));
        c.play(pipes);
        c.tick(ms(0));
    }
    std::uint64_t g() const { return c.player.seeks; }
};
}  // namespace

TEST(Controller, LoadRaisesTheGenerationAndStartStartsBothPipes) {
    PlayerController c;
    EXPECT_EQ(c.load_above(ms(5000), 7), 8u);
    EXPECT_TRUE(is<player::Ready>(c.player.state));
    RecordingPipes p;
    c.start(p);
    ASSERT_EQ(p.calls.size(), 1u);  // no clock: the sound is never asked for
    EXPECT_EQ(p.calls[0].what, "video");
    EXPECT_EQ(p.calls[0].generation, 8u);
    EXPECT_TRUE(c.on_monotonic_clock);
}

TEST(Controller, ReadyShowsTheFirstPictureWhateverItsTime) {
    Muted m;
    EXPECT_TRUE(m.c.wants_pictures());
    EXPECT_EQ(m.c.push_frame(pic(m.g(), ms(500))).kind, player::PushedKind::Queued);
    auto t = m.c.tick(ms(0));
    EXPECT_TRUE(t.new_picture);
    EXPECT_EQ(m.c.player.current->pts, ms(500));
    EXPECT_FALSE(m.c.wants_pictures());
    EXPECT_EQ(m.c.push_frame(pic(m.g() - 1, ms(0))).kind, player::PushedKind::Stale);
}

TEST(Controller, PlayingShowsTheLatestDuePictureAndCountsTheSkipped) {
    Muted m;
    for (int i = 0; i < 4; ++i) m.c.push_frame(pic(m.g(), ms(40 * i)));
    ASSERT_FALSE(m.c.play(m.pipes));
    auto t0 = m.c.tick(ms(1000));  // the origin: no time yet
    EXPECT_TRUE(t0.new_picture);
    EXPECT_EQ(t0.skipped, 0u);
    EXPECT_EQ(m.c.player.current->pts, ms(0));
    auto t1 = m.c.tick(ms(1000 + 85));  // 40 and 80 fell due together
    EXPECT_EQ(t1.skipped, 1u);
    EXPECT_EQ(m.c.player.current->pts, ms(80));
    auto t2 = m.c.tick(ms(1000 + 100));  // 120 is not due yet
    EXPECT_FALSE(t2.new_picture);
    EXPECT_EQ(m.c.player.queue.size(), 1u);
    EXPECT_EQ(m.c.player.position(), ms(100));
}

TEST(Controller, ThreeDueInOneTickShowsTheLast) {
    Muted m;
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    for (int i = 0; i < 3; ++i) m.c.push_frame(pic(m.g(), ms(10 * i)));
    auto t = m.c.tick(ms(30));
    EXPECT_EQ(t.skipped, 2u);
    EXPECT_EQ(m.c.player.current->pts, ms(20));
}

TEST(Controller, PlayingPastTheEndEnds) {
    Muted m(ms(100));
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.push_frame(pic(m.g(), ms(200)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    m.c.tick(ms(150));
    EXPECT_TRUE(is<player::Ended>(m.c.player.state));
    EXPECT_EQ(m.c.player.position(), ms(100));
    EXPECT_TRUE(m.c.player.queue.empty());
    EXPECT_FALSE(m.c.previous_tick);
}

namespace {

// A 100 ms clip playing with more pictures to come, its first picture shown, its clock at `now`.
void playing_past_the_first_picture(Muted& m, Duration now) {
    m.c.pictures_coming = true;
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    m.c.tick(now);
}

}  // namespace

// Pictures that come late are still shown at the end: playing reaches the end only once the
// pipe has ended or passed the end, and the last picture stays on show.
TEST(Controller, TheEndWaitsForPicturesStillComing) {
    Muted m(ms(100));
    playing_past_the_first_picture(m, ms(150));
    EXPECT_TRUE(is<player::Playing>(m.c.player.state)) << "the pictures before the end are not in";
    EXPECT_EQ(m.c.player.position(), ms(100));
    EXPECT_TRUE(m.c.waits_for_pictures());
    m.c.push_frame(pic(m.g(), ms(90)));
    EXPECT_TRUE(m.c.tick(ms(200)).new_picture);
    EXPECT_EQ(m.c.player.current->pts, ms(90));
    EXPECT_TRUE(m.c.end_of_video());
    EXPECT_TRUE(is<player::Ended>(m.c.player.state));
    EXPECT_EQ(m.c.player.current->pts, ms(90));

    // A picture at the end tells that the ones before it are in, whatever the pipe does next.
    Muted n(ms(100));
    playing_past_the_first_picture(n, ms(150));
    n.c.push_frame(pic(n.g(), ms(100)));
    n.c.tick(ms(160));
    EXPECT_TRUE(is<player::Ended>(n.c.player.state));
    EXPECT_FALSE(n.c.waits_for_pictures());

    // The last picture on the rate's first place past the end, which the clock has not reached
    // yet, is still the one left on show.
    Muted late(ms(100));
    playing_past_the_first_picture(late, ms(102));
    late.c.push_frame(pic(late.g(), ms(120)));
    EXPECT_TRUE(late.c.tick(ms(104)).new_picture);
    EXPECT_TRUE(is<player::Ended>(late.c.player.state));
    EXPECT_EQ(late.c.player.current->pts, ms(120));
}

TEST(Controller, EndOfVideoOnTheMonotonicClockFinishesAndKeepsAResumePoint) {
    // Sound stream present but no sound output: far from the end the place is kept.
    Muted m;
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    m.c.tick(ms(3000));
    EXPECT_TRUE(m.c.end_of_video());
    EXPECT_TRUE(is<player::Ended>(m.c.player.state));
    ASSERT_TRUE(m.c.resume_point);
    EXPECT_EQ(m.c.resume_point->position, ms(3000));
    EXPECT_TRUE(m.c.resume_point->resume);
    ASSERT_FALSE(m.c.pause());
    EXPECT_FALSE(m.c.resume_point->resume);  // pause clears only the flag
    EXPECT_EQ(m.c.resume_point->position, ms(3000));

    // Within two picture periods of the end there is nothing to resume.
    Muted n(ms(1050));
    n.c.push_frame(pic(n.g(), ms(0)));
    n.c.play(n.pipes);
    n.c.tick(ms(0));
    n.c.tick(ms(1000));
    EXPECT_TRUE(n.c.end_of_video());
    EXPECT_FALSE(n.c.resume_point);
}

TEST(Controller, FinishWaitsForQueuedPictures) {
    Muted m;
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.push_frame(pic(m.g(), ms(500)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    EXPECT_FALSE(m.c.end_of_video());
    EXPECT_TRUE(is<player::Playing>(m.c.player.state));
    m.c.tick(ms(600));
    EXPECT_TRUE(m.c.end_of_video());
}

TEST(Controller, FrameRankRoundsHalfUp) {
    struct Case {
        Duration t;
        frame::Rate rate;
        std::uint64_t want;
    } cases[] = {
        {ms(1020), {25, 1}, 26},        // 25.5
        {ms(10'000), {30000, 1001}, 300},  // 299.7
        {ms(0), {25, 1}, 0},
        {ms(1019), {25, 1}, 25},
        {media_time::kMax, {UINT32_MAX, 1}, UINT64_MAX},
    };
    for (const auto& c : cases) {
        PlayerController pc;
        pc.rate = c.rate;
        pc.load_above({}, 0);
        pc.player.base = c.t;
        EXPECT_EQ(pc.frame_rank(), c.want) << c.t.secs << "." << c.t.nanos;
        // The picture on show of this generation wins over the position, unless ranked by position.
        pc.player.current = player::VideoFrame{pc.player.seeks, nullptr, ms(2000)};
        EXPECT_EQ(pc.frame_rank(), (ms(2000).secs * c.rate.num * 2 + c.rate.den) / (2 * c.rate.den));
        pc.rank_by_position = true;
        EXPECT_EQ(pc.frame_rank(), c.want);
    }
}

TEST(Controller, SeekRestartsThePicturesAndLandsInEndedAtTheEnd) {
    struct Case {
        Duration end, target;
        bool ended;
        Duration position;
        // The picture at or before the position, at 25 a second; at the end, two pictures
        // before it, so that the last one is decoded and shown.
        Duration pictures_from;
    } cases[] = {
        {Duration{10, 500'000}, Duration{10, 500'000}, true, Duration{10, 500'000}, ms(9'920)},  // 10.0005 s exactly
        {Duration{10, 500'000}, ms(20'000), true, Duration{10, 500'000}, ms(9'920)},
        {{}, Duration{3, 123'456'789}, false, ms(3123), ms(3120)},  // whole milliseconds
        {ms(10'000), ms(9'999), false, ms(9'999), ms(9'960)},
    };
    for (const auto& c : cases) {
        Muted m(c.end);
        m.c.play(m.pipes);
        m.pipes.calls.clear();
        const auto before = m.g();
        auto r = m.c.seek(c.target, m.pipes);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r));
        EXPECT_EQ(std::get<std::uint64_t>(r), before + 1);
        EXPECT_EQ(is<player::Ended>(m.c.player.state), c.ended) << c.target.secs;
        EXPECT_EQ(m.c.player.position(), c.position) << c.target.secs;
        ASSERT_EQ(m.pipes.calls.size(), 1u);
        EXPECT_EQ(m.pipes.calls[0].what, "video");
        EXPECT_EQ(m.pipes.calls[0].at, c.pictures_from) << c.target.secs;
    }
}

TEST(Controller, SeekCompletesOnTheFirstPictureAndPlayRewindsAfterTheEnd) {
    Muted m;
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    m.c.seek(ms(4000), m.pipes);
    EXPECT_TRUE(std::holds_alternative<player::Seeking>(m.c.player.state));
    m.c.tick(ms(500));
    EXPECT_EQ(m.c.player.position(), ms(4000));  // holds still until a picture arrives
    EXPECT_EQ(m.c.push_frame(pic(m.g(), ms(4000))).kind, player::PushedKind::Queued);
    EXPECT_TRUE(is<player::Playing>(m.c.player.state));

    m.c.seek(ms(99'000), m.pipes);
    ASSERT_TRUE(is<player::Ended>(m.c.player.state));
    m.pipes.calls.clear();
    ASSERT_FALSE(m.c.play(m.pipes));
    ASSERT_TRUE(std::holds_alternative<player::Seeking>(m.c.player.state));
    EXPECT_TRUE(std::get<player::Seeking>(m.c.player.state).resume);
    EXPECT_EQ(m.c.player.position(), ms(0));
    EXPECT_EQ(m.pipes.calls.at(0).at, ms(0));

    // Paused half a picture before the end also starts again.
    Muted h(ms(1000));
    h.c.seek(ms(980), h.pipes);
    h.c.push_frame(pic(h.g(), ms(960)));
    ASSERT_TRUE(is<player::Paused>(h.c.player.state));
    EXPECT_TRUE(h.c.less_than_a_picture_left());
    h.c.play(h.pipes);
    EXPECT_EQ(h.c.player.position(), ms(0));
}

TEST(Controller, SoundOnlyMediaSeeksAtOnce) {
    for (bool playing : {true, false}) {
        PlayerController c;
        c.has_picture = false;
        c.load_above(ms(10'000), 0);
        RecordingPipes p;
        c.start(p);
        if (playing) c.play(p);
        c.seek(ms(2000), p);
        EXPECT_EQ(is<player::Playing>(c.player.state), playing);
        EXPECT_EQ(is<player::Paused>(c.player.state), !playing);
        EXPECT_TRUE(p.calls.empty());
    }
}

TEST(Controller, RefusedSeekLeavesPlayable) {
    auto [sink, clock] = audio_pipe::audio_output();
    auto shared = clock.shared();
    shared->playable.store(5);
    PlayerController c(std::move(clock));
    RecordingPipes p;
    auto r = c.seek(ms(1000), p);
    ASSERT_TRUE(std::holds_alternative<Refused>(r));
    EXPECT_EQ(std::get<Refused>(r).text(), "Seek refused in state Empty");
    EXPECT_EQ(shared->playable.load(), 0u);  // back at the player's generation
    EXPECT_TRUE(p.calls.empty());
}

TEST(Controller, SoundThatCannotStartLeavesTheVideoMutedOnTheMonotonicClock) {
    auto [sink, clock] = audio_pipe::audio_output();
    auto shared = clock.shared();
    PlayerController c(std::move(clock));
    c.load_above(ms(10'000), 0);
    EXPECT_FALSE(c.on_monotonic_clock);
    EXPECT_TRUE(shared->hold.load());
    RecordingPipes p;
    c.start(p);
    EXPECT_EQ(c.audio_error(), "no ffmpeg");
    EXPECT_TRUE(c.on_monotonic_clock);
    c.push_frame(pic(c.player.seeks, ms(0)));
    c.play(p);
    EXPECT_FALSE(shared->hold.load());
    c.tick(ms(0));
    c.tick(ms(250));
    EXPECT_EQ(c.player.position(), ms(250));
    c.pause();
    EXPECT_TRUE(shared->hold.load());
}

TEST(Controller, CardTimeDrivesThePositionAndAStallHandsOverToTheMonotonicClock) {
    OnTheCard t;
    auto& c = t.c;
    auto& shared = t.shared;
    const auto g = t.g();
    // Irregular interface frames: only the card's count moves the position.
    shared->publish(4800, 0, g);
    c.tick(ms(7));
    EXPECT_EQ(c.player.position(), ms(100));
    shared->publish(48'000, 0, g);
    c.tick(ms(500));
    EXPECT_EQ(c.player.position(), ms(1000));
    // Samples of an older generation do not move it.
    shared->publish(96'000, 0, g - 1);
    c.tick(ms(520));
    EXPECT_EQ(c.player.position(), ms(1000));
    // The card stands still with no sound pipe: 100 ms later the stalled time is counted.
    shared->publish(48'000, 0, g);
    c.tick(ms(600));
    c.tick(ms(650));
    EXPECT_EQ(c.player.position(), ms(1000));
    EXPECT_FALSE(c.on_monotonic_clock);
    c.tick(ms(700));
    EXPECT_TRUE(c.on_monotonic_clock);
    EXPECT_EQ(c.player.position(), ms(1100));
    c.tick(ms(800));
    EXPECT_EQ(c.player.position(), ms(1200));
}

// What the device still held when it was paused is played out and counted after the pause:
// play goes on from there, and a play while playing moves nothing.
TEST(Controller, PlayAfterAPauseGoesOnFromWhatTheCardPlayedOut) {
    OnTheCard t;
    auto& c = t.c;
    auto& shared = t.shared;
    auto& p = t.pipes;
    const auto g = t.g();
    shared->publish(48'000, 0, g);
    c.tick(ms(1000));
    c.pause();
    EXPECT_EQ(c.player.position(), ms(1000));
    shared->publish(50'000, 0, g);  // 41.7 ms played out after the pause
    c.tick(ms(1100));
    EXPECT_EQ(c.player.position(), ms(1000));  // a paused position stands still
    c.play(p);
    EXPECT_EQ(c.player.position(), (Duration{1, 41'666'666}));
    shared->publish(52'400, 0, g);
    c.tick(ms(1200));
    EXPECT_EQ(c.player.position(), (Duration{1, 91'666'666}));
    c.play(p);  // already playing
    EXPECT_EQ(c.player.position(), (Duration{1, 91'666'666}));
}

TEST(Controller, GoneCardSwitchesToTheMonotonicClock) {
    OnTheCard t;
    auto& c = t.c;
    t.shared->gone.store(true);
    c.tick(ms(40));
    EXPECT_TRUE(c.on_monotonic_clock);
    c.tick(ms(140));
    EXPECT_EQ(c.player.position(), ms(100));
}

TEST(Controller, SeekIntoEndedThenEndOfVideoChangesNothing) {
    Muted m(ms(5000));
    m.c.seek(ms(5000), m.pipes);
    const auto pos = m.c.player.position();
    EXPECT_FALSE(m.c.end_of_video());
    EXPECT_TRUE(is<player::Ended>(m.c.player.state));
    EXPECT_EQ(m.c.player.position(), pos);
    EXPECT_FALSE(m.c.resume_point);
}

TEST(Controller, AttachingAClockAfterAMutedEarlyEndGoesOnFromThere) {
    Muted m;
    m.c.push_frame(pic(m.g(), ms(0)));
    m.c.play(m.pipes);
    m.c.tick(ms(0));
    m.c.tick(ms(3000));
    ASSERT_TRUE(m.c.end_of_video());
    auto [sink, clock] = audio_pipe::audio_output();
    m.pipes.calls.clear();
    m.c.attach_clock(std::move(clock), m.pipes);
    EXPECT_FALSE(m.c.resume_point);
    ASSERT_TRUE(std::holds_alternative<player::Seeking>(m.c.player.state));
    EXPECT_TRUE(std::get<player::Seeking>(m.c.player.state).resume);
    EXPECT_EQ(m.c.player.position(), ms(3000));
    ASSERT_GE(m.pipes.calls.size(), 2u);
    EXPECT_EQ(m.pipes.calls[0].what, "sound");
    EXPECT_EQ(m.pipes.calls[0].at, ms(3000));
}
