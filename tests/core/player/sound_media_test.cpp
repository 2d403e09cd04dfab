// The controller's sound paths on real pipes and the paced test sound card: sound that ends
// or fails before the pictures, pictures that end while a seek waits and the sound plays
// on, and a card that stops playing after the pictures ended.
#include <gtest/gtest.h>

#include <chrono>

#include "app/platform/audio.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::player;
using cw::player::media_time::Duration;
using player::is;

namespace {

constexpr std::string_view kTarget = "clipwright_core::player::controller";
constexpr std::string_view kHandOver = "the sound ended before the picture: the monotonic clock takes over";
constexpr std::string_view kStoodStill = "the sound stood still past the picture's end: the media ends";

// A numbered clip of `seconds` of pictures and `sound` of tone, loaded and started on the
// paced card (`device` is the rest of its configuration line), its first picture on show;
// with `no_sound_file` the sound pipe reads a file that is not there.
struct Playback {
    cw::test::TempDir dir;
    cw::test::AlsaHome home;
    std::filesystem::path clip;  // made before the card opens: its time counts from its opening
    cw::Result<cw::app::platform::audio::AudioOutput, std::string> output;
    controller::PlayerController c;
    cw::test::FilePipes pipes;
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

    Playback(int seconds, int sound, const std::string& device = "", bool no_sound_file = false)
        : home("pcm.!default { type cwpaced formats \"FLOAT_LE\" channels_min 2 channels_max 2 rate_min 48000 "
               "rate_max 48000 " + device + " }"),
          clip(cw::test::numbered_clip(dir.path(), "clip.mkv", seconds, sound)),
          output(cw::app::platform::audio::open_default()),
          c(output ? std::optional{output->clock} : std::nullopt) {
        pipes.media = clip;
        if (no_sound_file) pipes.sound_media = dir / "missing.mkv";
        c.load_above(Duration{static_cast<std::uint64_t>(std::max(seconds, sound)), 0}, 0);
        c.start(pipes);
        until([&] { return c.player.current.has_value(); });
    }
    template <class F>
    bool until(F done, std::chrono::milliseconds limit = cw::test::kPatience) {
        return cw::test::frames_until(c, pipes, origin, done, limit);
    }
    int shown() const { return c.player.current ? cw::test::number_of(*c.player.current->frame) : -1; }
};

}  // namespace

// Sound 1 s shorter than the pictures, or sound that never plays: the monotonic clock takes
// over once, and every picture to the last is still shown.
TEST(SoundMedia, SoundThatEndsOrFailsHandsOverToTheMonotonicClock) {
    struct Case {
        const char* name;
        int sound;
        bool fails;
    } cases[] = {
        {"sound ends 1 s early", 2, false},
        {"the sound's ffmpeg fails", 3, true},
    };
    for (const auto& k : cases) {
        auto& logs = cw::test::fresh_log_capture();
        Playback p(3, k.sound, "", k.fails);
        ASSERT_TRUE(p.output) << p.output.error();
        ASSERT_EQ(p.shown(), 0) << k.name;
        const auto played_at = std::chrono::steady_clock::now();
        ASSERT_FALSE(p.c.play(p.pipes));
        int last = 0;
        std::uint64_t backwards = 0;
        std::int64_t most_ahead_ns = 0;
        ASSERT_TRUE(p.until([&] {
            // Time counted twice (a stall made up twice at the hand-over, say) puts the media
            // time ahead of the time since play; a busy machine only holds it back: a tick held
            // up, a sound card or a picture pipe starved. Pictures that came late are rightly
            // passed over, so the pictures are only checked never to go back.
            const auto since_play = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - played_at);
            const auto media = static_cast<std::int64_t>(media_time::nanos_of(p.c.player.position()));
            if (is<player::Playing>(p.c.player.state))  // the end is the media's end
                most_ahead_ns = std::max(most_ahead_ns, media - since_play.count());
            backwards += p.shown() < last;
            last = std::max(last, p.shown());
            return is<player::Ended>(p.c.player.state);
        })) << k.name;
        EXPECT_EQ(last, 74) << k.name;
        EXPECT_EQ(backwards, 0u) << k.name;
        EXPECT_LE(most_ahead_ns, 2'000'000) << k.name << ": the media time ran ahead of the time since play";
        EXPECT_EQ(p.c.player.position(), (Duration{3, 0})) << k.name;
        EXPECT_TRUE(p.c.on_monotonic_clock) << k.name;
        EXPECT_EQ(logs.messages(kTarget, cw::log::Level::Info), std::vector<std::string>{std::string(kHandOver)})
            << k.name;
        EXPECT_EQ(p.c.audio_error().has_value(), k.fails) << k.name;
        if (k.fails) {
            EXPECT_TRUE(p.c.audio_error()->starts_with("ffmpeg failed")) << *p.c.audio_error();
        }
        EXPECT_FALSE(p.c.sound) << k.name;
    }
}

// A seek past the last picture while playing, with the picture stream's length unknown: the
// restarted pictures give nothing, the seek completes on the sound, which plays to the end.
TEST(SoundMedia, PicturesThatEndDuringASeekLetTheSoundPlayOn) {
    auto& logs = cw::test::fresh_log_capture();
    Playback p(1, 3);
    ASSERT_TRUE(p.output) << p.output.error();
    ASSERT_FALSE(p.c.play(p.pipes));
    ASSERT_TRUE(p.until([&] { return p.shown() >= 5; }));
    const int before = p.shown();
    ASSERT_FALSE(std::holds_alternative<controller::Refused>(p.c.seek(Duration{2, 0}, p.pipes)));
    ASSERT_TRUE(is<player::Seeking>(p.c.player.state));
    ASSERT_TRUE(p.until([&] { return !is<player::Seeking>(p.c.player.state); }));
    EXPECT_TRUE(is<player::Playing>(p.c.player.state));
    EXPECT_TRUE(p.c.picture_ended);
    EXPECT_EQ(p.shown(), before);  // the picture on show stays

    ASSERT_TRUE(p.until([&] { return p.c.player.position() >= Duration{2, 500'000'000}; }))
        << "the sound did not move the position on";
    EXPECT_FALSE(p.c.on_monotonic_clock);
    ASSERT_TRUE(p.until([&] { return is<player::Ended>(p.c.player.state); }));
    EXPECT_EQ(p.c.player.position(), (Duration{3, 0}));
    EXPECT_EQ(p.c.audio_error(), std::nullopt);
    EXPECT_EQ(logs.count(std::string(kStoodStill)), 0u);
}

// Pictures that end at 1 s, and a card that stops taking samples at 4 s of its own time
// (well after the pictures' end) without reporting anything: after 2 s standing still the
// media ends, with one warning.
TEST(SoundMedia, ACardStandingStillPastThePicturesEndsTheMedia) {
    auto& logs = cw::test::fresh_log_capture();
    Playback p(1, 8, "stall_after 192000");
    ASSERT_TRUE(p.output) << p.output.error();
    ASSERT_FALSE(p.c.play(p.pipes));
    ASSERT_TRUE(p.until([&] { return p.c.picture_ended; }));
    ASSERT_TRUE(p.until([&] { return is<player::Ended>(p.c.player.state); }));
    EXPECT_EQ(logs.messages(kTarget, cw::log::Level::Warn), std::vector<std::string>{std::string(kStoodStill)});
    EXPECT_FALSE(p.c.on_monotonic_clock);  // the card never went away
    EXPECT_FALSE(p.c.sound);
    EXPECT_TRUE(p.c.clock->shared()->hold.load());
    EXPECT_EQ(p.c.player.position(), (Duration{8, 0}));
    EXPECT_EQ(p.shown(), 24);
}
