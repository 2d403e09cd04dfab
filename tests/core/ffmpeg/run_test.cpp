// The run loop with the real ffmpeg on generated media, and with stand-in ffmpeg scripts
// for what the real one will not do on demand (ignore "q", fail loudly, die by a signal).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/ffmpeg/leftovers.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/run.h"
#include "core/ffmpeg/segments.h"
#include "core/paths.h"
#include "support/children.h"
#include "support/env_var.h"
#include "support/hand_clock.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::ffmpeg;
using namespace cw::ffmpeg::run;
using namespace std::chrono_literals;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gathers the reports a run hands on, in order. The function from fn() holds a pointer to this
// object, so the Seen has to stay where it is and outlive the run that calls it.
struct Seen {
    std::vector<progress::Tracked> reports;
    ProgressFn fn() {
        return [this](const progress::Tracked& t) { reports.push_back(t); };
    }
    std::size_t done_count() const {
        std::size_t n = 0;
        // done is a bool and adds 0 or 1, so the sum is the number of end reports; more than one
        // means the end was handed on twice.
        for (const auto& r : reports) n += r.progress.done;
        return n;
    }
};

// Given to runs of commands made by built_job, where the launch callback must stay silent. FAIL()
// returns from this lambda alone: a call marks the test as failed but does not stop the run.
const LaunchFn kNoLaunch = [](const std::vector<std::string>&) { FAIL() << "a built command is never rewritten"; };

// Makes a job from ready argument words, with no expected length and with folder_output and
// replace off; a test switches on what it needs afterwards. Without an expected length the job
// carries nothing to measure progress against, so tests of the fraction set it themselves.
Job built_job(const fs::path& ffmpeg, const fs::path& video, std::vector<std::string> words, const fs::path& out) {
    return Job{Command{Built{video, std::move(words)}}, ffmpeg, out, std::nullopt, false, false};
}

cw::test::Clip clip_of(double seconds, bool audio = true) {
    cw::test::Clip c;
    c.seconds = seconds;
    c.audio = audio;
    return c;
}

// A stand-in ffmpeg: `body` runs with $OUT set to the last argument (the staged output).
fs::path stand_in(const fs::path& dir, const std::string& body) {
    // The name is fixed, so a second call in the same folder overwrites the first script. The file
    // also turns up in the folder listings that tests compare.
    const fs::path p = dir / "ffmpeg-stand-in";
    // "for a" walks the script's arguments without shifting them, so $OUT ends as the last one and
    // the body can still print all of them through "$@".
    cw::test::write_script(p, "for a; do OUT=$a; done\n" + body);
    return p;
}

}  // namespace

TEST(RunLoop, RealEncodeIsPublishedWithNoStagingLeft) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(2));
    Seen seen;
    Job job = built_job("ffmpeg", clip, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}, dir / "out.mkv");
    // The generated clip lasts 2 s; this length is what turns a reached time into a fraction.
    job.expected = 2s;
    auto r = run_with_launch_within(job, CancelToken{}, seen.fn(), kNoLaunch);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir / "out.mkv");
    // The listing is compared as a whole, so a partial file left beside the output fails here just
    // as a missing output does.
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "out.mkv"}));
    auto meta = probe::probe_with_cancel("ffprobe", *r, [] { return false; });
    // Two layers are checked before use: that the probe gave a result, and that the result holds
    // metadata.
    ASSERT_TRUE(meta && *meta);
    EXPECT_NEAR((*meta)->duration.as_seconds(), 2.0, 0.1);
    ASSERT_FALSE(seen.reports.empty());
    EXPECT_EQ(seen.done_count(), 1u);
    EXPECT_TRUE(seen.reports.back().progress.done);
    // The fraction may be absent, which counts as 0 here; what matters is that no report goes
    // beyond the whole.
    for (const auto& t : seen.reports) EXPECT_LE(t.progress.fraction.value_or(0), 1.0);
    cw::test::expect_no_children();
}

TEST(RunLoop, RealPictureSeriesIsPublishedFromItsWorkFolder) {
    TempDir dir;
    // The clip is short but must still hold at least three frames, because three numbered pictures
    // are expected below. It has no sound.
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(0.2, false));
    Job job = built_job("ffmpeg", clip, {"-frames:v", "3"}, dir / "frame_%02d.png");
    // With this set, ffmpeg writes into a work folder of its own and the pictures are moved beside
    // the clip after the run. The exact listing below also shows that the folder is gone.
    job.folder_output = true;
    Seen seen;
    auto r = run_with_launch_within(job, CancelToken{}, seen.fn(), kNoLaunch);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(cw::test::entry_names(dir.path()),
              (std::vector<std::string>{"clip.mp4", "frame_01.png", "frame_02.png", "frame_03.png"}));
}

// A partial output that cannot be removed after a failed run (here a folder a stand-in made
// in its place) stays beside the user's files: the log says where, the name escaped, and the
// record of the data folder holds it for the next start.
TEST(RunLoop, APartialOutputThatCannotBeRemovedIsLoggedAndNoted) {
    TempDir dir;
    // The data folder is found through this variable, so it is set before the run; the record of
    // leftovers then lands inside the temporary folder and not in the user's own data.
    cw::test::EnvVar data_home("XDG_DATA_HOME", (dir / "data-home").string());
    // The staged file is swapped for a folder with a file in it. Unlinking a folder fails with "Is
    // a directory", and exit code 1 makes the loop try the removal. The name holds a line feed, so
    // the quotes around $OUT matter.
    const fs::path ffmpeg = stand_in(dir.path(), "rm -f \"$OUT\"\nmkdir \"$OUT\"\necho x > \"$OUT/x\"\nexit 1\n");
    write_bytes(dir / "clip.mp4", "");
    auto& logs = cw::test::fresh_log_capture();
    Seen seen;
    // The output name contains a line feed, which carries over into the staged name. It lets the
    // test tell the escaped form in the log from the raw form in the record.
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out\nnext.mp4"), CancelToken{},
                                    seen.fn(), kNoLaunch);
    ASSERT_FALSE(r);
    std::vector<std::string> left;
    for (const auto& name : cw::test::entry_names(dir.path()))
        if (name.find(".part-") != std::string::npos) left.push_back(name);
    // left[0] is used below, so exactly one leftover has to exist before going on.
    ASSERT_EQ(left.size(), 1u);
    if (cw::test::log_capture_installed()) {
        std::string escaped = (dir / left[0]).string();
        // In the log the line feed must be the two characters backslash and n, so that one message
        // stays on one line.
        escaped.replace(escaped.find('\n'), 1, "\\n");
        EXPECT_TRUE(logs.has(cw::log::Level::Warn, "clipwright_core::ffmpeg::run",
                             "ffmpeg run: the partial output " + escaped + " could not be removed: Is a directory"))
            << (logs.records().empty() ? std::string() : logs.records().back().message);
    }
    const auto data = cw::paths::data_dir();
    ASSERT_TRUE(data);
    // The record holds the raw path closed by a zero byte. A path can contain a line feed but not
    // a zero byte, so the end of an entry stays unambiguous.
    EXPECT_EQ(read_bytes(*data / cw::ffmpeg::leftovers::kFileName), (dir / left[0]).native() + '\0');
}

TEST(RunLoop, ExistingOutputIsRefusedBeforeFfmpegStarts) {
    TempDir dir;
    // The file "ran" is the witness: the staged output lies beside the final one, so its dirname
    // is the test folder. If "ran" is missing after the refusal, the script was not started.
    const fs::path ffmpeg = stand_in(dir.path(), "echo ran > \"$(dirname \"$OUT\")/ran\"\necho new > \"$OUT\"\n");
    write_bytes(dir / "clip.mp4", "");
    write_bytes(dir / "out.mp4", "old");
    Seen seen;
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), CancelToken{}, seen.fn(),
                                    kNoLaunch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the output file already exists");
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_EQ(read_bytes(dir / "out.mp4"), "old");

    Job replacing = built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4");
    replacing.replace = true;
    ASSERT_TRUE(run_with_launch_within(replacing, CancelToken{}, seen.fn(), kNoLaunch));
    EXPECT_EQ(read_bytes(dir / "out.mp4"), "new\n");
    EXPECT_EQ(cw::test::entry_names(dir.path()),
              (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "out.mp4", "ran"}));
}

TEST(RunLoop, CancellingAnEndlessRealRunEndsWithinTwoSeconds) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(0.2));
    // Const, yet it can be cancelled: cancel() does not need a changeable token.
    const CancelToken cancel;
    Seen seen;
    std::optional<Clock::time_point> cancelled_at;
    // Cancels from inside the first report, when ffmpeg is known to be running. Later reports
    // leave cancelled_at alone, so the time measured below starts at the first request.
    ProgressFn on_progress = [&](const progress::Tracked& t) {
        seen.reports.push_back(t);
        if (!cancelled_at) {
            cancelled_at = Clock::now();
            cancel.cancel();
        }
    };
    // The test picture source has no end, so this run stops only when it is made to. The clip is
    // input 0 and the source is input 1, which is why the map names 1:v.
    Job job = built_job("ffmpeg", clip,
                        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-map", "1:v", "-c:v", "libx264",
                         "-preset", "ultrafast"},
                        dir / "endless.mp4");
    auto r = run_with_launch_within(job, cancel, on_progress, kNoLaunch);
    const auto ended = Clock::now();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::Cancelled);
    // Without a report the run would have ended for some other reason, and the time below could
    // not be read.
    ASSERT_TRUE(cancelled_at);
    EXPECT_LT(ended - *cancelled_at, 4s);  // "q" or, at the latest, the kill two seconds later
    EXPECT_EQ(cw::test::entry_names(dir.path()), std::vector<std::string>{"clip.mp4"});
    cw::test::expect_no_children();
}

// How the script resists: ignored signals stay ignored across exec, so the sleep shrugs off INT
// and TERM as well and only KILL ends it. A background command in a non-interactive shell reads
// from /dev/null, so the input is first copied to descriptor 3 for cat. The staged file lies in
// the work folder, hence two dirname steps to reach the test folder. The final exec makes the
// sleep the very process that gets killed.
TEST(RunLoop, FfmpegIgnoringQuitIsKilledAfterTwoSeconds) {
    TempDir dir;
    // Keeps what arrives on its input, named stdin.bin once the reader ends (it outlives the
    // kill and ends when the loop closes the pipe), writes its staged output, then ignores
    // everything.
    const fs::path ffmpeg = stand_in(dir.path(),
                                     "trap '' INT TERM\n"
                                     "exec 3<&0\n"
                                     "d=\"$(dirname \"$(dirname \"$OUT\")\")\"\n"
                                     "{ cat <&3 > \"$d/stdin.part\"; mv \"$d/stdin.part\" \"$d/stdin.bin\"; } &\n"
                                     "echo x > \"$OUT\"\n"
                                     "exec sleep 300\n");
    write_bytes(dir / "clip.mp4", "");
    Job job = built_job(ffmpeg, dir / "clip.mp4", {}, dir / "frame_%03d.png");
    job.folder_output = true;
    // The grace is counted on the test's clock, which moves only where the test moves it.
    cw::test::HandClock clock;
    // Set before the run starts, because from then on the loop reads the time from this clock.
    job.stop_clock = &clock;
    const CancelToken cancel;
    // Cancelled before the start, so the request to quit does not depend on any progress being
    // reported.
    cancel.cancel();
    Seen seen;
    // Filled by the thread and read here only after the join, which is what makes the unguarded
    // access sound. The optional is there because the result exists only once the run has
    // returned.
    std::optional<cw::Result<fs::path, RunError>> r;
    // The run blocks until ffmpeg is gone, so it needs its own thread while the test moves the
    // clock.
    std::thread running([&] {
        r.emplace(run_with_launch_within(job, cancel, seen.fn(), kNoLaunch));
        // Marks the run as over; has_ended() below depends on it, and it comes after the result
        // has been stored.
        clock.end();
    });
    // Ends and joins the run on whichever way the test is left. A failed ASSERT returns early, and
    // destroying a thread that is still joinable would terminate the whole test program. It is
    // declared after the clock and the thread, so it is destroyed first, while both still exist.
    struct Joined {
        cw::test::HandClock& clock;
        std::thread& running;
        ~Joined() {
            // On the normal path the test has joined already, and nothing is left to do.
            if (!running.joinable()) return;
            (void)clock.move_and_look(std::chrono::hours(1));  // whatever failed, the run ends
            running.join();
        }
    } joined{clock, running};

    ASSERT_TRUE(clock.wait_read()) << "never asked to quit";  // the grace counted from now
    // One nanosecond short of the grace, the run must still be waiting.
    ASSERT_TRUE(clock.move_and_look(kStopGrace - 1ns)) << "the moved time was not looked at";
    EXPECT_FALSE(clock.has_ended()) << "killed before the grace had passed";
    (void)clock.move_and_look(1ns);
    // The two moves add up to exactly kStopGrace, so the limit itself already counts as passed.
    ASSERT_TRUE(clock.has_ended()) << "still waiting once the grace had passed";
    running.join();
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message(), "ffmpeg was cancelled");
    // stdin.bin appears once the reader has seen the pipe's end: all the run ever wrote.
    ASSERT_TRUE(cw::test::wait_until([&] { return fs::exists(dir / "stdin.bin"); }));
    // The file gets its final name by mv after cat has finished, so once it exists its content is
    // complete. A repeated request would show as a second "q".
    EXPECT_EQ(read_bytes(dir / "stdin.bin"), "q\n") << "asked to quit exactly once";
    // The work folder with its staged file is gone, although ffmpeg had no chance to tidy up after
    // itself.
    EXPECT_EQ(cw::test::entry_names(dir.path()),
              (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "stdin.bin"}));
    cw::test::expect_no_children();  // killed, not left to sleep its 300 s
}

TEST(RunLoop, QuittingFfmpegIsCancelledEvenWhenItExitsWell) {
    TempDir dir;
    // It notes the word it read as its last act before its clean exit.
    const fs::path ffmpeg = stand_in(
        dir.path(), "echo x > \"$OUT\"\nread q\necho \"$q\" > \"$(dirname \"$OUT\")/quit\"\nexit 0\n");
    write_bytes(dir / "clip.mp4", "");
    const CancelToken cancel;
    cancel.cancel();
    Seen seen;
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), cancel, seen.fn(),
                                    kNoLaunch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::Cancelled);
    EXPECT_EQ(read_bytes(dir / "quit"), "q\n") << "it quit on \"q\", not on the kill at 2 s";
    // No end report either: a cancelled run must not look finished to whoever shows the progress.
    EXPECT_TRUE(seen.reports.empty());
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "quit"}));
}

TEST(RunLoop, FailuresKeepTheLastFiveHundredErrorLines) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // One script, the exit code expected for it (-1 stands for death by a signal) and the number
    // of error lines kept.
    struct Case {
        const char* body;
        int code;
        std::size_t lines;
    };
    // The first writes 700 lines, of which 500 are kept. The second kills itself, so there is no
    // exit code to give. The third ends without a line feed, and its unfinished last line still
    // counts as one.
    const Case cases[] = {
        {"echo x > \"$OUT\"\ni=0; while [ $i -lt 700 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 1\n", 1, 500},
        {"echo x > \"$OUT\"\necho dying >&2\nkill -9 $$\n", -1, 1},
        {"printf 'no line feed' >&2\nexit 3\n", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const fs::path ffmpeg = stand_in(dir.path(), c.body);
        Seen seen;
        auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), CancelToken{},
                                        seen.fn(), kNoLaunch);
        ASSERT_FALSE(r);
        ASSERT_EQ(r.error().kind, RunError::Kind::Exited);
        EXPECT_EQ(r.error().code, c.code);
        ASSERT_EQ(r.error().lines.size(), c.lines);
        // Whatever way the run failed, no staged file remains. The third script did not even
        // create one, which must not matter.
        EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in"}));
    }
    const fs::path ffmpeg = stand_in(dir.path(), cases[0].body);
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), CancelToken{},
                                    [](const progress::Tracked&) {}, kNoLaunch);
    EXPECT_EQ(r.error().message(), "ffmpeg exited with code 1 (500 lines of error output kept)");
    EXPECT_EQ(r.error().lines.front(), "line 200");
    EXPECT_EQ(r.error().lines.back(), "line 699");
}

TEST(RunLoop, TheEndReportIsHandedOnOnce) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // Once with ffmpeg's own closing line and once without it. In the second case the loop has to
    // supply the end report itself; in the first it must not add another.
    for (bool with_end : {true, false}) {
        SCOPED_TRACE(with_end);
        const fs::path ffmpeg = stand_in(dir.path(), std::string("echo x > \"$OUT\"\necho out_time_us=500000\n") +
                                                         (with_end ? "echo progress=end\n" : ""));
        Job job = built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4");
        // 500000 microseconds out of 1 s give the fraction 0.5 checked below.
        job.expected = 1s;
        // The first pass has published this file, and without replace an existing output would be
        // refused.
        fs::remove(dir / "out.mp4");
        Seen seen;
        ASSERT_TRUE(run_with_launch_within(job, CancelToken{}, seen.fn(), kNoLaunch));
        ASSERT_EQ(seen.reports.size(), 2u);
        EXPECT_EQ(seen.reports[0].progress.fraction, 0.5);
        EXPECT_EQ(seen.reports[0].progress.reached, 500ms);
        EXPECT_TRUE(seen.reports[1].progress.done);
        EXPECT_EQ(seen.reports[1].progress.fraction, 1.0);
        // The end report carries no reached time; its fraction is 1 because the run is done, not
        // because a time was measured.
        EXPECT_FALSE(seen.reports[1].progress.reached);
    }
}

// Speeds are looked up by encoder name in a store that outlives a single run, so each case uses a
// name of its own and cannot see another's value.
TEST(RunLoop, SpeedIsRecordedForLongRunsOfANamedEncoder) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    struct Case {
        std::vector<std::string> words;
        const char* body;
        const char* key;
        std::optional<double> recorded;
    };
    // The first run passes 3 s and reports two speeds, and the later 2.5 is the one recorded. The
    // second ends at once and is too short. In the third a later "-c:v copy" overrides the named
    // encoder, so nothing was encoded by it. The fourth is long enough but fails.
    const Case cases[] = {
        {{"-c:v", "enc-long"}, "echo speed=1.5x\necho speed=2.5x\nsleep 3.2\necho x > \"$OUT\"\n", "enc-long", 2.5},
        {{"-c:v", "enc-short"}, "echo speed=2.5x\necho x > \"$OUT\"\n", "enc-short", std::nullopt},
        {{"-c:v", "enc-x", "-c:v", "copy"}, "echo speed=2.5x\nsleep 3.2\necho x > \"$OUT\"\n", "enc-x", std::nullopt},
        {{"-vcodec", "enc-failed"}, "echo speed=2.5x\nsleep 3.2\nexit 1\n", "enc-failed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A file published by an earlier case would make the next run be refused before its script
        // starts.
        fs::remove(dir / "out.mp4");
        const fs::path ffmpeg = stand_in(dir.path(), c.body);
        (void)run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", c.words, dir / "out.mp4"), CancelToken{},
                                     [](const progress::Tracked&) {}, kNoLaunch);
        EXPECT_EQ(progress::observed_speed(c.key), c.recorded);
    }
}

TEST(RunLoop, ArgumentsWorkingFolderAndStartFailure) {
    TempDir dir;
    // A name with a leading dash would be read as an option if it reached ffmpeg as given.
    write_bytes(dir / "-x.mp4", "");
    fs::create_directory(dir / "sub");
    // The output file becomes a record of the launch: first the working folder, then each argument
    // on a line of its own.
    const fs::path ffmpeg = stand_in(dir.path(), "pwd > \"$OUT\"\nprintf '%s\\n' \"$@\" >> \"$OUT\"\n");
    {
        // The video and the output below are relative, so the current folder decides what they
        // mean.
        cw::test::CurrentDir here(dir.path());
        auto r = run_with_launch_within(built_job(ffmpeg, "-x.mp4", {"-c", "copy"}, "sub/out.txt"), CancelToken{},
                                        [](const progress::Tracked&) {}, kNoLaunch);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, dir / "sub/out.txt");
    }
    // The script saw the staged name, not the final one. The number is 0 because no partial name
    // was taken.
    const std::string staged = part_candidate(dir / "sub/out.txt", 0).string();
    // The input arrives as a full path, so its dash does no harm. The job's own words come after
    // the input, and the staged output is last.
    EXPECT_EQ(read_bytes(dir / "sub/out.txt"),
              dir.path().string() + "\n-hide_banner\n-n\n-progress\npipe:1\n-nostats\n-i\n" + (dir / "-x.mp4").string() +
                  "\n-c\ncopy\n" + staged + "\n");

    // A program that does not exist fails at the start itself. The error then carries the system's
    // reason and no exit code.
    auto missing = run_with_launch_within(built_job(dir / "no-ffmpeg", dir / "-x.mp4", {}, dir / "out.mp4"),
                                          CancelToken{}, [](const progress::Tracked&) {}, kNoLaunch);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "could not start ffmpeg: No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    // The ".." is kept: if /a is a link, /a/../b and /b are different files, so dropping it by
    // text alone could change the target.
    EXPECT_EQ(absolute("/a/../b"), fs::path("/a/../b"));
}

namespace {

// Loaded from the installed ffmpeg on the first call and shared by the later ones. Tests that use
// it need ffmpeg at this path.
const cw::ffmpeg::Catalog& installed() {
    static const cw::ffmpeg::Catalog c = cw::ffmpeg::catalog::load("/usr/bin/ffmpeg", std::nullopt);
    return c;
}

// Puts a typed command through the same check the program uses. ASSERT cannot be used in a
// function that returns a value, so a refused command throws and gtest reports the test as failed.
gate::Validated checked_command(const std::string& text, const fs::path& video, const std::string& output,
                                const std::vector<probe::Duration>& seeks = {}) {
    auto v = segments::checked(text, video, output, seeks, installed());
    if (!v) throw std::runtime_error(v.error());
    return std::move(*v);
}

}  // namespace

TEST(RunChecked, JobFromAValidatedCommand) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(0.2));
    const auto cut = checked_command("-ss 10 -i clip.mp4 -t 30 -c:v libx264", clip, "out.mp4");
    Job job = Job::from_validated("ffmpeg", cut, 100s, true);
    // Seeking to 10 leaves 90 s of the 100, and "-t 30" caps that at 30.
    EXPECT_EQ(job.expected, 30s);
    EXPECT_EQ(job.output, dir / "out.mp4");
    EXPECT_FALSE(job.folder_output);
    EXPECT_TRUE(job.replace);
    EXPECT_EQ(Job::from_validated("ffmpeg", cut, 25s, false).expected, 15s) << "the seek is taken off the length";
    // 5 s less a seek of 10 s would be negative, so the expected length stops at 0.
    EXPECT_EQ(Job::from_validated("ffmpeg", cut, 5s, false).expected, 0s);
    // With the video's length unknown, "-t" alone gives the expected length.
    EXPECT_EQ(Job::from_validated("ffmpeg", cut, std::nullopt, false).expected, 30s);
    EXPECT_EQ(job.command.folder(), dir.path());

    const auto series = checked_command("-frames:v 3", clip, "frame_%03d.png");
    Job pictures = Job::from_validated("ffmpeg", series, std::nullopt, false);
    // The numbered pattern in the output name is enough to choose the work folder; nobody sets the
    // flag here.
    EXPECT_TRUE(pictures.folder_output);
    const auto shown = launch_argv(series);
    // In a series the staged part is the folder and the pattern keeps its name inside it. For a
    // single file the name itself changes, as the next check shows.
    EXPECT_EQ(shown.back(), (work_candidate(dir / "frame_%03d.png", 0) / "frame_%03d.png").string());
    EXPECT_EQ(launch_argv(cut).back(), part_candidate(dir / "out.mp4", 0).string());
    // The first five words are the fixed ones that come before any input.
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5), leading_words());
}

TEST(RunChecked, GatedEncodeLaunchesItsArgumentsUnchanged) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(1));
    Job job = Job::from_validated("ffmpeg", checked_command("-c:v libx264 -preset ultrafast -c:a aac", clip, "out.mkv"),
                                  1s, false);
    Seen seen;
    auto r = run_with_launch_within(job, CancelToken{}, seen.fn(), kNoLaunch);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dir / "out.mkv");
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "out.mkv"}));
    EXPECT_EQ(seen.done_count(), 1u);

    // The words ffmpeg gets are exactly run::arguments with the staged output.
    Job shown = Job::from_validated(stand_in(dir.path(), "printf '%s\\n' \"$@\" > \"$OUT\"\n"),
                                    checked_command("-c:v libx264 -crf 23", clip, "args.mkv"), 1s, false);
    ASSERT_TRUE(run_with_launch_within(shown, CancelToken{}, seen.fn(), kNoLaunch));
    std::string expected;
    for (const auto& w : arguments(shown.command, part_candidate(dir / "args.mkv", 0))) expected += w + "\n";
    EXPECT_EQ(read_bytes(dir / "args.mkv"), expected);
}

// The typed filter asks for loudness in one pass. The run measures first and then launches a
// rewritten command, so the launch callback is used here, unlike in the runs above.
TEST(RunChecked, OnePassLoudnessIsMeasuredAndTheLaunchReported) {
    TempDir dir;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(2));
    Job job = Job::from_validated("ffmpeg", checked_command("-af loudnorm=I=-16 -c:v copy", clip, "loud.mp4"),
                                  2s, false);
    std::vector<std::vector<std::string>> launched;
    auto r = run_with_launch_within(job, CancelToken{}, [](const progress::Tracked&) {},
                                    [&](const std::vector<std::string>& argv) { launched.push_back(argv); });
    ASSERT_TRUE(r) << r.error().message();
    // The measuring pass is not reported; only the encode that writes the output is.
    ASSERT_EQ(launched.size(), 1u);
    bool measured = false;
    // A filter word with "measured_I=" was not in the typed command, so it can only come from the
    // measuring pass.
    for (const auto& w : launched[0]) measured = measured || w.find("measured_I=") != std::string::npos;
    EXPECT_TRUE(measured);
    EXPECT_EQ(launched[0].back(), part_candidate(dir / "loud.mp4", 0).string());
}

TEST(RunLoop, EndlessOutputLinesAreCut) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // Three million bytes without a line feed go to each stream. Both have to be drained: a full
    // pipe would block the script, and it would not get to its last line.
    const fs::path ffmpeg = stand_in(dir.path(),
                                     "head -c 3000000 /dev/zero | tr '\\0' a\n"
                                     "head -c 3000000 /dev/zero | tr '\\0' b >&2\n"
                                     "echo >&2\necho last >&2\nexit 1\n");
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), CancelToken{},
                                    [](const progress::Tracked&) {}, kNoLaunch);
    ASSERT_FALSE(r);
    // The long line counts once. It keeps its first 16 * 1024 = 16384 bytes and the rest is
    // dropped, not split into further lines.
    ASSERT_EQ(r.error().lines.size(), 2u);
    EXPECT_EQ(r.error().lines[0], std::string(16 * 1024, 'b'));
    EXPECT_EQ(r.error().lines[1], "last");
}

// The output is absent when the run starts, so the first check passes; the script then creates it
// itself. This tests the second check, made at publishing. Were the staged name already there,
// exit code 9 would give a different error.
TEST(RunLoop, AnOutputAppearingDuringTheRunIsLeftUntouched) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // The staged name must not exist yet when ffmpeg starts: it runs with -n.
    const fs::path ffmpeg = stand_in(dir.path(),
                                     "[ -e \"$OUT\" ] && exit 9\n"
                                     "echo new > \"$OUT\"\n"
                                     "echo theirs > \"$(dirname \"$OUT\")/out.mp4\"\n");
    auto r = run_with_launch_within(built_job(ffmpeg, dir / "clip.mp4", {}, dir / "out.mp4"), CancelToken{},
                                    [](const progress::Tracked&) {}, kNoLaunch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the output file appeared while ffmpeg was running and was left untouched");
    EXPECT_EQ(read_bytes(dir / "out.mp4"), "theirs\n");
    EXPECT_EQ(cw::test::entry_names(dir.path()),
              (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "out.mp4"}));
}

TEST(RunLoop, AStagingSwappedForALinkDuringARealRunIsNotPublished) {
    TempDir dir, elsewhere;
    const fs::path clip = cw::test::make_clip(dir.path(), "clip.mp4", clip_of(2));
    // Lies outside the output folder, so any change to it would mean that the link had been
    // followed.
    const fs::path secret = elsewhere / "secret.txt";
    write_bytes(secret, "secret");
    bool swapped = false;
    // Progress reaches the loop while ffmpeg writes (at the latest its closing report, still
    // before publishing): the partial file is swapped for a link there.
    auto swap = [&](const progress::Tracked&) {
        // One swap is enough; later reports must leave the link alone.
        if (swapped) return;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".part-") == std::string::npos) continue;
            fs::remove(e.path());
            fs::create_symlink(secret, e.path());
            swapped = true;
        }
    };
    Job job = built_job("ffmpeg", clip, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}, dir / "out.mkv");
    auto r = run_with_launch_within(job, CancelToken{}, swap, kNoLaunch);
    // If no partial file had been found, the checks below would say nothing about a swap.
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::OutputReplaced);
    EXPECT_EQ(r.error().message(),
              "the output file was replaced by something else while ffmpeg was running and was not published");
    EXPECT_EQ(read_bytes(secret), "secret");
    // The link was removed as well, and no out.mkv points to the outside file.
    EXPECT_EQ(cw::test::entry_names(dir.path()), std::vector<std::string>{"clip.mp4"});
    cw::test::expect_no_children();
}
