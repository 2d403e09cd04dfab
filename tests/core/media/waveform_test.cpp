/*
 * Checks how sound becomes 1,000 peak levels, from the arithmetic up to the background job. fold
 * puts raw samples into the buckets of a Gathering, gather reads them from a pipe behind a lead of
 * silence, decode runs ffmpeg on a file and gives peaks or a DecodeError, and WaveformJob does the
 * work on threads and wakes its owner. ffmpeg makes the sound clips at run time with a tone burst
 * at a known second, so the buckets it must fill can be worked out.
 */
#include "core/media/waveform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/children.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

using namespace cw::media;
using waveform::DecodeError;
using waveform::Gathering;
using cw::test::TempDir;

// Gives interleaved 16-bit samples, low byte first, 4 bytes a frame. Going through the unsigned
// type keeps the bit pattern of negative samples: -3 is 0xfffd and is written as fd ff.
std::vector<std::uint8_t> frames(std::initializer_list<std::pair<std::int16_t, std::int16_t>> list) {
    std::vector<std::uint8_t> out;
    for (auto [l, r] : list)
        for (std::int16_t s : {l, r}) {
            auto u = static_cast<std::uint16_t>(s);
            out.push_back(static_cast<std::uint8_t>(u & 0xff));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    return out;
}

TEST(WaveformFold, SampleLevelsAndPartialFrames) {
    struct Case { std::int16_t left, right; float peak; };
    // The level is the larger magnitude of the two sides over 32,768, so 16384 gives 0.5. The case
    // -32768 matters because its magnitude does not fit a 16-bit signed number.
    for (auto c : {Case{-32768, 0, 1.0f}, Case{16384, -3, 0.5f}, Case{0, -16384, 0.5f}, Case{0, 0, 0.0f}}) {
        Gathering g;
        g.expected_frames = 1000;
        auto bytes = frames({{c.left, c.right}});
        EXPECT_EQ(waveform::fold(g, bytes.data(), bytes.size()), 4u);
        EXPECT_EQ(g.peaks[0], c.peak) << c.left << " " << c.right;
    }
    Gathering g;
    g.expected_frames = 1000;
    auto bytes = frames({{100, 0}, {200, 0}});
    EXPECT_EQ(waveform::fold(g, bytes.data(), 6), 4u);  // 2 bytes kept for the next read
    EXPECT_EQ(g.frames_read, 1u);
}

TEST(WaveformFold, BucketsSpreadOverTheExpectedFrames) {
    // The rate is 8,000 frames a second. A zero length still gives 1, and a product too large for
    // 64 bits stays at the maximum instead of wrapping to a small count.
    EXPECT_EQ(waveform::expected_frames({10, 0}), 80'000u);
    EXPECT_EQ(waveform::expected_frames({0, 0}), 1u);
    EXPECT_EQ(waveform::expected_frames({UINT64_MAX, 0}), UINT64_MAX);

    // 10 s: bucket b covers frames 80 b .. 80 b + 79; frames past the end fold nothing.
    Gathering g;
    g.expected_frames = 80'000;
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t k = 0; k < 80'100; ++k) {
        // Frame 639 is the last of bucket 7 and frame 640 the first of bucket 8, so an edge wrong
        // by one frame swaps or merges 0.25 and 0.5. The full-level frames from 80,000 on must not
        // spill into bucket 999.
        std::int16_t s = k == 80 * 7 + 79 ? 8192 : (k == 80 * 8 ? 16384 : (k >= 80'000 ? 32767 : 0));
        auto f = frames({{s, 0}});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    waveform::fold(g, bytes.data(), bytes.size());
    EXPECT_EQ(g.frames_read, 80'100u);
    EXPECT_EQ(g.peaks[7], 0.25f);
    EXPECT_EQ(g.peaks[8], 0.5f);
    EXPECT_EQ(g.peaks[999], 0.0f);
}

TEST(WaveformGather, LeadComesFirstAndPiecesJoin) {
    // 4,000 frames of lead (0.5 s of 10 s) then 10 frames at full level, written in odd pieces.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([w = fds[1]] {
        // Five frames are 20 bytes; cut by threes, no write holds a whole frame, so gather has to
        // carry partial frames from one read to the next.
        auto bytes = frames({{32767, 0}, {32767, 0}, {32767, 0}, {32767, 0}, {32767, 0}});
        for (std::size_t at = 0; at < bytes.size(); at += 3)
            (void)!::write(w, bytes.data() + at, std::min<std::size_t>(3, bytes.size() - at));
        ::close(w);
    });
    // The lead is given in bytes, 4 a frame, and counts as frames read: 4,000 + 5 = 4,005. At 80
    // frames a bucket it fills buckets 0 to 49, and the first real frame opens bucket 50.
    auto g = waveform::gather(fds[0], {10, 0}, 4'000 * 4);
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->frames_read, 4'005u);
    for (int b = 0; b < 50; ++b) EXPECT_EQ(g->peaks[b], 0.0f) << b;
    EXPECT_GT(g->peaks[50], 0.99f);
}

// A 1 s stereo burst of a 400 Hz sine at half scale from `from` seconds, silence elsewhere.
std::string burst(int from, double seconds, int rate = 8000) {
    // Stereo: ffmpeg spreads a mono track over both sides at -3 dB.
    std::string e = "0.5*sin(2*PI*400*t)*gte(t\\," + std::to_string(from) + ")*lt(t\\," + std::to_string(from + 1) + ")";
    // The bar separates the expressions of the two sides. The commas inside gte and lt are escaped
    // because a bare comma would end the filter in ffmpeg's graph syntax.
    return "aevalsrc=exprs=" + e + "|" + e + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
}

// Two buckets on both sides of each edge are left unchecked, as an edge may fall inside a bucket.
// With first 300 and width 100, buckets 302 to 397 must be near 0.5 and those below 298 or from
// 402 on must be quiet.
void expect_burst(const waveform::Peaks& peaks, int first, double tolerance, int width = 100) {
    ASSERT_EQ(peaks.size(), 1000u);
    for (int b = 0; b < 1000; ++b) {
        if (b >= first + 2 && b < first + width - 2) {
            EXPECT_NEAR(peaks[b], 0.5, tolerance) << b;
        } else if (b < first - 2 || b >= first + width + 2) {
            EXPECT_LT(peaks[b], tolerance) << b;
        }
    }
}

std::shared_ptr<std::atomic<bool>> fresh() { return std::make_shared<std::atomic<bool>>(false); }

TEST(WaveformDecode, BurstsLandInTheirBuckets) {
    TempDir dir;
    struct Case { std::string name; std::vector<std::string> args; int first; double tolerance; };
    // first is the burst's start as a share of the length: 3 s of 10 s is bucket 300. flac is
    // lossless and gets a tight tolerance; mp2 is lossy and needs a wider one.
    std::vector<Case> cases = {
        {"plain.mkv", {"-f", "lavfi", "-i", burst(3, 10), "-c:a", "flac"}, 300, 0.002},
        // adelay moves the burst 2 s later in a 12 s file: 5..6 s.
        {"delayed.mkv", {"-f", "lavfi", "-i", burst(3, 10) + ",adelay=2000|2000,apad=whole_dur=12", "-c:a", "flac"},
         5 * 1000 / 12, 0.002},
        {"stream.ts", {"-f", "lavfi", "-i", burst(3, 10, 48000), "-c:a", "mp2"}, 300, 0.06},
        // Sound 0.5 s behind the pictures: the lead puts the burst at 3.5..4.5 s.
        {"late.mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=10", "-itsoffset", "0.5", "-f", "lavfi", "-i",
          burst(3, 9.5), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"},
         350, 0.002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.push_back((dir.path() / c.name).string());
        cw::test::run_ffmpeg(args);
        // The length sets how many frames a bucket spans, so it must match the file: with 10 s
        // given for the 12 s file, a burst at 5 s would land in bucket 500 and not 417.
        waveform::Duration duration{c.name == "delayed.mkv" ? 12u : 10u, 0};
        auto peaks = waveform::decode(cw::test::ffmpeg_path(), dir.path() / c.name, 0, duration,
                                      std::chrono::seconds(20), fresh());
        ASSERT_TRUE(peaks) << peaks.error().text();
        if (c.name == "delayed.mkv")
            expect_burst(*peaks, 417, c.tolerance, 83);  // 5/12 of 1,000, 1/12 wide
        else
            expect_burst(*peaks, c.first, c.tolerance);
    }
    cw::test::expect_no_children();
}

TEST(WaveformDecode, Failures) {
    TempDir dir;
    auto ffmpeg = cw::test::ffmpeg_path();
    // Sound that would begin 0.5 s into a media said to last 0.4 s is refused, not fed as
    // silence without end.
    auto late = dir.path() / "far.mkv";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2", "-itsoffset", "0.5", "-f",
                          "lavfi", "-i", burst(0, 1), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac",
                          late.string()});
    auto r = waveform::decode(ffmpeg, late, 0, {0, 400'000'000}, std::chrono::seconds(20), fresh());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DecodeError::Kind::LateSound);
    EXPECT_EQ(r.error().text(), "its sound would start after the media's end");

    cw::test::Clip no_audio;
    no_audio.audio = false;
    auto silent = cw::test::make_clip(dir.path(), "nosound.mkv", no_audio);
    r = waveform::decode(ffmpeg, silent, 0, {1, 0}, std::chrono::seconds(20), fresh());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ffmpeg did not read its sound");

    r = waveform::decode(ffmpeg, dir.path() / "missing.mkv", 0, {1, 0}, std::chrono::seconds(20), fresh());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DecodeError::Kind::NoSound);

    // A program that cannot be started is reported as Io, apart from an ffmpeg that ran and gave
    // no sound.
    r = waveform::decode(dir.path() / "no-ffmpeg", silent, 0, {1, 0}, std::chrono::seconds(20), fresh());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DecodeError::Kind::Io);

    // The flag is set before the call, so the outcome does not hang on timing. The silent clip
    // would otherwise give the NoSound text, which shows that the flag was what ended the decode.
    auto left = fresh();
    left->store(true);
    r = waveform::decode(ffmpeg, silent, 0, {1, 0}, std::chrono::seconds(20), left);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the media was left meanwhile");

    r = waveform::decode(ffmpeg, silent, 0, {1, 0}, std::chrono::nanoseconds(0), fresh());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ffmpeg did not answer in time");
    cw::test::expect_no_children();
}

template <class F>
bool wait_for(F done) {
    return cw::test::wait_until(done, cw::test::kPatience, std::chrono::milliseconds(5));
}

// Whether a waveform job's threads ("cwr-waveform" and its reader) are still running.
bool waveform_threads_running() {
    // Linux lists each thread of the process here, with its name in comm. The kernel cuts names to
    // 15 characters, and the prefix compared is 12 long, so it survives.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("cwr-waveform")) return true;
    }
    return false;
}

TEST(WaveformJob, GivesThePeaksOnceAndStopsWhenDropped) {
    TempDir dir;
    auto& logs = cw::test::fresh_log_capture();
    auto clip = dir.path() / "tone.mkv";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", burst(3, 10), "-c:a", "flac", clip.string()});
    auto ffmpeg = cw::test::ffmpeg_path();

    std::atomic<int> wakes{0};
    auto job = WaveformJob::start(ffmpeg, clip, {10, 0}, 0, [&] { ++wakes; });
    ASSERT_TRUE(job);
    std::optional<waveform::Peaks> peaks;
    ASSERT_TRUE(wait_for([&] {
        // The peaks can be taken once, so they are kept outside the polled function and not asked
        // for again.
        if (!peaks) peaks = job->try_take();
        return peaks.has_value();
    }));
    // The job sends its peaks, then wakes: the wake may come a moment after they are taken.
    EXPECT_TRUE(wait_for([&] { return wakes.load() >= 1; }));
    EXPECT_EQ(wakes.load(), 1);
    expect_burst(*peaks, 300, 0.002);
    EXPECT_FALSE(job->try_take());

    // Unknown length: nothing is started and nothing ever comes.
    auto unknown = WaveformJob::start(ffmpeg, clip, {0, 0}, 0, [&] { ++wakes; });
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->try_take());

    // Dropped at once: no wake, nothing logged, the child gone.
    std::atomic<int> dropped_wakes{0};
    { auto gone = WaveformJob::start(ffmpeg, clip, {10, 0}, 0, [&] { ++dropped_wakes; }); }
    // The threads must be gone before the counters are read: while one still ran, a wake or a log
    // line could follow the check.
    ASSERT_TRUE(wait_for([] { return !waveform_threads_running(); })) << "the dropped job's threads ended";
    EXPECT_EQ(dropped_wakes.load(), 0);
    EXPECT_TRUE(logs.messages(waveform::kTarget).empty());

    // A failure is only logged.
    auto bad = WaveformJob::start(ffmpeg, dir.path() / "missing.mkv", {1, 0}, 0, [&] { ++wakes; });
    ASSERT_TRUE(bad);
    // Nothing was logged up to here, as checked above, so the first message belongs to this job.
    ASSERT_TRUE(wait_for([&] { return !logs.messages(waveform::kTarget).empty(); }));
    EXPECT_NE(logs.messages(waveform::kTarget)[0].find("has no waveform: ffmpeg did not read its sound"),
              std::string::npos);
    EXPECT_FALSE(bad->try_take());
    // The job of unknown length and the failed one share this counter with the first job, and
    // neither may add to it.
    EXPECT_EQ(wakes.load(), 1);
}

}  // namespace
