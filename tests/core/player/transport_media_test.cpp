// The transport on real media through the real pipes and the paced test sound card: steps
// between pictures, a seek to the end, pause and resume. Every picture carries its own
// number in its luma, so what is on show is read from the picture itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/platform/audio.h"
#include "support/alsa_home.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using namespace cw::player;
using cw::player::media_time::Duration;
using player::is;

namespace {

constexpr std::uint64_t kPictures = 100;  // 4 s at 25 a second
const Duration kEnd{4, 0};

Duration picture_time(std::uint64_t n) { return media_time::from_nanos(frame::time_of(n, {25, 1})); }
// Nanoseconds, for readable failures.
std::uint64_t ns(Duration d) { return static_cast<std::uint64_t>(media_time::nanos_of(d)); }

struct Transport {
    cw::test::TempDir dir;
    cw::test::AlsaHome home{cw::test::paced_default("FLOAT_LE", 2, 2)};
    cw::Result<cw::app::platform::audio::AudioOutput, std::string> output = cw::app::platform::audio::open_default();
    controller::PlayerController c{output ? std::optional{output->clock} : std::nullopt};
    cw::test::FilePipes pipes;
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

    Transport() {
        pipes.media = cw::test::numbered_clip(dir.path(), "numbered.mkv", 4, 4);
        c.picture_duration = kEnd;  // as probed
        c.load_above(kEnd, 0);
        c.start(pipes);
    }
    // Whether the last interface frame came on time (a frame held up on a busy machine
    // rightly lands more than one picture on).
    bool on_time = true;
    template <class F>
    bool until(F done, std::chrono::milliseconds limit = cw::test::kPatience) {
        auto before = std::chrono::steady_clock::now();
        return cw::test::frames_until(c, pipes, origin, [&] {
            const auto now = std::chrono::steady_clock::now();
            on_time = now - before < 60ms;
            before = now;
            return done();
        }, limit);
    }
    // The number read from the picture on show, -1 without one.
    int shown() const { return c.player.current ? cw::test::number_of(*c.player.current->frame) : -1; }
    bool settled() const {
        return !is<player::Seeking>(c.player.state) && c.player.current &&
               c.player.current->generation == c.player.seeks;
    }
    // One picture forward or back, as the player view steps.
    void step(int by) {
        const auto rank = static_cast<std::int64_t>(c.frame_rank()) + by;
        ASSERT_GE(rank, 0);
        ASSERT_FALSE(std::holds_alternative<controller::Refused>(c.seek(picture_time(rank), pipes)));
        ASSERT_TRUE(until([&] { return settled(); })) << "no picture after a step to " << rank;
    }
};

}  // namespace

TEST(TransportMedia, StepsForwardAndBackShowTheNeighbouringPictures) {
    Transport t;
    ASSERT_TRUE(t.output) << t.output.error();
    ASSERT_TRUE(t.until([&] { return t.c.player.current.has_value(); }));
    EXPECT_EQ(t.shown(), 0);
    EXPECT_EQ(t.c.frame_rank(), 0u);

    // Forward through the first pictures, back over them, and around a picture far in.
    const int moves[] = {1, 1, 1, -1, -1, 1, 60, 1, -1, -1};
    int want = 0;
    for (int by : moves) {
        t.step(by);
        if (testing::Test::HasFatalFailure()) return;
        want += by;
        EXPECT_TRUE(is<player::Paused>(t.c.player.state));
        EXPECT_EQ(t.shown(), want) << "after a step of " << by;
        EXPECT_EQ(t.c.frame_rank(), static_cast<std::uint64_t>(want));
        EXPECT_EQ(t.c.player.position(), picture_time(want));
    }
    EXPECT_EQ(t.c.audio_error(), std::nullopt);
}

TEST(TransportMedia, SeekToTheEndEndsThereAndPlayStartsAgainFromTheFirstPicture) {
    Transport t;
    ASSERT_TRUE(t.output) << t.output.error();
    ASSERT_TRUE(t.until([&] { return t.c.player.current.has_value(); }));
    ASSERT_FALSE(t.c.play(t.pipes));
    ASSERT_TRUE(t.until([&] { return media_time::nanos_of(t.c.player.position()) >= 1'000'000'000u; }));

    ASSERT_FALSE(std::holds_alternative<controller::Refused>(t.c.seek(kEnd, t.pipes)));
    EXPECT_TRUE(is<player::Ended>(t.c.player.state));
    // The end shows the media's last picture, and it stays.
    EXPECT_TRUE(t.until([&] { return t.shown() == int(kPictures) - 1; })) << "shows " << t.shown();
    t.until([] { return false; }, 300ms);
    EXPECT_TRUE(is<player::Ended>(t.c.player.state));
    EXPECT_EQ(t.c.player.position(), kEnd);
    EXPECT_EQ(t.shown(), int(kPictures) - 1);
    EXPECT_FALSE(t.c.sound);
    EXPECT_TRUE(t.c.clock->shared()->hold.load());

    // Play after the end plays from the first picture on, in order.
    ASSERT_FALSE(t.c.play(t.pipes));
    std::vector<std::pair<int, bool>> seen;  // the picture, and whether its frame came on time
    ASSERT_TRUE(t.until([&] {
        if (t.settled() && (seen.empty() || seen.back().first != t.shown())) seen.emplace_back(t.shown(), t.on_time);
        return seen.size() >= 10;
    }));
    EXPECT_EQ(seen[0].first, 0);
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].second) {
            EXPECT_EQ(seen[i].first, seen[i - 1].first + 1) << i;
        }

    // Into the last picture, less than a picture before the end: it is shown, and play
    // starts again from the beginning.
    ASSERT_FALSE(t.c.pause());
    ASSERT_FALSE(std::holds_alternative<controller::Refused>(t.c.seek(Duration{3, 990'000'000}, t.pipes)));
    ASSERT_TRUE(t.until([&] { return t.settled(); }));
    EXPECT_EQ(t.shown(), static_cast<int>(kPictures) - 1);
    ASSERT_FALSE(t.c.play(t.pipes));
    ASSERT_TRUE(t.until([&] { return t.settled(); }));
    EXPECT_EQ(t.shown(), 0);
}

// Pauses keep the position and the picture to the frame, resuming goes on with the next
// picture, and after several pauses the pictures still follow what the card has played.
TEST(TransportMedia, PauseAndResumeKeepThePositionToThePicture) {
    Transport t;
    ASSERT_TRUE(t.output) << t.output.error();
    ASSERT_TRUE(t.until([&] { return t.c.player.current.has_value(); }));
    ASSERT_FALSE(t.c.play(t.pipes));
    Duration stop_at{0, 500'000'000};
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(t.until([&] { return t.c.player.position() >= stop_at; })) << round;
        ASSERT_FALSE(t.c.pause());
        const Duration paused = t.c.player.position();
        const int n = t.shown();
        EXPECT_EQ(t.c.frame_rank(), static_cast<std::uint64_t>(n)) << round;
        EXPECT_GE(paused, picture_time(n)) << round;
        EXPECT_LT(paused, picture_time(n + 1)) << round;
        t.until([] { return false; }, 200ms);
        EXPECT_EQ(t.c.player.position(), paused) << round;
        EXPECT_EQ(t.shown(), n) << round;

        ASSERT_FALSE(t.c.play(t.pipes));
        ASSERT_TRUE(t.until([&] { return t.shown() != n; })) << round;
        if (t.on_time) {
            EXPECT_EQ(t.shown(), n + 1) << "round " << round << ": the picture after the one paused on";
        }
        EXPECT_GT(t.shown(), n) << round;
        stop_at = media_time::add(t.c.player.position(), Duration{0, 400'000'000});
    }
    // The position against the card's time of the same tick. A tick held up on a busy machine
    // sees them apart for a moment; pictures that drifted off the sound are off at every tick.
    double closest = 1e18;
    t.until([&] {
        const auto offset = static_cast<double>(media_time::nanos_of(t.c.player.position())) -
                            static_cast<double>(media_time::nanos_of(t.c.last_sound_time));
        closest = std::min(closest, std::abs(offset));
        return closest < 40e6 || !is<player::Playing>(t.c.player.state);
    });
    EXPECT_LT(closest, 40e6) << "the pictures are " << closest / 1e6 << " ms off the sound after five pauses";
}

// Seeks between two pictures, on the monotonic clock: the picture shown is the one at or
// before the position, every picture after it carries its own time, and a seek into the
// last picture shows that picture.
TEST(TransportMedia, SeeksBetweenPicturesShowThePictureAtOrBeforeThePosition) {
    cw::test::TempDir dir;
    controller::PlayerController c;  // no sound output
    cw::test::FilePipes pipes;
    pipes.media = cw::test::numbered_clip(dir.path(), "long.mkv", 15, 0);
    const Duration end{15, 0};
    c.has_sound = false;
    c.picture_duration = end;
    c.load_above(end, 0);
    const auto origin = std::chrono::steady_clock::now();
    auto until = [&](auto done) { return cw::test::frames_until(c, pipes, origin, done); };
    auto settled = [&] {
        return !is<player::Seeking>(c.player.state) && c.player.current && c.player.current->generation == c.player.seeks;
    };
    auto shown = [&] { return c.player.current ? cw::test::number_of(*c.player.current->frame) : -1; };

    struct Case {
        Duration target;
        int picture;
        bool plays_on;
    };
    const Case cases[] = {
        {{5, 1'000'000}, 125, true},
        {{13, 20'000'000}, 325, true},
        {{14, 980'000'000}, 374, false},  // inside the last picture
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(fmt::format("a seek to {}.{:09} s", k.target.secs, k.target.nanos));
        ASSERT_FALSE(std::holds_alternative<controller::Refused>(c.seek(k.target, pipes)));
        ASSERT_TRUE(until(settled)) << "no picture after the seek";
        EXPECT_EQ(shown(), k.picture);
        EXPECT_EQ(ns(c.player.current->pts), ns(picture_time(k.picture)));
        EXPECT_EQ(ns(c.player.position()), ns(k.target));
        if (!k.plays_on) continue;

        // The next ten pictures go on show in order, each timed as its own number says.
        ASSERT_FALSE(c.play(pipes));
        int last = k.picture;
        ASSERT_TRUE(until([&] {
            if (shown() != last) {
                last = shown();
                EXPECT_EQ(ns(c.player.current->pts), ns(picture_time(static_cast<std::uint64_t>(last))))
                    << "picture " << last;
                EXPECT_LE(ns(c.player.current->pts), ns(c.player.position())) << "picture " << last;
            }
            return last >= k.picture + 10;
        }));
        ASSERT_FALSE(c.pause());
    }
}
