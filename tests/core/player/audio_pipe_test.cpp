// Sound pipes on the real ffmpeg and ffprobe and on stand-ins; the ring read as the sink does.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/player/audio_pipe.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::player::audio_pipe;
using namespace std::chrono_literals;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Takes every sample from the ring until the pipe has ended or failed and the ring is empty.
std::vector<float> drain(Ring& ring, Shared& shared) {
    std::vector<float> out;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Both counters are running totals, reduced modulo the capacity only when a slot is
        // addressed, so w - r is the number of samples waiting. The acquire load makes the samples
        // behind that count visible before they are copied.
        const auto w = ring.written.load(std::memory_order_acquire), r = ring.read.load();
        for (auto i = r; i < w; ++i) out.push_back(ring.samples[i % ring.capacity]);
        // Storing the new read count hands the slots back to the writer, so it must come after the
        // copy; earlier, they could be overwritten while being read.
        ring.read.store(w, std::memory_order_release);
        if (w == r) {
            // The end is looked at only when the ring was empty, so samples already waiting are
            // never cut off, not even by the time limit.
            const bool over = shared.ended || shared.error_copy() || std::chrono::steady_clock::now() > until;
            // The writer may have added samples between the first load and the end flag being
            // seen. Loading the count again catches that, and the loop goes round once more to
            // take them.
            if (over && ring.written.load() == w) return out;
            std::this_thread::sleep_for(2ms);
        }
    }
}

// Gives the reference for the ring's contents: the same track, filter, rate and channel count, but
// decoded by a plain ffmpeg run into a file.
std::vector<float> ffmpeg_f32le(const fs::path& media, const std::string& filter) {
    TempDir dir;
    cw::test::run_ffmpeg({"-i", media.string(), "-vn", "-sn", "-map", "0:a:0?", "-af", filter, "-ac", "2", "-ar", "48000",
                          "-f", "f32le", (dir / "out.raw").string()});
    const auto bytes = cw::test::read_bytes(dir / "out.raw");
    // Four bytes make one float, and the copy keeps their order, so the comparison relies on a
    // little-endian host to match f32le.
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The generation is an arbitrary mark; the first test checks that it comes back on the feed.
AudioRequest request(const fs::path& ffmpeg, const fs::path& media, Duration start = {}) {
    return {.ffmpeg = ffmpeg, .path = media, .start = start, .generation = 5, .track = 0};
}

}  // namespace

TEST(AudioPipe, RingHoldsWhatFfmpegDecodesWithTheLeadInAhead) {
    TempDir dir;
    // Sound that starts half a second after the pictures.
    const auto clip = dir / "late.mkv";
    // -itsoffset applies to the input that follows it, so only the sine is delayed and the
    // pictures start at zero.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1.5", "-itsoffset", "0.5", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset",
                          "ultrafast", "-c:a", "flac", clip.string()});
    // Half a second is 24,000 frames at 48,000 per second and 4,000 at 8,000: the answer counts
    // frames at the rate asked for, not samples.
    EXPECT_EQ(leading_frames(cw::test::ffmpeg_path(), clip, 0, 48'000), 24'000u);
    EXPECT_EQ(leading_frames(cw::test::ffmpeg_path(), clip, 0, 8'000), 4'000u);

    auto spawned = AudioPipe::spawn(request(cw::test::ffmpeg_path(), clip));
    ASSERT_TRUE(spawned);
    auto& [pipe, feed] = *spawned;
    EXPECT_EQ(feed.generation, 5u);
    auto got = drain(*feed.ring, *pipe.shared());
    EXPECT_TRUE(pipe.shared()->ended);
    EXPECT_EQ(pipe.error(), std::nullopt);

    // The lead-in of 24,000 frames times two channels gives 48,000 zero samples, which must stand
    // before the first decoded one.
    auto expected = std::vector<float>(48'000, 0.0f);
    const auto decoded = ffmpeg_f32le(clip, "aresample=async=1");
    expected.insert(expected.end(), decoded.begin(), decoded.end());
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a bool, so that a mismatch does not print the whole vectors.
    EXPECT_TRUE(got == expected);
    // pushed counts samples rather than frames, and the silence of the lead-in is included.
    EXPECT_EQ(pipe.shared()->pushed.load(), expected.size());
    pipe.shutdown();
    cw::test::expect_no_children();
}

TEST(AudioPipe, LaterStartDecodesFromThereWithoutLeadIn) {
    TempDir dir;
    cw::test::Clip c;
    c.seconds = 3;
    const auto clip = cw::test::make_clip(dir.path(), "a.mp4", c);
    auto spawned = AudioPipe::spawn(request(cw::test::ffmpeg_path(), clip, {2, 0}));
    ASSERT_TRUE(spawned);
    auto got = drain(*spawned->second.ring, *spawned->first.shared());
    EXPECT_TRUE(spawned->first.shared()->ended);
    // One second is left of three: 48,000 frames, or 96,000 samples. The tolerance of 2,048
    // frames, about 43 ms, allows for a cut that does not fall on the exact sample.
    EXPECT_NEAR(static_cast<double>(got.size()), 2.0 * 48'000, 2.0 * 2'048);  // about one second
}

TEST(AudioPipe, ArgumentsForStartsAndContainers) {
    // Yields an empty string past the end, so a list that is too short fails an expectation
    // instead of being read out of bounds.
    const auto at = [](const std::vector<std::string>& w, std::size_t i) { return i < w.size() ? w[i] : ""; };
    const auto from_zero = arguments(request("/f/ffmpeg", "/m/a.mkv"), "aresample=async=1");
    EXPECT_EQ(from_zero, (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "error", "-i", "/m/a.mkv",
                                                   "-vn", "-sn", "-map", "0:a:0?", "-af", "aresample=async=1", "-ac",
                                                   "2", "-ar", "48000", "-f", "f32le", "pipe:1"}));
    auto later = request("/f/ffmpeg", "/m/a.ts", {12, 500'000'000});
    later.track = 2;
    const auto w = arguments(later, "aresample=async=1:first_pts=0");
    // With a start past zero, -ss and its value come before -i, which makes ffmpeg seek in the
    // input; this moves the later arguments by two, putting the track's map at index 11.
    EXPECT_EQ(at(w, 4), "-ss");
    EXPECT_EQ(at(w, 5), "12.500000");
    EXPECT_EQ(at(w, 11), "0:a:2?");
    // For this container a second output follows the sound: the other streams, less subtitles,
    // data and attachments, are copied to the null muxer, so they are read but neither decoded nor
    // kept.
    EXPECT_EQ(std::vector<std::string>(w.end() - 13, w.end()),
              (std::vector<std::string>{"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t", "-c", "copy",
                                        "-f", "null", "-"}));
    // The extension is matched without regard to case: .MKV gets the plain 19 arguments, while
    // .avi gets the 13 of the second output as well, 32 in all.
    EXPECT_EQ(arguments(request("/f/ffmpeg", "/m/a.MKV"), "x").size(), 19u);
    EXPECT_EQ(arguments(request("/f/ffmpeg", "/m/a.avi"), "x").size(), 32u);
}

TEST(AudioPipe, ProbeNamesAndStartDifferences) {
    // Only "ffmpeg" within the file name is swapped, so a version suffix or .exe survives; a name
    // without it falls back to plain ffprobe in the same folder.
    EXPECT_EQ(ffprobe_beside("/opt/ff/ffmpeg-7"), "/opt/ff/ffprobe-7");
    EXPECT_EQ(ffprobe_beside("/opt/ff/ffmpeg"), "/opt/ff/ffprobe");
    EXPECT_EQ(ffprobe_beside("/opt/ff/decoder"), "/opt/ff/ffprobe");
    EXPECT_EQ(ffprobe_beside("/opt/ff/ffmpeg.exe"), "/opt/ff/ffprobe.exe");

    struct Case {
        std::string json;
        std::optional<std::uint64_t> frames;
    };
    // The result is the stream's start less the container's, times the rate: (1.5 - 1.0) * 48,000
    // = 24,000. An unreadable container start counts as zero, a negative difference gives 0, and a
    // huge one saturates. A stream start that is missing or not a finite number gives no answer,
    // and neither does very deep nesting, even beside a readable start.
    const std::vector<Case> cases = {
        {R"({"streams":[{"start_time":"0.500000"}],"format":{"start_time":"0.000000"}})", 24'000},
        {R"({"streams":[{"start_time":1.5}],"format":{"start_time":1.0}})", 24'000},
        {R"({"streams":[{"start_time":" 0.25 "}]})", 12'000},
        {R"({"streams":[{"start_time":"0.1"}],"format":{"start_time":"zero"}})", 4'800},
        {R"({"streams":[{"start_time":"0.0"}],"format":{"start_time":"1.4"}})", 0},
        {R"({"streams":[{"start_time":"1e300"}]})", UINT64_MAX},
        {R"({"streams":[{"start_time":"1e400"}]})", std::nullopt},
        {R"({"streams":[{"start_time":"nan"}]})", std::nullopt},
        {R"({"streams":[{"start_time":"soon"}]})", std::nullopt},
        {R"({"streams":[{"start_time":true}]})", std::nullopt},
        {R"({"streams":[{}]})", std::nullopt},
        {R"({"streams":[]})", std::nullopt},
        {R"({"streams":{}})", std::nullopt},
        {R"({"streams":[3]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(not json)", std::nullopt},
        {R"({"streams":[{"start_time":"0.5"}],"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(leading_frames_of(c.json, 48'000), c.frames) << c.json;

    TempDir dir;
    EXPECT_EQ(leading_frames(cw::test::ffmpeg_path(), dir / "missing.mkv", 0, 48'000), std::nullopt);
    cw::test::write_script(dir / "ffmpeg", "exit 0");
    cw::test::write_script(dir / "ffprobe", "exec sleep 300");  // beyond the 5 s limit, and gone when killed
    cw::test::write_bytes(dir / "a.mkv", "x");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(leading_frames(dir / "ffmpeg", dir / "a.mkv", 0, 48'000), std::nullopt);
    // The bound is loose to allow for a slow machine, yet far enough below 300 s to prove that the
    // probe was not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s) << "given up on, not waited for its 300 s";
}

TEST(AudioPipe, FailuresOfTheChildBecomeItsText) {
    struct Case {
        std::string script;
        std::size_t samples;
        std::optional<std::string> error;
        bool ended;
    };
    // The first script writes 4 + 4,095 + 1 = 4,100 bytes to stderr, of which the last 4,096 are
    // expected: the leading x's are gone and the final Z is kept.
    std::string tail(4096, 'E');
    tail.back() = 'Z';
    const std::vector<Case> cases = {
        {"head -c 4 /dev/zero | tr '\\0' 'x' >&2; printf '%4095s' | tr ' ' E >&2; printf Z >&2; exit 1", 0,
         "ffmpeg failed: exit status: 1: " + tail, false},
        {"head -c 13 /dev/zero; exit 0", 2, std::nullopt, true},  // one whole frame and 5 bytes
        {"head -c 16 /dev/zero; kill -KILL $$", 4, "ffmpeg failed: signal: 9 (SIGKILL)", false},
    };
    auto& logs = cw::test::fresh_log_capture();
    for (const auto& c : cases) {
        TempDir dir;
        cw::test::write_script(dir / "ffmpeg", c.script);
        // A start past zero brings no lead-in silence, so the sample count is exactly what the
        // script wrote, such as 16 bytes for 4 samples.
        auto spawned = AudioPipe::spawn(request(dir / "ffmpeg", dir / "a.mkv", {1, 0}));
        ASSERT_TRUE(spawned);
        auto got = drain(*spawned->second.ring, *spawned->first.shared());
        spawned->first.shutdown();
        EXPECT_EQ(got.size(), c.samples) << c.script;
        EXPECT_EQ(spawned->first.error(), c.error) << c.script;
        EXPECT_EQ(spawned->first.shared()->ended.load(), c.ended) << c.script;
        if (c.error) {
            EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "audio pipe: " + cw::log::outside(*c.error)));
        }
    }
    TempDir dir;
    auto missing = AudioPipe::spawn(request(dir / "none", dir / "a.mkv"));
    // A program that does not exist is no failure of spawn itself; it shows up later through
    // error(), hence the wait below.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(cw::test::wait_until([&] { return missing->first.error().has_value(); }));
    missing->first.shutdown();
    EXPECT_EQ(missing->first.error(), "ffmpeg could not start: No such file or directory");
    EXPECT_EQ(missing->second.ring->written.load(), 0u);
    cw::test::expect_no_children();
}

TEST(AudioPipe, DetachReleasesAReaderWaitingOnAFullRingAndKeepsTheSamples) {
    TempDir dir;
    // The endless output is sure to fill the ring, which nobody reads here, so the reader ends up
    // waiting for room.
    cw::test::write_script(dir / "ffmpeg", "exec cat /dev/zero");
    auto spawned = AudioPipe::spawn(request(dir / "ffmpeg", dir / "a.mkv", {1, 0}));
    ASSERT_TRUE(spawned);
    // Own handles to the ring and the shared state, so both can still be examined once the pipe
    // has been given up.
    auto ring = spawned->second.ring;
    auto shared = spawned->first.shared();
    ASSERT_TRUE(cw::test::wait_until([&] { return ring->written.load() >= ring->capacity; }));
    std::move(spawned->first).detach();
    // The thread lets go in its own time after detach, so the count is polled before the exact
    // check.
    EXPECT_TRUE(cw::test::wait_until([&] { return shared.use_count() <= 2; }));
    EXPECT_EQ(shared.use_count(), 2);  // ours and the pair's: the thread let go
    EXPECT_EQ(ring->written.load(), ring->capacity);
    // Being detached counts neither as a failure nor as the end of the sound.
    EXPECT_EQ(shared->error_copy(), std::nullopt);
    EXPECT_FALSE(shared->ended);
    cw::test::expect_no_children();
}
