// Playback on the real pipes and the paced test sound card: pictures against what was
// heard, and how many pictures a real decode lets through at 60 interface frames a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/platform/audio.h"
#include "support/alsa_home.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using namespace cw::player;
using cw::player::media_time::Duration;
using player::is;

namespace {

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double mean_luma(const frame::Frame& f) {
    const auto planes = f.planes();
    if (!planes) return 0;
    double sum = 0;
    for (auto v : planes->y) sum += v;
    return sum / static_cast<double>(planes->y.size());
}

// A black clip whose first picture of every second is white, with a 40 ms 1 kHz beep at
// every whole second (lossless sound, so the silence between beeps stays exact zeros).
std::filesystem::path flash_and_beep(const std::filesystem::path& dir, int seconds) {
    const auto out = dir / "flash.mkv";
    const std::string d = std::to_string(seconds);
    cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                          "color=c=black:s=160x120:r=25:d=" + d + ",drawbox=c=white:t=fill:enable='eq(mod(n,25),0)'",
                          "-f", "lavfi", "-i",
                          "aevalsrc='if(lt(mod(t,1),0.04),0.5*sin(2*PI*1000*t),0)':s=48000:c=stereo:d=" + d, "-map",
                          "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                          "pcm_s16le", out.string()});
    return out;
}

struct Shown {
    std::int64_t at_ns;  // monotonic
    Duration pts;
    bool white;
};

}  // namespace

// Every beep the card plays is heard while the white picture of the same second is on show,
// within one picture period (the ticks come 16.7 ms apart). 12 s of media, in real time.
TEST(PlaybackSync, TheFlashIsOnShowAtEveryBeep) {
    constexpr int kSeconds = 12;
    constexpr std::int64_t kPeriodNs = 40'000'000;
    cw::test::TempDir dir;
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    auto output = cw::app::platform::audio::open_default();
    ASSERT_TRUE(output) << output.error();

    controller::PlayerController c(output->clock);
    cw::test::FilePipes pipes;
    pipes.media = flash_and_beep(dir.path(), kSeconds);
    pipes.width = 160;
    pipes.height = 120;
    c.load_above(Duration{kSeconds, 0}, 0);
    c.start(pipes);
    const auto origin = std::chrono::steady_clock::now();
    ASSERT_TRUE(cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); }));
    ASSERT_FALSE(c.play(pipes));

    std::vector<Shown> shown;
    ASSERT_TRUE(cw::test::frames_until(
        c, pipes, origin,
        [&] {
            if (c.player.current)
                shown.push_back({monotonic_ns(), c.player.current->pts, mean_luma(*c.player.current->frame) > 128});
            return is<player::Ended>(c.player.state);
        },
        std::chrono::seconds(kSeconds + 5)));
    EXPECT_EQ(c.audio_error(), std::nullopt);

    const auto onsets = cw::test::paced_onsets();
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kSeconds));
    std::int64_t worst = 0;
    for (int k = 0; k < kSeconds; ++k) {
        const std::int64_t beep = onsets[k];
        // How far the beep lies from the span of ticks that showed this second's flash.
        const Duration flash{std::uint64_t(k), 0};
        auto first = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.pts == flash; });
        ASSERT_NE(first, shown.end()) << "the flash of second " << k << " was never on show";
        auto last = std::find_if(first, shown.end(), [&](const Shown& s) { return s.pts != flash; });
        EXPECT_TRUE(first->white) << k;
        const std::int64_t off = beep < first->at_ns ? first->at_ns - beep : std::max<std::int64_t>(0, beep - (last - 1)->at_ns);
        worst = std::max(worst, off);
    }
    EXPECT_LE(worst, kPeriodNs) << "the flash was on show " << worst / 1'000'000 << " ms from its beep";
    RecordProperty("worst_flash_to_beep_ms", std::to_string(worst / 1'000'000));
}

// A 1080p25 clip played with ticks at 60 a second on the real clock: the pictures that went
// on show, against those skipped as late.
TEST(PlaybackSync, NearlyEveryPictureOfTenSecondsAtTenEightyIsShown) {
    cw::test::TempDir dir;
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    auto output = cw::app::platform::audio::open_default();
    ASSERT_TRUE(output) << output.error();
    cw::test::Clip hd;
    hd.seconds = 10;
    hd.width = 1920;
    hd.height = 1080;
    controller::PlayerController c(output->clock);
    cw::test::FilePipes pipes;
    pipes.media = cw::test::make_clip(dir.path(), "hd.mp4", hd);
    pipes.width = 1920;
    pipes.height = 1080;
    c.load_above(Duration{10, 0}, 0);
    c.start(pipes);
    const auto origin = std::chrono::steady_clock::now();
    ASSERT_TRUE(cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); }));
    ASSERT_FALSE(c.play(pipes));

    std::uint64_t shown = 1, skipped = 0;  // the first picture went on show before play
    const auto until = std::chrono::steady_clock::now() + 16s;
    auto next = std::chrono::steady_clock::now();
    while (!is<player::Ended>(c.player.state) && std::chrono::steady_clock::now() < until) {
        const auto t = cw::test::frame(c, pipes, cw::test::since(origin));
        shown += t.new_picture ? 1 : 0;
        skipped += t.skipped;
        next += 16'667us;
        std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(is<player::Ended>(c.player.state));
    EXPECT_GE(shown, 248u) << skipped << " skipped";
    EXPECT_LE(shown + skipped, 250u);
    RecordProperty("shown", std::to_string(shown));
}
