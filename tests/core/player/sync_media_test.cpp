// Playback on the real pipes and the paced test sound card: pictures against what was
// heard, and a real 1080p decode played to its end at 60 interface frames a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

// The card plays every beep, and a white picture of a second never leaves the screen more
// than a picture period before that second's beep is heard: the pictures never run ahead of
// the sound. 30 s of media, in real time. How close they keep (a picture on show late is a
// busy machine's doing as much as the player's) is measured in bench/player_sync_bench.
TEST(PlaybackSync, TheFlashIsNeverGoneBeforeItsBeep) {
    constexpr int kSeconds = 30;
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
    ASSERT_TRUE(cw::test::frames_until(c, pipes, origin, [&] { return c.player.current.has_value(); },
                                       cw::test::kPatience));
    ASSERT_FALSE(c.play(pipes));

    std::vector<Shown> shown;
    ASSERT_TRUE(cw::test::frames_until(
        c, pipes, origin,
        [&] {
            if (c.player.current)
                shown.push_back({monotonic_ns(), c.player.current->pts, mean_luma(*c.player.current->frame) > 128});
            return is<player::Ended>(c.player.state);
        },
        std::chrono::seconds(kSeconds) + cw::test::kPatience));
    EXPECT_EQ(c.audio_error(), std::nullopt);

    // A beep cut in two by a busy machine (an underrun's restart, or a feed held up between its
    // halves) is heard as two onsets; beeps stand a second apart, so an onset within half a
    // second of the one before is the rest of the same beep.
    std::vector<std::int64_t> onsets;
    for (const std::int64_t at : cw::test::paced_onsets())
        if (onsets.empty() || at - onsets.back() >= 500'000'000) onsets.push_back(at);
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kSeconds));
    int flashes_seen = 0;
    for (int k = 0; k < kSeconds; ++k) {
        const std::int64_t beep = onsets[k];
        const Duration flash{std::uint64_t(k), 0};
        auto first = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.pts == flash; });
        if (first == shown.end()) continue;  // skipped as late: interface frames held up
        ++flashes_seen;
        EXPECT_TRUE(first->white) << k;
        // The first interface frame that no longer showed it.
        auto gone = std::find_if(first, shown.end(), [&](const Shown& s) { return s.pts != flash; });
        if (gone == shown.end()) continue;
        EXPECT_LE(beep - gone->at_ns, kPeriodNs)
            << "the flash of second " << k << " was gone " << (beep - gone->at_ns) / 1'000'000 << " ms before its beep";
    }
    EXPECT_GE(flashes_seen, 1) << "the first picture goes on show before play";
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_TRUE(media_time::nanos_of(shown[i].pts) >= media_time::nanos_of(shown[i - 1].pts)) << i;
}

// A 1080p25 clip played with ticks at 60 a second on the real clock to its end: every picture
// on show is later than the one before, and no more pictures are shown or skipped than the
// clip holds. How many go on show depends on the machine (bench/player_sync_bench).
TEST(PlaybackSync, TenSecondsAtTenEightyPlayInOrderToTheEnd) {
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
    std::uint64_t out_of_order = 0;
    auto last_pts = media_time::nanos_of(c.player.current->pts);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10) + 2 * cw::test::kPatience;
    auto next = std::chrono::steady_clock::now();
    while (!is<player::Ended>(c.player.state) && std::chrono::steady_clock::now() < until) {
        const auto t = cw::test::frame(c, pipes, cw::test::since(origin));
        if (t.new_picture) {
            ++shown;
            const auto pts = media_time::nanos_of(c.player.current->pts);
            out_of_order += pts <= last_pts;
            last_pts = pts;
        }
        skipped += t.skipped;
        next += 16'667us;
        std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(is<player::Ended>(c.player.state));
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_LE(shown + skipped, 250u) << shown << " shown, " << skipped << " skipped";
    RecordProperty("shown", std::to_string(shown));
}

namespace {

// Ten 5 s AAC clips joined by stream copy, as a joined recording is made: each clip opens on
// a white picture and a 0.1 s 1 kHz beep, so each join carries its own AAC priming.
std::filesystem::path joined_clips(const std::filesystem::path& dir, int clips) {
    const auto clip = dir / "clip.mp4";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=5,drawbox=c=white:t=fill:enable='lt(t,0.04)'",
                          "-f", "lavfi", "-i", "aevalsrc='if(lt(t,0.1),0.5*sin(2*PI*1000*t),0)':s=48000:c=stereo:d=5",
                          "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "96k", clip.string()});
    std::string list;
    for (int i = 0; i < clips; ++i) list += "file 'clip.mp4'\n";
    cw::test::write_bytes(dir / "list.txt", list);
    const auto out = dir / "joined.mp4";
    cw::test::run_ffmpeg({"-f", "concat", "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy", out.string()});
    return out;
}

// The times of the white pictures the picture pipe gives from `start` on.
std::vector<std::int64_t> white_pictures(const std::filesystem::path& media, Duration start) {
    video_request::VideoRequest rq{cw::test::ffmpeg_path(), media, std::nullopt, start, {25, 1}, 1, 64, 48};
    auto pipe = video_pipe::VideoPipe::start_in(std::move(rq), true);
    EXPECT_TRUE(pipe);
    std::vector<std::int64_t> out;
    if (!pipe) return out;
    for (;;) {
        auto got = pipe->recv_timeout(cw::test::kPatience);
        if (!got.ok()) break;
        if (mean_luma(*got.value) > 128 && (out.empty() || std::int64_t(media_time::nanos_of(got.value->pts)) - out.back() > 1'000'000'000))
            out.push_back(std::int64_t(media_time::nanos_of(got.value->pts)));
    }
    EXPECT_EQ(pipe->error(), std::nullopt);
    return out;
}

// The times of the beeps' onsets in what the sound pipe gives from `start` on, read off its
// ring as the sink would.
std::vector<std::int64_t> beeps(const std::filesystem::path& media, Duration start) {
    auto spawned = audio_pipe::AudioPipe::spawn({cw::test::ffmpeg_path(), media, start, 1, 0});
    EXPECT_TRUE(spawned);
    std::vector<std::int64_t> out;
    if (!spawned) return out;
    auto& [pipe, feed] = *spawned;
    audio_pipe::Ring& ring = *feed.ring;
    const std::int64_t from = std::int64_t(media_time::nanos_of(start));
    std::uint64_t frame_index = 0;
    const auto until = std::chrono::steady_clock::now() + cw::test::kPatience;
    for (;;) {
        const auto w = ring.written.load(std::memory_order_acquire), r = ring.read.load();
        for (auto i = r; i + 1 < w; i += 2, ++frame_index) {
            if (std::abs(ring.samples[i % ring.capacity]) < 0.05f) continue;
            const std::int64_t at = from + std::int64_t(frame_index * 1'000'000'000ull / audio_pipe::kRate);
            if (out.empty() || at - out.back() > 1'000'000'000) out.push_back(at);
        }
        ring.read.store(w - (w - r) % 2, std::memory_order_release);
        if (w == r) {
            if (pipe.shared()->ended || pipe.error() || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(pipe.error(), std::nullopt);
    return out;
}

}  // namespace

// Each stream-copied join brings its own AAC priming: the sound pipe keeps each join's beep
// within a picture (40 ms) of its white picture from the picture pipe, from the start and
// from a position past a few joins.
TEST(PlaybackSync, AcrossStreamCopiedJoinsTheSoundKeepsToThePictures) {
    constexpr int kClips = 10;
    cw::test::TempDir dir;
    const auto joined = joined_clips(dir.path(), kClips);
    for (const Duration start : {Duration{}, Duration{22, 0}}) {
        const auto pictures = white_pictures(joined, start);
        const auto heard = beeps(joined, start);
        const std::size_t expected = start.is_zero() ? kClips : kClips - 5;
        ASSERT_EQ(pictures.size(), expected) << start.secs;
        ASSERT_EQ(heard.size(), expected) << start.secs;
        for (std::size_t k = 0; k < expected; ++k)
            EXPECT_LE(std::abs(heard[k] - pictures[k]), 40'000'000)
                << "from " << start.secs << " s, join " << k << ": the beep is " << (heard[k] - pictures[k]) / 1'000'000
                << " ms from its picture";
    }
}
