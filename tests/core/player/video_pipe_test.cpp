// Picture pipes on the real ffmpeg (clips whose pictures carry their own number) and on
// stand-in programs that fail, stall or stream forever.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "core/ffmpeg/probe.h"
#include "core/player/video_pipe.h"
#include "support/children.h"
#include "support/freed_memory.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::player;
using namespace std::chrono_literals;
using cw::RecvStatus;
using cw::test::TempDir;
using video_pipe::VideoPipe;
using video_request::VideoRequest;
namespace fs = std::filesystem;

namespace {

// Pictures of width × height whose frame number is painted in binary, one block of
// `block` pixels a bit, lowest bit on the left: bright for 1, dark for 0.
// Lossless H.264 with a key picture each second; in transport streams every picture is a
// key picture, because FFmpeg 5.1 seeks those to the key picture after the position.
fs::path numbered_clip(const fs::path& dir, const std::string& name, const std::string& rate, int frames, int width,
                       int height, int block) {
    const auto out = dir / name;
    // The suffix alone picks the container and the key picture spacing, so a clip meant as a
    // transport stream has to be named with ".ts".
    const bool ts = name.ends_with(".ts");
    // The luma of a pixel in column X of picture N is bit floor(X/block) of N: 235 when set, 16
    // when clear. With blocks of 16, picture 5 (binary 101) has its first and third blocks bright.
    // The width must hold enough blocks for the highest number: 128/16 gives 8 bits, up to 255,
    // which covers the 150 pictures used with it.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                          fmt::format("color=black:s={}x{}:r={},format=yuv420p,geq=lum='if(mod(floor(N/pow(2,floor(X/{}))),2),235,16)':cb=128:cr=128",
                                      width, height, rate, block),
                          "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                          "-g", ts ? "1" : "25", out.string()});
    return out;
}

// Reads the number back by sampling one pixel a bit, at the centre of each block in the middle
// row, away from the block edges. The last sample, (bits - 1) * block + block / 2, must lie inside
// the width: 14 bits of 4 pixels end at column 54 of 64.
int number_in(const frame::Frame& f, int block, int bits) {
    int n = 0;
    for (int b = 0; b < bits; ++b) {
        const std::size_t x = static_cast<std::size_t>(b * block + block / 2), y = f.height / 2;
        // A picture carries either rgba or planes, so an empty rgba buffer selects the luma plane.
        // In rgba, the first byte of the pixel is enough because the clips are grey, and 128 parts
        // dark from bright in both forms.
        const std::uint8_t v = f.rgba.empty() ? f.planes()->y[y * f.width + x] : f.rgba.data()[(y * f.width + x) * 4];
        if (v > 128) n |= 1 << b;
    }
    return n;
}

VideoRequest request_for(const fs::path& ffmpeg, const fs::path& media, media_time::Duration start, frame::Rate rate,
                         std::uint32_t width, std::uint32_t height) {
    // Generation 7 is an arbitrary mark that the tests look for on the pictures, to see that the
    // request's value travels with them.
    return VideoRequest{.ffmpeg = ffmpeg, .path = media, .subtitle_stream = std::nullopt, .start = start,
                        .rate = rate, .generation = 7, .width = width, .height = height};
}

// A stand-in ffmpeg: a shell script given 2x2 rgba pictures (16 bytes each) to "decode".
VideoRequest stand_in(const TempDir& dir, const std::string& script) {
    cw::test::write_script(dir / "ffmpeg", script);
    return request_for(dir / "ffmpeg", dir / "in.mkv", {}, {25, 1}, 2, 2);
}

// What a pipe gave until its end; no error means it ended without reporting a failure.
struct Drained {
    int frames = 0;
    std::optional<std::string> error;
};

// Counts pictures until the pipe disconnects. The 10 s limit applies to each wait, not to the
// whole run, so a pipe that stalls fails the test instead of hanging it.
Drained drain(VideoPipe& pipe) {
    Drained d;
    for (;;) {
        auto got = pipe.recv_timeout(10s);
        if (got.status == RecvStatus::Disconnected) break;
        if (got.status != RecvStatus::Value) {
            ADD_FAILURE() << "no picture and no end within 10 s";
            break;
        }
        ++d.frames;
    }
    // Read only after the loop, because how the child ended is known only once its pictures have
    // run out.
    d.error = pipe.error();
    return d;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(VideoPipe, SeekLandsOnTheExactPictureInEachContainer) {
    TempDir dir;
    const auto ffmpeg = cw::test::ffmpeg_path();
    struct Start {
        media_time::Duration at;
        int first;
    };
    // At 25 pictures a second, 2.52 s is picture 63, which lies between the key pictures 50 and 75
    // in mp4 and mkv, so the pictures before it have to be decoded and thrown away. 3 s is picture
    // 75, a key picture itself.
    const std::vector<Start> starts = {{{0, 0}, 0}, {{2, 520'000'000}, 63}, {{3, 0}, 75}};
    for (const std::string ext : {"mp4", "mkv", "ts"}) {
        const auto clip = numbered_clip(dir.path(), "n." + ext, "25", 150, 128, 16, 16);
        for (const auto& s : starts) {
            for (bool yuv : {false, true}) {
                auto pipe = VideoPipe::start_in(request_for(ffmpeg, clip, s.at, {25, 1}, 128, 16), yuv);
                ASSERT_TRUE(pipe) << pipe.error().message();
                // Three pictures show that the count goes on from the start without a gap or a
                // repeat. The pipe is then dropped with most of the clip unread, and the check for
                // children at the end covers that too.
                for (int i = 0; i < 3; ++i) {
                    auto got = pipe->recv_timeout(10s);
                    ASSERT_EQ(got.status, RecvStatus::Value) << ext << " " << s.first;
                    const auto& f = *got.value;
                    EXPECT_EQ(number_in(f, 16, 8), s.first + i) << ext << " at " << s.at.as_seconds() << " yuv " << yuv;
                    // A picture lasts 40 ms at this rate, so the third one after 2.52 s is due at
                    // 2.6 s.
                    EXPECT_EQ(f.pts, media_time::add(s.at, {0, static_cast<std::uint32_t>(i * 40'000'000)}));
                    EXPECT_EQ(f.generation, 7u);
                    EXPECT_EQ(f.width, 128u);
                    EXPECT_EQ(f.height, 16u);
                    // For 128x16 that is 3,072 bytes of planes (a full luma plane and two
                    // quarter-size chroma planes) or 8,192 bytes of rgba; the form not asked for
                    // stays empty.
                    EXPECT_EQ((yuv ? f.yuv420p : f.rgba).size(), yuv ? 128u * 16 * 3 / 2 : 128u * 16 * 4);
                    EXPECT_TRUE((yuv ? f.rgba : f.yuv420p).empty());
                }
            }
        }
    }
    cw::test::expect_no_children();
}

TEST(VideoPipe, TenThousandPicturesAtNtscRateKeepExactTimes) {
    TempDir dir;
    // 10,000 pictures need 14 bits, as 13 end at 8,191; 64 pixels in blocks of 4 leave room for
    // 16.
    const auto clip = numbered_clip(dir.path(), "ntsc.mp4", "30000/1001", 10'000, 64, 8, 4);
    auto pipe = VideoPipe::start_in(request_for(cw::test::ffmpeg_path(), clip, {}, {30000, 1001}, 64, 8), false);
    ASSERT_TRUE(pipe) << pipe.error().message();
    std::uint64_t i = 0;
    // Mismatches are counted and checked once at the end, so a drift gives one number instead of
    // thousands of failures.
    int wrong_numbers = 0, wrong_times = 0;
    for (;; ++i) {
        auto got = pipe->recv_timeout(10s);
        if (got.status != RecvStatus::Value) {
            // Tells the real end of the stream from a wait that ran out of time.
            EXPECT_EQ(got.status, RecvStatus::Disconnected);
            break;
        }
        if (number_in(*got.value, 4, 14) != static_cast<int>(i)) ++wrong_numbers;
        // i × 1001/30000 s, in whole nanoseconds rounded down.
        const std::uint64_t ns = i * 1001 * 1'000'000'000ull / 30000;
        // The time comes from the index and not from adding up rounded steps: picture 1 is at
        // 33,366,666 ns and picture 2 at 66,733,333 ns, one more than twice the first. The product
        // before the division stays near 10^16 for the last picture, well inside 64 bits.
        if (got.value->pts != media_time::Duration{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)})
            ++wrong_times;
    }
    EXPECT_EQ(i, 10'000u);
    EXPECT_EQ(wrong_numbers, 0);
    EXPECT_EQ(wrong_times, 0);
    EXPECT_EQ(pipe->error(), std::nullopt);
}

// The last picture of a clip at 60, then 30, then 10 pictures a second comes out of the pipe at
// rates whose pictures do not fall on the clip's, among them the clip's own average (20.03 for
// the long one, as the probe reads it and as the player rounds it): the rate filter would put
// the last picture on the stream's end, a place it never fills, and drop it there.
TEST(VideoPipe, TheLastPictureOfAVariableRateClipComesAtOtherRates) {
    TempDir dir;
    struct Case {
        // Pictures in each of the three stretches, so the clip has three times as many.
        int each;
        std::vector<frame::Rate> rates;
    };
    const std::vector<Case> cases = {
        {30, {{24, 1}, {25, 1}, {30000, 1001}, {60, 1}, {1080, 53}}},
        {333, {{24, 1}, {25, 1}, {30000, 1001}, {10, 1}, {15, 1}, {14985, 748}, {20053, 1001}}},
    };
    for (const auto& c : cases) {
        const auto clip = dir / fmt::format("steps{}.mp4", c.each);
        const int n = c.each, all = 3 * c.each;
        // setpts gives each picture its time in seconds, and /TB turns that into ticks. With 30 a
        // stretch, the stretches start at 0, 0.5 and 1.5 s, and picture 89 is at 1.5 + 29/10 = 4.4
        // s. The track timescale of 600 holds the three spacings as whole ticks (10, 20 and 60),
        // and vfr keeps ffmpeg from evening them out to a constant rate.
        cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                              fmt::format("color=black:s=80x8:r=60,trim=end_frame={2},format=yuv420p,"
                                          "geq=lum='if(mod(floor(N/pow(2,floor(X/8))),2),235,16)':cb=128:cr=128,"
                                          "setpts='if(lt(N,{0}),N/60,if(lt(N,{1}),{0}/60+(N-{0})/30,{0}/60+{0}/30+(N-{1})/10))/TB'",
                                          n, 2 * n, all),
                              "-fps_mode", "vfr", "-video_track_timescale", "600", "-c:v", "libx264", "-qp", "0",
                              clip.string()});
        for (const frame::Rate rate : c.rates) {
            for (bool yuv : {true, false}) {
                auto pipe = VideoPipe::start_in(request_for(cw::test::ffmpeg_path(), clip, {}, rate, 80, 8), yuv);
                ASSERT_TRUE(pipe) << pipe.error().message();
                // Only the number of the final picture counts, since other rates repeat or skip
                // pictures on the way. It stays -1 if none comes. The highest number, 998, fits
                // the 10 bits that 80 pixels hold in blocks of 8.
                int last = -1;
                for (auto got = pipe->recv_timeout(10s); got.ok(); got = pipe->recv_timeout(10s))
                    last = number_in(*got.value, 8, 10);
                EXPECT_EQ(last, all - 1) << all << " pictures at " << rate.num << "/" << rate.den << " yuv " << yuv;
                EXPECT_EQ(pipe->error(), std::nullopt);
            }
        }
    }
}

TEST(VideoPipe, PicturesFromALaterStartCountFromIt) {
    TempDir dir;
    auto rq = stand_in(dir, "seq 100 | head -c 64");  // four pictures, each unlike the one before
    rq.start = {10, 0};
    rq.rate = {30000, 1001};
    auto started = VideoPipe::start_in(rq, false);
    ASSERT_TRUE(started);
    VideoPipe p = std::move(*started);  // a moved pipe keeps working
    std::vector<media_time::Duration> pts;
    for (auto got = p.recv_timeout(10s); got.ok(); got = p.recv_timeout(10s)) pts.push_back(got.value->pts);
    // Each offset is its index times 1001/30000 s rounded down by itself, so the fourth picture
    // lands on exactly 100.1 ms after the start.
    EXPECT_EQ(pts, (std::vector<media_time::Duration>{{10, 0}, {10, 33'366'666}, {10, 66'733'333}, {10, 100'100'000}}));
}

// Runs scripts that differ in what they write and how they exit, and checks the number of
// pictures, the error text and the logged warning for each.
TEST(VideoPipe, HowAStandInEndsDecidesTheFailureText) {
    struct Case {
        std::string script;
        int frames;
        std::optional<std::string> error;
    };
    // The last 4,096 bytes of the error output are 2,048 times "B" and a newline. Stripping
    // removes the final newline, which leaves 2,048 letters joined by 2,047 newlines.
    std::string tail = "B";
    for (int i = 1; i < 2048; ++i) tail += "\nB";
    // A picture is 16 bytes, so 48 zero bytes are three equal pictures, of which two come out.
    // Where the child fails, both equal pictures still come out: 40 bytes are two pictures and a
    // half, 32 bytes exactly two. Blank error output adds nothing after the exit status, and error
    // output with status 0 is no failure.
    const std::vector<Case> cases = {
        // 10,000 bytes of error output: the text keeps the last 4,096, stripped.
        {"yes A | head -c 5000 >&2; yes B | head -c 5000 >&2; exit 1", 0, "ffmpeg failed: exit status: 1: " + tail},
        {"seq 1000 | head -c 132; exit 0", 8, std::nullopt},     // 100 bytes into the ninth picture
        // Repeated pictures go out, but not a last one that repeats the one before it.
        {"head -c 48 /dev/zero; exit 0", 2, std::nullopt},
        {"head -c 40 /dev/zero; exit 3", 2, "ffmpeg failed: exit status: 3"},
        {"printf '  \\n' >&2; exit 2", 0, "ffmpeg failed: exit status: 2"},
        {"head -c 32 /dev/zero; kill -SEGV $$", 2, "ffmpeg failed: signal: 11 (SIGSEGV)"},
        {"echo 'bad input' >&2; exit 0", 0, std::nullopt},
    };
    auto& logs = cw::test::fresh_log_capture();
    for (const auto& c : cases) {
        TempDir dir;
        auto pipe = VideoPipe::start_in(stand_in(dir, c.script), false);
        ASSERT_TRUE(pipe) << c.script;
        auto d = drain(*pipe);
        EXPECT_EQ(d.frames, c.frames) << c.script;
        EXPECT_EQ(d.error, c.error) << c.script;
        if (c.error) {
            // The log is expected to hold the text as cw::log::outside returns it, so the expected
            // line goes through the same function.
            EXPECT_TRUE(logs.has(cw::log::Level::Warn, video_pipe::kTarget, "video pipe: " + cw::log::outside(*c.error)))
                << c.script;
        }
    }
    cw::test::expect_no_children();
}

TEST(VideoPipe, RealFfmpegOnAFileThatIsNoMedia) {
    TempDir dir;
    cw::test::write_bytes(dir / "not-a-video.mp4", "plain text, not a video");
    auto pipe = VideoPipe::start_in(request_for(cw::test::ffmpeg_path(), dir / "not-a-video.mp4", {}, {25, 1}, 64, 48), true);
    // Starting succeeds even for a file that is no media: the failure is ffmpeg's own and shows
    // only when the pipe ends.
    ASSERT_TRUE(pipe);
    auto d = drain(*pipe);
    EXPECT_EQ(d.frames, 0);
    ASSERT_TRUE(d.error);
    // Only the exit status and the file name are compared, because the rest of the wording belongs
    // to ffmpeg.
    EXPECT_TRUE(d.error->starts_with("ffmpeg failed: exit status: 1: ")) << *d.error;
    EXPECT_NE(d.error->find("not-a-video.mp4"), std::string::npos) << *d.error;
}

TEST(VideoPipe, ChildThatClosesItsOutputButRunsOnIsKilledAfterTheGrace) {
    TempDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    // After one picture the script closes both its outputs and turns into a long sleep, so the
    // output ends while the child lives on. The end must still reach the reader within the 10 s
    // that drain allows a wait, and ending such a child is not reported as an error.
    auto pipe = VideoPipe::start_in(stand_in(dir, "head -c 16 /dev/zero; exec >&- 2>&-; exec sleep 300"), false);
    ASSERT_TRUE(pipe);
    auto d = drain(*pipe);
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_LT(seconds_since(t0), 60.0);  // not the child's 300 s
    cw::test::expect_no_children();
}

namespace {

// Whether the process sleeps in a write to a pipe that nobody reads (the kernel's wait channel).
bool sleeps_writing(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    // If the file cannot be read, for instance because the process is gone, the line stays empty
    // and the answer is false. Searching within the name also accepts kernel functions whose name
    // merely contains pipe_write.
    std::getline(in, where);
    return where.find("pipe_write") != std::string::npos;
}

}  // namespace

TEST(VideoPipe, ShutdownMidStreamReleasesAWaitingReaderAndTheChild) {
    TempDir dir;
    // exec replaces the shell with cat, so pid() is the process that does the writing and whose
    // wait channel is looked at below.
    auto pipe = VideoPipe::start_in(stand_in(dir, "exec cat /dev/zero"), false);
    ASSERT_TRUE(pipe);
    ASSERT_EQ(pipe->recv_timeout(10s).status, RecvStatus::Value);
    // The channel fills and the reader waits on it: then nothing reads the child's output, and
    // the child sleeps in its write to the full pipe.
    ASSERT_TRUE(cw::test::wait_until([&] { return sleeps_writing(pipe->pid()); })) << "the reader never stopped";
    const auto t0 = std::chrono::steady_clock::now();
    pipe->shutdown();
    EXPECT_LT(seconds_since(t0), 60.0);  // released: the endless child would hold it for ever
    // Pictures still queued at the shutdown are not handed out any more, and a receive with an
    // hour's limit returns at once as well. Ending the child this way leaves no error.
    EXPECT_EQ(pipe->try_recv().status, RecvStatus::Disconnected);
    EXPECT_EQ(pipe->recv_timeout(1h).status, RecvStatus::Disconnected);
    EXPECT_EQ(pipe->error(), std::nullopt);
    // A second shutdown must do no harm.
    pipe->shutdown();
    cw::test::expect_no_children();

    // Dropping the pipe does the same.
    {
        // Nothing is received or shut down here, so the destructor alone has to end the endless
        // child.
        auto dropped = VideoPipe::start_in(stand_in(dir, "exec cat /dev/zero"), true);
        ASSERT_TRUE(dropped);
    }
    cw::test::expect_no_children();
}

TEST(VideoPipe, WaitWithoutLimitForTheLongestDuration) {
    TempDir dir;
    // The sleep keeps the output open for a second after the only picture, so the second receive
    // really has to wait for the end.
    auto pipe = VideoPipe::start_in(stand_in(dir, "head -c 16 /dev/zero; exec sleep 1"), false);
    ASSERT_TRUE(pipe);
    // Added to the current time, this duration would overflow the clock's range and could turn
    // into a deadline in the past, so it has to work as a wait without limit.
    EXPECT_EQ(pipe->recv_timeout(std::chrono::nanoseconds::max()).status, RecvStatus::Value);
    EXPECT_EQ(pipe->recv_timeout(std::chrono::nanoseconds::max()).status, RecvStatus::Disconnected);
}

TEST(VideoPipe, SizesThatAreRefusedBeforeAnythingStarts) {
    TempDir dir;
    struct Case {
        std::uint32_t w, h;
        bool yuv;
        std::string text;
    };
    // yuv420p needs both sides even, because its chroma planes have half the width and height;
    // rgba does not. 8192x8194 is 64 KiB over the limit of 268,435,456 bytes. For the largest
    // sides, the byte count exceeds even 64 bits, so a check that multiplied first could wrap
    // around to a small size.
    const std::vector<Case> cases = {
        {1279, 720, true, "no yuv420p picture of 1279x720 pixels"},
        {1280, 721, true, "no yuv420p picture of 1280x721 pixels"},
        {0, 720, false, "no rgba picture of 0x720 pixels"},
        {720, 0, true, "no yuv420p picture of 720x0 pixels"},
        {16386, 2, false, "no rgba picture of 16386x2 pixels"},  // a side beyond 16,384
        {8192, 8194, false, "no rgba picture of 8192x8194 pixels"},  // beyond 256 MiB
        {UINT32_MAX, UINT32_MAX, false, "no rgba picture of 4294967295x4294967295 pixels"},
    };
    for (const auto& c : cases) {
        // The script leaves a file behind when it runs, which would show that a child was started
        // in spite of the refusal.
        auto rq = stand_in(dir, "touch " + (dir / "started").string());
        rq.width = c.w;
        rq.height = c.h;
        fs::remove(dir / "started");
        auto pipe = VideoPipe::start_in(rq, c.yuv);
        ASSERT_FALSE(pipe) << c.text;
        EXPECT_EQ(pipe.error().message(), c.text);
        EXPECT_TRUE(pipe.error().is(std::errc::invalid_argument));
        EXPECT_FALSE(fs::exists(dir / "started")) << c.text;
    }
    // The largest sizes inside the limits start.
    for (auto [w, h, yuv] : {std::tuple{1279u, 720u, false}, {8192u, 8192u, false}, {16384u, 8u, true}}) {
        // 8192x8192 rgba is exactly 256 MiB and 16384 is the longest side, so both limits are
        // inclusive. The odd width 1279 passes as rgba. The script writes no picture; only the
        // start matters here.
        auto rq = stand_in(dir, "exit 0");
        rq.width = w;
        rq.height = h;
        EXPECT_TRUE(VideoPipe::start_in(rq, yuv)) << w << "x" << h;
    }
}

TEST(VideoPipe, FileThatProbesToAHugePictureIsRefusedBeforeAnyAllocation) {
    TempDir dir;
    // A header without any picture is enough for the probe to report the size.
    cw::test::write_bytes(dir / "huge.y4m", "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\n");
    auto meta = cw::ffmpeg::probe::probe_with_cancel(cw::test::ffprobe_path(), dir / "huge.y4m", [] { return false; });
    ASSERT_TRUE(meta && *meta);
    ASSERT_EQ((*meta)->resolution, "16000x16000");
    for (bool yuv : {true, false}) {
        // Both sides are below 16,384, so it is the byte limit that refuses: the picture would
        // take 1,024,000,000 bytes as rgba and 384,000,000 as planes.
        const auto rq = request_for(cw::test::ffmpeg_path(), dir / "huge.y4m", {}, {25, 1}, 16000, 16000);
        cw::test::AllocWatch watch;
        auto pipe = VideoPipe::start_in(rq, yuv);
        // Taken right after the start, before the checks and their formatted texts allocate memory
        // of their own.
        const auto largest = watch.largest;
        ASSERT_FALSE(pipe);
        EXPECT_EQ(pipe.error().message(), fmt::format("no {} picture of 16000x16000 pixels", yuv ? "yuv420p" : "rgba"));
        EXPECT_LT(largest, 4096u);
    }
    cw::test::expect_no_children();
}

TEST(VideoPipe, StartFailuresComeBackFromStart) {
    TempDir dir;
    auto missing = VideoPipe::start_in(request_for(dir / "no-ffmpeg", dir / "a.mkv", {}, {25, 1}, 2, 2), false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory)) << missing.error().message();

    // Written as plain bytes without the right to execute, so the file exists but cannot be run.
    cw::test::write_bytes(dir / "not-executable", "#!/bin/sh\n");
    auto denied = VideoPipe::start_in(request_for(dir / "not-executable", dir / "a.mkv", {}, {25, 1}, 2, 2), false);
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().is(std::errc::permission_denied)) << denied.error().message();

    // The ffmpeg named here does not exist either; getting the rate's message shows that the rate
    // is checked before the program is launched.
    auto no_rate = VideoPipe::start_in(request_for(dir / "no-ffmpeg", dir / "a.mkv", {}, {0, 1}, 2, 2), false);
    ASSERT_FALSE(no_rate);
    EXPECT_EQ(no_rate.error().message(), "no picture rate of 0/1");
}

namespace {

// The first `n` pictures of a pipe, or fewer at its end.
std::vector<frame::Frame> first_pictures(VideoPipe& pipe, int n) {
    std::vector<frame::Frame> out;
    while (static_cast<int>(out.size()) < n) {
        // A wait that runs out ends the list just like the end of the stream does, so callers have
        // to check the size.
        auto got = pipe.recv_timeout(30s);
        if (!got.ok()) break;
        out.push_back(std::move(*got.value));
    }
    return out;
}

void expect_same_pictures(const std::vector<frame::Frame>& got, const std::vector<frame::Frame>& want) {
    // The loop indexes both lists, so unequal lengths must stop here. This returns from the helper
    // only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].pts, want[i].pts);
        EXPECT_EQ(got[i].generation, want[i].generation);
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].height, want[i].height);
        // Only the planes are compared, so both pipes must deliver yuv420p. The check for
        // emptiness keeps two pictures without planes from passing as equal.
        const auto a = got[i].yuv420p.bytes(), b = want[i].yuv420p.bytes();
        EXPECT_TRUE(!a.empty() && std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
}

}  // namespace

// A pipe started before its request (its graph given on its input once known) gives what a pipe
// started with the request gives.
TEST(VideoPipeEarly, PicturesAreThoseOfAPipeStartedWithTheRequest) {
    TempDir dir;
    const auto ffmpeg = cw::test::ffmpeg_path();
    const auto clip = numbered_clip(dir.path(), "n.mp4", "25", 150, 128, 16, 16);
    // In the last case the rate is twice the clip's, so pictures repeat; 1 s is still the clip's
    // picture 25.
    struct Case {
        media_time::Duration start;
        frame::Rate rate;
        int first;
    } cases[] = {{{0, 0}, {25, 1}, 0}, {{2, 520'000'000}, {25, 1}, 63}, {{1, 0}, {50, 1}, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const VideoRequest rq = request_for(ffmpeg, clip, c.start, c.rate, 128, 16);
        auto plain = VideoPipe::start_in(rq, true);
        ASSERT_TRUE(plain) << plain.error().message();
        const auto want = first_pictures(*plain, 6);
        ASSERT_EQ(want.size(), 6u);
        EXPECT_EQ(number_in(want[0], 16, 8), c.first);

        // The early start knows only the program, the file and the position; size and rate arrive
        // with begin, which must repeat those three unchanged.
        auto early = VideoPipe::start_early(ffmpeg, clip, c.start);
        ASSERT_TRUE(early) << early.error().message();
        ASSERT_TRUE(early->begin(rq));
        EXPECT_FALSE(early->begin(rq)) << "a pipe is begun once";
        // The refused second begin leaves the first request in place.
        EXPECT_EQ(early->request(), rq);
        expect_same_pictures(first_pictures(*early, 6), want);
    }
    cw::test::expect_no_children();
}

TEST(VideoPipeEarly, ARequestItCannotDecodeIsRefusedAndItsDropEndsTheChild) {
    TempDir dir;
    const auto ffmpeg = cw::test::ffmpeg_path();
    const auto clip = numbered_clip(dir.path(), "n.mp4", "25", 50, 128, 16, 16);
    // Matches the early start below in every respect; the cases each depart from a request like
    // this in one point.
    const VideoRequest fits = request_for(ffmpeg, clip, {1, 0}, {25, 1}, 128, 16);
    struct Case {
        const char* name;
        VideoRequest rq;
    } cases[] = {
        {"another file", request_for(ffmpeg, dir / "other.mp4", {1, 0}, {25, 1}, 128, 16)},
        {"another start", request_for(ffmpeg, clip, {0, 0}, {25, 1}, 128, 16)},
        {"another ffmpeg", request_for(dir / "ffmpeg", clip, {1, 0}, {25, 1}, 128, 16)},
        {"subtitles burnt in", [&] { auto r = fits; r.subtitle_stream = 0; return r; }()},
        {"an odd size, no planes", request_for(ffmpeg, clip, {1, 0}, {25, 1}, 127, 16)},
        {"no rate", request_for(ffmpeg, clip, {1, 0}, {0, 1}, 128, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pipe for each case, so that one refusal cannot influence the next.
        auto early = VideoPipe::start_early(ffmpeg, clip, {1, 0});
        ASSERT_TRUE(early) << early.error().message();
        EXPECT_FALSE(early->begin(c.rq));
    }
    // Each dropped unbegun, its child waiting for the graph is gone.
    cw::test::expect_no_children();
}

// FFmpeg releases without the option refuse the early words at once, or could end without a
// picture after taking the graph: the pipe then starts ffmpeg again with the whole request.
TEST(VideoPipeEarly, AnFfmpegThatTakesNoGraphOnItsInputIsStartedAgainWithIt) {
    TempDir dir;
    const auto real = cw::test::ffmpeg_path();
    const auto clip = numbered_clip(dir.path(), "n.mp4", "25", 50, 128, 16, 16);
    auto plain = VideoPipe::start_in(request_for(real, clip, {0, 0}, {25, 1}, 128, 16), true);
    ASSERT_TRUE(plain);
    const auto want = first_pictures(*plain, 4);
    struct Case {
        const char* name;
        std::string refusal;  // what the stand-in does with the early words
        bool gone_first;      // the stand-in has ended before its graph is given
    } cases[] = {
        {"refused at once", "echo \"Unrecognized option 'filter_script:v'.\" >&2; exit 8", true},
        {"failed after the graph", "cat >/dev/null; echo 'Error opening filters' >&2; exit 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stand_in = dir / (std::string("ffmpeg-") + (c.gone_first ? "1" : "2"));
        // The script looks for the option that announces a graph on the input. If it is there, the
        // refusal runs and exits; if not, the real ffmpeg takes over with the same arguments. So
        // the early start fails and a start with the whole request works.
        cw::test::write_script(stand_in, "for a in \"$@\"; do [ \"$a\" = -filter_script:v ] && { " + c.refusal +
                                             "; }; done\nexec '" + real.string() + "' \"$@\"\n");
        auto early = VideoPipe::start_early(stand_in, clip, {0, 0});
        ASSERT_TRUE(early) << early.error().message();
        if (c.gone_first) {
            const pid_t pid = early->pid();
            // Waits until the child has ended, so that begin surely meets a dead process. An ended
            // child not yet collected has state Z after its bracketed name in /proc; an empty line
            // means that the entry is gone.
            ASSERT_TRUE(cw::test::wait_until([&] {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                return line.empty() || line.find(") Z ") != std::string::npos;
            }));
        }
        // begin still accepts the request, and the new start stays invisible to the caller: same
        // pictures, same times, and no error left over from the first child.
        ASSERT_TRUE(early->begin(request_for(stand_in, clip, {0, 0}, {25, 1}, 128, 16)));
        expect_same_pictures(first_pictures(*early, 4), want);
        EXPECT_EQ(early->error(), std::nullopt);
    }
    // A file that is no media fails the second start too, with its own words.
    cw::test::write_bytes(dir / "not-a-video.mp4", "plain text, not a video");
    auto early = VideoPipe::start_early(real, dir / "not-a-video.mp4", {0, 0});
    ASSERT_TRUE(early);
    ASSERT_TRUE(early->begin(request_for(real, dir / "not-a-video.mp4", {0, 0}, {25, 1}, 64, 48)));
    auto d = drain(*early);
    EXPECT_EQ(d.frames, 0);
    ASSERT_TRUE(d.error);
    EXPECT_TRUE(d.error->starts_with("ffmpeg failed: exit status: 1: ")) << *d.error;
    cw::test::expect_no_children();
}
