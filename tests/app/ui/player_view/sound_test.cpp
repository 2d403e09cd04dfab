// The sound hand-over with the real sound output thread over ALSA, through the tests' paced
// PCM plugin (a device that plays in real time, and can vanish).
#include <gtest/gtest.h>

#include "app/platform/audio_thread.h"
#include "app/ui/player_view/player_view.h"
#include "tests/app/ui/player_view/surface_cell.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using namespace cw::app::ui::player_view;
using cw::app::ui::PlayerView;
namespace audio = cw::app::platform::audio;
namespace pp = cw::player::player;
namespace fs = std::filesystem;
using K = Transport::Kind;

namespace {

Duration ms(std::uint64_t n) { return {n / 1000, static_cast<std::uint32_t>(n % 1000) * 1'000'000u}; }
constexpr const char* kTarget = "Clipwright::ui::player_view";

struct Handing : ::testing::Test {
    void SetUp() override {
        if (!window.ok()) CW_SKIP() << "Xvfb could not start";
        v.surface_cell = &cw::test::cell_with_surface();
    }
    cw::test::WindowEnv window;
    cw::test::AlsaHome home{cw::test::paced_default("FLOAT_LE", 2, 2)};
    cw::test::TempDir dir{"cw-sound"};
    std::optional<audio::OutputThread> output_thread;
    PlayerView v;

    // What the application's sound opening does: a new output thread, the view waiting for it.
    void open_sound() {
        auto [thread, answer] = audio::OutputThread::spawn(std::nullopt);
        output_thread.reset();
        output_thread.emplace(std::move(thread));
        v.sound = SoundWaiting{std::chrono::steady_clock::now(), std::move(answer)};
    }
    bool ready() {
        return cw::test::wait_until([&] {
            v.take_sound();
            return std::holds_alternative<SoundReady>(v.sound);
        });
    }
    std::optional<AudioClock> output() const {
        const auto* r = std::get_if<SoundReady>(&v.sound);
        return r ? r->output : std::nullopt;
    }
    void open(const fs::path& p) {
        v.open(p, cw::test::ffmpeg_path().parent_path());
        ASSERT_TRUE(cw::test::wait_until([&] {
            v.take_opened();
            return !v.opening;
        }));
        ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    }
    template <class F>
    bool frames_until(F done, std::chrono::milliseconds limit = cw::test::kPatience) {
        return cw::test::wait_until([&] {
            v.frame();
            return done();
        }, limit, 16ms);
    }
    fs::path clip(int seconds = 6) { return cw::test::numbered_clip(dir.path(), "numbered.mkv", seconds, seconds); }
};

}  // namespace

// An output that opens before any video waits in the view; the next media plays on it.
TEST_F(Handing, OutputBeforeAnyVideoGoesToTheNextMedia) {
    auto& logs = cw::test::fresh_log_capture();
    open_sound();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(output());
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, "the sound output is open"));
    EXPECT_FLOAT_EQ(output()->shared()->volume.load(), 0.512f);
    open(clip());
    auto& c = v.media->controller;
    ASSERT_TRUE(c.clock);
    EXPECT_EQ(c.clock->shared(), output()->shared());
    v.input_command({K::Play});
    ASSERT_TRUE(frames_until([&] { return c.player.position() > ms(500); }));
    EXPECT_FALSE(c.on_monotonic_clock) << "the card's clock drives the playback";
    EXPECT_TRUE(c.sound.has_value());
    EXPECT_GE(cw::test::paced_first_sound(), 0) << "sound reached the device";
}

// An output that arrives while the video stands paused restarts both pipes where it stands,
// and the video stays paused and silent.
TEST_F(Handing, OutputWhilePausedRestartsThereAndStaysPaused) {
    open(clip());
    auto& c = v.media->controller;
    ASSERT_FALSE(c.clock);
    v.input_command({K::Seek, ms(2000)});
    ASSERT_TRUE(frames_until([&] { return v.shown_picture_time() == ms(2000); }));
    ASSERT_TRUE(pp::is<pp::Paused>(c.player.state));
    const auto generation = c.player.seeks;
    open_sound();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(c.clock);
    EXPECT_GT(c.player.seeks, generation) << "the pipes restarted";
    EXPECT_TRUE(c.sound.has_value());
    ASSERT_TRUE(v.media->feed);
    EXPECT_EQ(v.media->feed->from, ms(2000));
    ASSERT_TRUE(frames_until([&] { return v.shown_picture_time() == ms(2000); }));
    EXPECT_TRUE(pp::is<pp::Paused>(c.player.state));
    EXPECT_EQ(c.player.position(), ms(2000));
    EXPECT_TRUE(c.clock->shared()->hold.load());
}

// Sound alone starts its pipe at once, on the output it finds.
TEST_F(Handing, SoundOnlyStartsAtOnce) {
    open_sound();
    ASSERT_TRUE(ready());
    cw::test::Clip c;
    c.video = false;
    c.seconds = 3;
    c.audio_codec = "pcm_s16le";
    open(cw::test::make_clip(dir.path(), "tone.wav", c));
    EXPECT_FALSE(v.start_pending);
    EXPECT_TRUE(v.media->controller.sound.has_value());
    EXPECT_EQ(v.status().kind, PlayerStatus::Kind::Shown);
    v.input_command({K::Play});
    ASSERT_TRUE(frames_until([&] { return v.media->controller.player.position() > ms(300); }));
    EXPECT_FALSE(v.refusal);
}

// The volume: 80 % unless set, as its cube on the card; above 100 counts as 100.
TEST_F(Handing, VolumeAsItsCube) {
    open_sound();
    ASSERT_TRUE(ready());
    auto shared = output()->shared();
    EXPECT_FLOAT_EQ(shared->volume.load(), 0.512f);
    v.set_volume(150);
    EXPECT_EQ(v.volume, 100);
    EXPECT_FLOAT_EQ(shared->volume.load(), 1.0f);
    v.set_volume(50);
    EXPECT_FLOAT_EQ(shared->volume.load(), 0.125f);
    // A volume set before the output opens is what it opens with.
    open_sound();
    ASSERT_TRUE(ready());
    EXPECT_FLOAT_EQ(output()->shared()->volume.load(), 0.125f);
}

// No answer: muted after the wait (here a short one), or at once when the thread is gone.
TEST_F(Handing, NoAnswerPlaysMuted) {
    auto& logs = cw::test::fresh_log_capture();
    auto [tx, rx] = cw::make_channel<std::optional<AudioClock>>();
    v.sound_wait = 300ms;
    v.sound = SoundWaiting{std::chrono::steady_clock::now(), std::move(rx)};
    v.take_sound();
    EXPECT_TRUE(std::holds_alternative<SoundWaiting>(v.sound)) << "still waiting";
    ASSERT_TRUE(ready());
    EXPECT_FALSE(output());
    const auto warnings = logs.messages(kTarget, cw::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("the sound output did not answer within ")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(": the video plays muted")) << warnings[0];

    auto [gone_tx, gone_rx] = cw::make_channel<std::optional<AudioClock>>();
    gone_tx.reset();
    v.sound = SoundWaiting{std::chrono::steady_clock::now(), std::move(gone_rx)};
    v.take_sound();
    EXPECT_TRUE(std::holds_alternative<SoundReady>(v.sound));
    EXPECT_FALSE(output());
}

// The real wait is ten seconds, while the video already plays muted.
TEST_F(Handing, TheRealWaitIsTenSeconds) {
    auto& logs = cw::test::fresh_log_capture();
    auto [tx, rx] = cw::make_channel<std::optional<AudioClock>>();
    const fs::path video = clip(20);  // made first: on a busy machine its encoding alone can outlast the wait
    const auto since = std::chrono::steady_clock::now();
    v.sound = SoundWaiting{since, std::move(rx)};
    open(video);
    v.input_command({K::Play});
    ASSERT_TRUE(frames_until([&] { return std::holds_alternative<SoundReady>(v.sound); }));
    EXPECT_GE(std::chrono::steady_clock::now() - since, kSoundWait);
    const auto warnings = logs.messages(kTarget, cw::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("the sound output did not answer within 10.")) << warnings[0];
    // How far it came depends on how long the open took; that it moved on without sound is the point.
    EXPECT_GT(v.media->controller.player.position(), ms(1000)) << "it played on, muted";
    EXPECT_FALSE(v.media->controller.clock);
}

// A device that vanishes: the next open asks for a new output; when that one does not open
// either, the open after it asks again.
TEST_F(Handing, AVanishedDeviceIsAskedForAgain) {
    auto& logs = cw::test::fresh_log_capture();
    home.configure(
        "pcm.!default { type cwpaced formats \"FLOAT_LE\" channels_min 2 channels_max 2 rate_min 48000 "
        "rate_max 48000 vanish_after 4800 }");
    open_sound();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(output());
    const auto shared = output()->shared();
    ASSERT_TRUE(cw::test::wait_until([&] { return shared->gone.load(); }));
    const fs::path video = clip();
    open(video);
    EXPECT_TRUE(v.wants_sound());
    EXPECT_TRUE(v.sound_renewed);
    EXPECT_FALSE(output());
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, "the sound output is lost: asking for a new one"));

    // The application's new output finds no device.
    home.configure("pcm.!default { type cwpaced formats \"FLOAT_LE\" channels_min 2 channels_max 2 rate_min 44100 rate_max 44100 }");
    open_sound();
    ASSERT_TRUE(ready());
    EXPECT_FALSE(output());
    EXPECT_TRUE(v.sound_lost);
    EXPECT_FALSE(v.sound_renewed);
    open(video);
    EXPECT_TRUE(v.wants_sound());
}

namespace {

// A numbered clip (as `numbered_clip`'s pictures) with six sound tracks, each its own tone.
fs::path six_tracks(const fs::path& dir, int seconds) {
    const auto out = dir / "six.mkv";
    const std::string d = std::to_string(seconds);
    std::vector<std::string> a = {"-f", "lavfi", "-i",
                                  "color=c=black:s=64x48:r=25:d=" + d +
                                      ",format=yuv420p,geq=lum='if(lt(Y,H/4),16+14*floor(N/256),"
                                      "if(lt(X,W/2),16+14*mod(N,16),16+14*mod(floor(N/16),16)))':cb=128:cr=128"};
    for (int k = 0; k < 6; ++k)
        a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 100 * k) + ":sample_rate=48000:duration=" + d});
    for (int k = 0; k <= 6; ++k) a.insert(a.end(), {"-map", std::to_string(k)});
    a.insert(a.end(), {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", out.string()});
    cw::test::run_ffmpeg(a);
    return out;
}

}  // namespace

// A sound-track switch while playing restarts only the sound: the picture pipe, its pictures'
// generation and the playing state go on through it, the pictures shown keep their order, and
// the card goes over to the new track's pipe, started a little past what was heard, on the same
// time line.
TEST_F(Handing, ASoundTrackSwitchLeavesThePicturesGoingOn) {
    open_sound();
    ASSERT_TRUE(ready());
    open(six_tracks(dir.path(), 8));
    auto& c = v.media->controller;
    ASSERT_EQ(v.media->tracks.audio.size(), 6u);
    v.input_command({K::Play});
    ASSERT_TRUE(frames_until([&] { return pp::is<pp::Playing>(c.player.state) && c.player.position() > ms(1500); }));
    ASSERT_FALSE(c.on_monotonic_clock);
    ASSERT_TRUE(v.media->feed);
    const auto feed = v.media->feed->shared;
    const auto generation = c.player.seeks;
    const Duration heard = c.last_sound_time;

    v.input_command({K::AudioTrack, {}, 3});
    std::vector<std::uint64_t> shown;  // the pictures' times, as they went on show
    bool stood = false, other_feed = false, other_generation = false;
    ASSERT_TRUE(frames_until([&] {
        stood |= !pp::is<pp::Playing>(c.player.state);
        other_feed |= !v.media->feed || v.media->feed->shared != feed;
        if (const auto& cur = c.player.current) {
            other_generation |= cur->generation != generation;
            const auto t = std::uint64_t(cw::player::media_time::nanos_of(cur->pts));
            if (shown.empty() || shown.back() != t) shown.push_back(t);
        }
        return c.player.position() > ms(4000) || pp::is<pp::Ended>(c.player.state);
    }));
    EXPECT_FALSE(stood) << "the player never left Playing";
    EXPECT_FALSE(other_feed) << "the picture pipe was not restarted";
    EXPECT_FALSE(other_generation);
    EXPECT_EQ(c.player.seeks, generation);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.size(), 10u);
    ASSERT_TRUE(c.sound);
    EXPECT_EQ(c.sound->request().track, v.media->tracks.audio[3].stream);
    EXPECT_GE(c.sound->request().start, heard);
    EXPECT_LE(c.sound->request().start, cw::player::media_time::add(c.last_sound_time, cw::player::controller::kJoinLead));
    EXPECT_EQ(c.sound->generation(), generation);
    EXPECT_FALSE(c.leaving) << "the card went over to the new track: the one left was let go";
    EXPECT_EQ(c.audio_error(), std::nullopt);
}
