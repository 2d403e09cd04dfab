// Detections run by the installed ffmpeg on media the tests make.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/ffmpeg/detect.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::detect;
using namespace std::chrono_literals;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kFfmpeg = "ffmpeg";

// A request with every field given (no thresholds: the defaults apply).
Request ask(Kind kind, std::optional<Duration> start = std::nullopt, std::optional<Duration> end = std::nullopt) {
    return Request{.kind = kind, .start = start, .end = end, .threshold = std::nullopt, .min_duration = std::nullopt};
}

// The 60 s default is a ceiling that keeps a stuck ffmpeg from hanging the suite. Reaching it is
// not an error: the result is then a report with stopped_after set, which is why tests of complete
// runs check that field.
cw::Result<Report, DetectError> detect(const fs::path& video, Request r, bool scdet = false, Duration limit = 60s,
                                       std::function<bool()> cancelled = [] { return false; }) {
    return run_with_timeout(kFfmpeg, video, r, scdet, cancelled, limit);
}

double secs(Duration d) { return std::chrono::duration<double>(d).count(); }

// A 440 Hz tone, silent from 1 s to 3 s, 4 s long.
fs::path tone_with_silence(const fs::path& dir) {
    const auto out = dir / "tone.wav";
    // The volume filter is active only while its enable expression is true, so the samples outside
    // 1 to 3 s pass unchanged. The single quotes keep the commas inside between() from being read
    // as separators between filters.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=4,volume=enable='between(t,1,3)':volume=0",
                          out.string()});
    return out;
}

// A stand-in writer for a named pipe: sends `bytes`, then holds the pipe open until released.
struct PipeFeeder {
    // Written by the test's thread and polled by the writer thread without a lock, hence atomic.
    std::atomic<bool> release{false};
    std::thread thread;
    // The thread captures this to watch release, so the object must stay where it was built. The
    // atomic member already makes it neither copyable nor movable.
    PipeFeeder(const fs::path& fifo, std::string bytes) {
        thread = std::thread([this, fifo, bytes = std::move(bytes)] {
            // Waits for ffmpeg to open the pipe, without blocking past the release.
            int fd = -1;
            while (fd < 0 && !release) {
                // Opening a FIFO for writing normally blocks until a reader appears. With
                // O_NONBLOCK it fails at once instead, so the loop can retry every 5 ms and still
                // notice the release; a blocking open would leave the destructor's join waiting
                // forever if ffmpeg never opened the pipe.
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(5ms);
            }
            // Released before any reader came: there is nothing to write and no descriptor to
            // close.
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The descriptor is back in blocking mode by now, so a write to a full pipe waits for
            // ffmpeg to read. In non-blocking mode it would fail there, and the loop below would
            // take that for the end and cut the data short.
            std::size_t off = 0;
            while (off < bytes.size()) {
                // One write may take only part of the data, so the offset advances by what was
                // accepted. An error ends the sending but not the thread, which still waits for
                // the release before it closes the pipe.
                const auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            while (!release) std::this_thread::sleep_for(5ms);
            ::close(fd);
        });
    }
    // Release has to be set before the join, because the thread's loops end on it. This also runs
    // when an ASSERT leaves the test early.
    ~PipeFeeder() {
        release = true;
        thread.join();
    }
};

}  // namespace

TEST(DetectRun, SilenceFoundAsOneSpan) {
    TempDir dir;
    const auto tone = tone_with_silence(dir.path());
    auto r = detect(tone, ask(Kind::Silences));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->events.size(), 1u);
    const auto& s = std::get<Span>(r->events[0]);
    ASSERT_TRUE(s.end);
    EXPECT_NEAR(secs(s.start), 1.0, 0.05);
    // The end gets a wider margin than the start: 0.1 s against 0.05 s.
    EXPECT_NEAR(secs(*s.end), 3.0, 0.1);
    EXPECT_FALSE(r->stopped_after);
    // Only the whole second is matched, because the milliseconds depend on where the detector
    // places the start.
    EXPECT_NE(render(ask(Kind::Silences), *r, r->stopped_after).find(": 1 found\n00:00:01."), std::string::npos);

    // From 2 s on, the silence began before the range: it starts at the range's start.
    auto from2 = detect(tone, ask(Kind::Silences, 2s));
    // With the range starting at 2 s, ffmpeg counts time from the seek point. The silence is
    // already there at 0, giving exactly 0 + 2 = 2 s, and ends about 1 s later, giving 3 s.
    ASSERT_TRUE(from2) << from2.error().message();
    ASSERT_EQ(from2->events.size(), 1u);
    EXPECT_EQ(std::get<Span>(from2->events[0]).start, 2s);
    EXPECT_NEAR(secs(*std::get<Span>(from2->events[0]).end), 3.0, 0.1);
}

TEST(DetectRun, SceneCutWithAndWithoutScdet) {
    TempDir dir;
    const auto cut = dir / "cut.mkv";
    // One second of a moving test pattern followed by one second of plain white gives a single
    // hard cut at 1.0 s. The motion inside the pattern must stay below the default scene
    // threshold, or more than one event would be found.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "color=c=white:size=160x120:rate=25:duration=1", "-filter_complex",
                          "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                          cut.string()});
    // Both ways of finding scenes must place the cut at the same time. Only the scdet filter
    // prints a score that the reader picks up; the select and showinfo pair yields the time alone.
    for (bool scdet : {true, false}) {
        auto r = detect(cut, ask(Kind::Scenes), scdet);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->events.size(), 1u) << scdet;
        const auto& p = std::get<Point>(r->events[0]);
        EXPECT_NEAR(secs(p.time), 1.0, 0.05);
        EXPECT_EQ(p.score.has_value(), scdet);
    }
}

TEST(DetectRun, BlackFramesAndPaddedPictureCrop) {
    TempDir dir;
    const auto black = dir / "black.mp4";
    // The black second lies between two seconds of moving pattern, so the span has both a start at
    // 1 s and an end at 2 s.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "color=c=black:size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "testsrc2=size=160x120:rate=25:duration=1", "-filter_complex",
                          "[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset",
                          "ultrafast", black.string()});
    auto b = detect(black, ask(Kind::Black));
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_EQ(b->events.size(), 1u);
    const auto& s = std::get<Span>(b->events[0]);
    EXPECT_NEAR(secs(s.start), 1.0, 0.05);
    ASSERT_TRUE(s.end);
    EXPECT_NEAR(secs(*s.end), 2.0, 0.05);

    const auto padded = dir / "padded.ts";
    // A picture 180 rows high is placed 30 rows down in a frame of 240, which leaves 30 black rows
    // above and 30 below. Crop detection decodes key frames only, so -g 10 forces one at least
    // every 10 frames; the 50 frames then give several to measure instead of perhaps just the
    // first.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-vf",
                          "pad=320:240:0:30:black,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                          "10", padded.string()});
    auto c = detect(padded, ask(Kind::Crop));
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE(c->crop);
    EXPECT_EQ(c->source, (cw::ffmpeg::detect::Size{320, 240}));
    EXPECT_EQ(c->crop->width, 320u);
    // Height and offset get a small margin, since lossy encoding blurs the edge of the bars and
    // the detector rounds to even numbers.
    EXPECT_NEAR(c->crop->height, 180, 4);
    EXPECT_NEAR(c->crop->y, 30, 2);
    EXPECT_NE(render(ask(Kind::Crop), *c, std::nullopt).find(": black bars found, crop=320:"), std::string::npos);
}

TEST(DetectRun, FrozenPictureToTheEnd) {
    TempDir dir;
    const auto frozen = dir / "frozen.mp4";
    // The still part lasts 3 s, longer than the 2 s minimum that freeze detection uses by default.
    // The moving pattern before it puts the start of the freeze at 1 s.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "color=c=gray:size=160x120:rate=25:duration=3", "-filter_complex",
                          "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                          frozen.string()});
    auto r = detect(frozen, ask(Kind::Freeze));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->events.size(), 1u);
    const auto& s = std::get<Span>(r->events[0]);
    EXPECT_NEAR(secs(s.start), 1.0, 0.05);
    EXPECT_FALSE(s.end);  // still frozen when the file ends
    EXPECT_EQ(r->source, (cw::ffmpeg::detect::Size{160, 120}));
}

TEST(DetectRun, LoudnessOfAKnownTone) {
    TempDir dir;
    // A 1 kHz sine with a peak of 0.1 (-20 dBFS): RMS -23 dB, about -23 LUFS.
    const auto tone = dir / "tone.mka";
    // PCM stores the samples without loss, so no codec shifts the levels measured below.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4,volume=0.8",
                          "-c:a", "pcm_s16le", tone.string()});
    auto r = detect(tone, ask(Kind::Loudness));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->loudness);
    const auto& l = *r->loudness;
    // These are optional values; the test must stop here if one is absent, because they are
    // dereferenced below.
    ASSERT_TRUE(l.integrated && l.true_peak && l.mean_volume && l.max_volume && l.range);
    // The default sine has a peak of 1/8 (-18.1 dBFS); 0.8 of it is -20.0 dBFS.
    EXPECT_NEAR(*l.max_volume, -20.0, 0.3);
    // A sine's RMS is its peak divided by the square root of 2, about 3 dB lower: -20 - 3 = -23
    // dB.
    EXPECT_NEAR(*l.mean_volume, -23.0, 0.3);
    EXPECT_NEAR(*l.integrated, -23.0, 0.5);
    EXPECT_NEAR(*l.true_peak, -20.0, 0.5);
}

TEST(DetectRun, TimeLimitGivesAPartialReport) {
    TempDir dir;
    // A tone that falls silent at 1 s and stays silent to its end.
    const auto tone = dir / "tone.mka";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=8000:duration=4,volume=enable='gte(t,1)':volume=0", "-c:a",
                          "flac", tone.string()});
    const auto fifo = dir / "live.mka";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The whole file arrives, then the pipe stays open: ffmpeg waits for more until the limit.
    PipeFeeder feeder(fifo, cw::test::read_bytes(tone));
    // The tone lasts 4 s but is read from the pipe faster than real time, so the silence at 1 s is
    // found well inside the 1.5 s limit.
    auto r = detect(fifo, ask(Kind::Silences), false, 1500ms);
    ASSERT_TRUE(r) << r.error().message();
    // Holds the limit that was set, not the time that really passed, so it can be compared
    // exactly.
    EXPECT_EQ(r->stopped_after, 1500ms);
    ASSERT_EQ(r->events.size(), 1u);
    const auto& open = std::get<Span>(r->events[0]);
    EXPECT_NEAR(secs(open.start), 1.0, 0.1);
    EXPECT_FALSE(open.end);
    const auto text = render(ask(Kind::Silences), *r, r->stopped_after);
    EXPECT_NE(text.find(" → still going at "), std::string::npos) << text;
    EXPECT_NE(text.find("(analysis stopped)\npartial: analysed up to "), std::string::npos) << text;
    // The text gives whole seconds, cut down and not rounded: 1500 ms reads as 1 s.
    EXPECT_TRUE(text.ends_with(", stopped after 1 s")) << text;
}

TEST(DetectRun, CancelledRun) {
    TempDir dir;
    const auto fifo = dir / "never.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No bytes are sent, so ffmpeg opens the pipe and waits for input that never comes. With the
    // limit at 60 s, the cancellation is what ends the run.
    PipeFeeder feeder(fifo, "");
    const auto start = std::chrono::steady_clock::now();
    // Answers false at first and true once 100 ms have passed, so the run is under way when it is
    // cancelled. Unlike a time limit, a cancellation gives an error and no partial report.
    auto r = detect(fifo, ask(Kind::Silences), false, 60s, [&] { return std::chrono::steady_clock::now() - start > 100ms; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the analysis was cancelled");
}

TEST(DetectRun, FailuresNameTheFileOnly) {
    TempDir dir;
    const auto junk = dir / "a b.mkv";
    cw::test::write_bytes(junk, "this is not a video");
    auto r = detect(junk, ask(Kind::Black));
    ASSERT_FALSE(r);
    // The last unrecognised lines, the video named by its file name alone.
    const auto text = r.error().message();
    EXPECT_TRUE(text.starts_with("ffmpeg failed: ")) << text;
    // The last lines of ffmpeg's output are joined with " / ". The space in the file name shows
    // that the path is shortened as a whole and not word by word.
    EXPECT_TRUE(text.ends_with(" / a b.mkv: Invalid data found when processing input")) << text;
    EXPECT_EQ(text.find(dir.path().string()), std::string::npos) << text;

    // The file is still the junk one, yet the message is about the range: the request is checked
    // before ffmpeg's own complaint could appear. The text carries the same "ffmpeg failed: "
    // prefix either way.
    auto reversed = detect(junk, ask(Kind::Black, 5s, 5s));
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error().message(), "ffmpeg failed: end must come after start");
    auto too_late = detect(junk, ask(Kind::Black, kLatestTime + 1s));
    ASSERT_FALSE(too_late);
    EXPECT_EQ(too_late.error().message(), "ffmpeg failed: start must lie between 0 and 1000000 hours");

    // A null cancel function is accepted and means the run cannot be cancelled. A program that
    // cannot be started has its own message, distinct from one that ran and failed.
    auto missing = run_with_timeout(dir / "no-ffmpeg", junk, ask(Kind::Black), false, nullptr, 1s);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("could not start ffmpeg: ")) << missing.error().message();
}

// A stand-in ffmpeg whose standard error is fixed: exactly the lines the reader must split.
TEST(DetectRun, ReaderSplitsCutsAndKeepsTheLastUnterminatedLine) {
    TempDir dir;
    const auto ffmpeg = dir / "ffmpeg";
    // The long line has 1990 x's, so of " silence_start: 7" only the first 10 characters, "
    // silence_s", fit within 2000. The key is never complete, and no span starting at 7 s appears.
    // The last printf has no newline, so its start is found only if the reader also hands on what
    // is left when the stream ends.
    cw::test::write_script(ffmpeg,
                           "{\n"
                           "printf '[silencedetect @ 0x1] silence_start: 1\\n'\n"
                           // A carriage return ends a line too.
                           "printf '[silencedetect @ 0x1] silence_end: 2 | silence_duration: 1\\r"
                           "[silencedetect @ 0x1] silence_start: 2.5\\n'\n"
                           "printf '[silencedetect @ 0x1] silence_end: 3\\n\\n'\n"
                           // Bytes past the 2000th of a line are dropped: this start is never read.
                           "head -c 1990 /dev/zero | tr '\\0' x; printf ' silence_start: 7\\n'\n"
                           "printf '[silencedetect @ 0x1] silence_start: 3.5'\n"
                           "} >&2\n");
    // The script ignores its arguments, so the input does not have to exist.
    auto r = run_with_timeout(ffmpeg, dir / "a.wav", ask(Kind::Silences), false, nullptr, 30s);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->events.size(), 3u);
    EXPECT_EQ(std::get<Span>(r->events[0]), (Span{1s, 2s}));
    EXPECT_EQ(std::get<Span>(r->events[1]), (Span{2500ms, 3s}));
    // The last start has no matching end, so its span stays open.
    EXPECT_EQ(std::get<Span>(r->events[2]), (Span{3500ms, std::nullopt}));
    // No progress lines were printed, so the furthest time comes from the events themselves.
    EXPECT_EQ(r->analysed_to, 3500ms);
}

TEST(DetectRun, FailureTextOfAStandIn) {
    TempDir dir;
    const auto ffmpeg = dir / "ffmpeg";
    // Names the input as ffmpeg does, then fails; a second variant prints one 10,000-byte line.
    cw::test::write_script(ffmpeg,
                           "while [ \"$1\" != \"-i\" ]; do shift; done\n"
                           "case \"$2\" in\n"
                           "  *long*) head -c 10000 /dev/zero | tr '\\0' y >&2 ;;\n"
                           "  *) printf '%s: Invalid data found when processing input\\n' \"$2\" >&2 ;;\n"
                           "esac\n"
                           "exit 1\n");
    // The script prints the input exactly as it was passed, folder included; the expected message
    // keeps only the file name.
    const auto video = dir / "v" / "a b.mkv";
    auto r = run_with_timeout(ffmpeg, video, ask(Kind::Black), false, nullptr, 30s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ffmpeg failed: a b.mkv: Invalid data found when processing input");

    auto long_line = run_with_timeout(ffmpeg, dir / "long.mkv", ask(Kind::Black), false, nullptr, 30s);
    ASSERT_FALSE(long_line);
    // Of the 10,000 bytes in the line the first 2000 are kept, the same limit as for the lines in
    // the test above.
    EXPECT_EQ(long_line.error().message(), "ffmpeg failed: " + std::string(2000, 'y'));
}

TEST(DetectRun, LimitTooLongForTheClockIsNoLimit) {
    TempDir dir;
    const auto ffmpeg = dir / "ffmpeg";
    cw::test::write_script(ffmpeg, "sleep 0.2; echo '[silencedetect @ 0x1] silence_start: 1' >&2\n");
    // Adding the largest Duration to the current clock time would overflow, and a wrapped deadline
    // would already lie in the past. The script sleeps 0.2 s before it prints, so such a deadline
    // would stop the run first and the event would be lost.
    auto r = run_with_timeout(ffmpeg, dir / "a.wav", ask(Kind::Silences), false, nullptr, Duration::max());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->stopped_after);
    ASSERT_EQ(r->events.size(), 1u);
    EXPECT_EQ(std::get<Span>(r->events[0]), (Span{1s, std::nullopt}));
}
