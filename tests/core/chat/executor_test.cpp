// ffmpeg action runs through their handle: the real ffmpeg on generated media, stand-in
// ffmpeg scripts for what the real one will not do on demand, and thread starts refused
// at the launcher.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <chrono>
#include <tuple>
#include <thread>

#include "core/chat/estimate.h"
#include "core/chat/executor.h"
#include "core/ffmpeg/segments.h"
#include "support/children.h"
#include "support/gate_catalog.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::chat;
using namespace cw::chat::executor;
using namespace std::chrono_literals;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
using Clock = std::chrono::steady_clock;
using cw::Result;
using FailureKind = retry::Failure::Kind;

namespace {

// Puts the words through the segment checks, because start takes a Validated and not raw text.
// Refused words throw, so a mistake in a test's own words ends that test with the reason before
// any run starts. The catalog is built on the first call and shared by the later ones.
cw::ffmpeg::gate::Validated checked(const std::string& words, const fs::path& video, const std::string& output) {
    static const auto catalog = cw::test::allowed_catalog();
    auto v = cw::ffmpeg::segments::checked(words, video, output, {}, catalog);
    if (!v) throw std::runtime_error(v.error());
    return std::move(*v);
}

using FailureParts = std::optional<std::tuple<FailureKind, std::string, std::vector<std::string>>>;
// Turns a failure into a tuple whose kind, message and lines can be compared in one EXPECT_EQ. An
// absent failure stays absent and so equals only another absent one.
FailureParts parts(const std::optional<retry::Failure>& f) {
    if (!f) return std::nullopt;
    return std::make_tuple(f->kind, f->message, f->lines);
}

// Polls like a card does, every 10 ms; counts the progress values seen.
struct Polled {
    Finished outcome;
    std::size_t progress_seen = 0;
    // Counted from the call of poll_to_end, not from the start of the run.
    Clock::duration took{};
};
// Drives a run to its outcome and calls `each` after every poll that finds it unfinished, which is
// where a test can cancel. A run without an outcome after 60 s throws, so a hang becomes a test
// failure.
Polled poll_to_end(FfmpegRun& run, const std::function<void(FfmpegRun&)>& each = {}) {
    Polled p;
    const auto start = Clock::now();
    std::optional<cw::ffmpeg::progress::Tracked> last;
    while (Clock::now() - start < 60s) {
        const Finished* f = run.poll();
        // Progress is looked at before the outcome is returned, so a value that arrives together
        // with the end still counts. A repeat with the same fraction and done flag is not counted
        // again.
        if (run.progress() && (!last || run.progress()->progress.fraction != last->progress.fraction ||
                               run.progress()->progress.done != last->progress.done)) {
            last = run.progress();
            ++p.progress_seen;
        }
        if (f) {
            // Copied out of the handle, so the outcome can still be read once the run is gone.
            p.outcome = *f;
            p.took = Clock::now() - start;
            return p;
        }
        if (each) each(run);
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the run did not end within 60 s");
}

// A stand-in ffmpeg: `body` runs with $OUT set to the last argument (the staged output).
fs::path stand_in(const fs::path& dir, const std::string& body) {
    const fs::path p = dir / "ffmpeg-stand-in";
    cw::test::write_script(p, "for a; do OUT=$a; done\n" + body);
    return p;
}

// Starts the body on a thread on which no further thread can be started (clone3 is
// unknown, clone with CLONE_THREAD refused), while plain forks still work.
Result<void, cw::IoError> launch_without_threads(std::function<void()> body) {
    // A seccomp filter cannot be taken off again and is inherited by children, so it goes on a
    // throwaway thread and leaves the test's own thread able to start others.
    std::thread([body = std::move(body)] {
        // Jump operands count the instructions to skip when true and when false, so adding or
        // removing one means recounting them. clone3 fails with ENOSYS, which sends the C library
        // back to clone. For clone the flags are loaded next: with CLONE_THREAD set the call gets
        // EAGAIN, and a plain fork skips that return and is allowed. Every other call number
        // reaches the first allow.
        std::vector<sock_filter> f = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
        // The first prctl must come before the second: without no_new_privs the kernel refuses a
        // filter from an unprivileged process.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            return;  // no outcome: the test sees the thread lost and fails
        body();
    }).detach();
    // Tells only that the thread was started. If the filter cannot be installed, that shows later
    // as a run without an outcome.
    return {};
}

}  // namespace

TEST(FfmpegRun, RealEncodeReportsProgressAndPublishesItsOutput) {
    TempDir dir;
    cw::test::Clip clip;
    clip.seconds = 3;
    const fs::path video = cw::test::make_clip(dir.path(), "clip.mp4", clip);
    FfmpegRun run = start("ffmpeg", checked("-c:v libx264 -preset ultrafast -c:a aac", video, "out.mkv"), 3s, false);
    const Polled p = poll_to_end(run);
    EXPECT_TRUE(p.outcome.result.is_done()) << p.outcome.result.text;
    EXPECT_EQ(p.outcome.result.text, "created: out.mkv");
    EXPECT_EQ(p.outcome.kind, "ffmpeg");
    EXPECT_EQ(p.outcome.output, dir / "out.mkv");
    EXPECT_FALSE(p.outcome.failure);
    EXPECT_FALSE(p.outcome.result.detail);
    EXPECT_GE(p.progress_seen, 1u);
    ASSERT_TRUE(run.progress());
    EXPECT_TRUE(run.progress()->progress.done);
    EXPECT_FALSE(run.arguments()) << "no loudness measurement, so no Arguments event";
    // The exact listing also shows that no staged file is left beside the published one.
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "out.mkv"}));
    EXPECT_EQ(run.poll(), run.wait(1s)) << "the outcome stays";

    // A measured loudness changes the command: the handle holds the list really run.
    FfmpegRun loud = start("ffmpeg", checked("-af loudnorm=I=-16 -c:v copy", video, "loud.mp4"), 3s, false);
    const Polled l = poll_to_end(loud);
    EXPECT_TRUE(l.outcome.result.is_done()) << l.outcome.result.text;
    ASSERT_TRUE(loud.arguments());
    bool measured = false;
    // loudnorm takes the figures of a measuring pass as options such as measured_I. The requested
    // words hold none, so finding one proves that the list was rebuilt after the measurement.
    for (const auto& w : *loud.arguments()) measured = measured || w.find("measured_I=") != std::string::npos;
    EXPECT_TRUE(measured);
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "loud.mp4", "out.mkv"}));
    cw::test::expect_no_children();
}

// ffmpeg ends well after a cut that starts past the end of its input, having written a file
// without a stream: that is a failure the repair chain hears of, and the empty file goes.
TEST(FfmpegRun, AnOutputWithNeitherPictureNorSoundIsAFailure) {
    TempDir dir;
    cw::test::Clip clip;
    clip.seconds = 2;
    const fs::path video = cw::test::make_clip(dir.path(), "clip.mp4", clip);
    // The clip lasts 2 s and the cut begins at 60 s, so a stream copy finds no packet to write,
    // although ffmpeg itself reports no error.
    FfmpegRun run = start("ffmpeg", checked("-ss 60 -to 120 -c copy", video, "past.mp4"), 2s, false);
    const Polled p = poll_to_end(run);
    EXPECT_FALSE(p.outcome.result.is_done());
    EXPECT_TRUE(p.outcome.result.text.starts_with("ffmpeg wrote neither picture nor sound")) << p.outcome.result.text;
    EXPECT_FALSE(p.outcome.output);
    ASSERT_TRUE(p.outcome.failure);
    EXPECT_EQ(p.outcome.failure->kind, cw::chat::retry::Failure::Kind::Run);
    EXPECT_EQ(cw::test::entry_names(dir.path()), std::vector<std::string>{"clip.mp4"});
    cw::test::expect_no_children();
}

// Each failure is told twice: as the text of the result, and as the message and error lines for
// the retry chain. The two wordings can differ, so the table holds both.
TEST(FfmpegRun, FailedRunsGiveTheirTextAndWhatTheRetryChainNeeds) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    write_bytes(dir / "taken.mp4", "old");
    const fs::path failing = stand_in(dir.path(), "echo x > \"$OUT\"\necho 'Unknown encoder' >&2\nexit 3\n");
    TempDir tools;
    // Its output swapped for a link to another file of the folder before publishing.
    const fs::path swapping =
        stand_in(tools.path(), "echo x > \"$OUT\"\nrm \"$OUT\"\nln -s \"$(dirname \"$OUT\")/taken.mp4\" \"$OUT\"\n");
    struct Case {
        fs::path ffmpeg;
        std::string output;
        bool replace;
        std::string text;
        retry::Failure failure;
    };
    // The first case is refused because taken.mp4 exists and replace is false. In the second, the
    // line written to standard error comes back in the lines of the failure. In the third, the
    // staged file has become a link by the time ffmpeg ends, so it is not published.
    const Case cases[] = {
        {failing, "taken.mp4", false, "the output file already exists and was not replaced",
         {FailureKind::Run, "the output file already exists", {}}},
        {failing, "out.mp4", false, "ffmpeg exited with code 3 (1 lines of error output kept)",
         {FailureKind::Run, "ffmpeg exited with code 3 (1 lines of error output kept)", {"Unknown encoder"}}},
        {swapping, "out.mp4", false, "the output file was replaced by something else while ffmpeg ran: nothing was published",
         {FailureKind::Run,
          "the output file was replaced by something else while ffmpeg was running and was not published", {}}},
        {dir / "missing-ffmpeg", "out.mp4", false, "could not start ffmpeg: No such file or directory",
         {FailureKind::Run, "could not start ffmpeg: No such file or directory", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FfmpegRun run = start(c.ffmpeg, checked("-c:v libx264", dir / "clip.mp4", c.output), 1s, c.replace);
        const Polled p = poll_to_end(run);
        EXPECT_FALSE(p.outcome.result.is_done());
        EXPECT_EQ(p.outcome.result.text, c.text);
        EXPECT_EQ(parts(p.outcome.failure), parts(c.failure));
        EXPECT_FALSE(p.outcome.output);
        // The same three names after every case mean that neither out.mp4 nor a staged file was
        // left behind.
        EXPECT_EQ(cw::test::entry_names(dir.path()),
                  (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "taken.mp4"}));
    }
    // Holds after the refusal to overwrite as well as after the link that pointed at this very
    // file.
    EXPECT_EQ(read_bytes(dir / "taken.mp4"), "old");

    // Replace agreed: the old output gives way.
    const fs::path writing = stand_in(dir.path(), "echo new > \"$OUT\"\n");
    // Same output name as in the first case, but with replace set, so the run goes through and the
    // new bytes take the place of the old.
    FfmpegRun replacing = start(writing, checked("-c:v libx264", dir / "clip.mp4", "taken.mp4"), 1s, true);
    EXPECT_TRUE(poll_to_end(replacing).outcome.result.is_done());
    EXPECT_EQ(read_bytes(dir / "taken.mp4"), "new\n");
    cw::test::expect_no_children();
}

// Covers both ways a cancel can end: ffmpeg obeys the "q" on its input, or it ignores it and has
// to be killed.
TEST(FfmpegRun, CancelSendsQuitOnceAndRemovesThePartialFile) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // Reports progress, then waits for a line on its input, keeps it, and exits well:
    // a cancelled run stays cancelled.
    const fs::path quitting = stand_in(dir.path(),
                                       "echo x > \"$OUT\"\n"
                                       "printf 'out_time_us=500000\\nprogress=continue\\n'\n"
                                       "read line; printf '%s\\n' \"$line\" > \"$(dirname \"$OUT\")/stdin.txt\"\n"
                                       "exit 0\n");
    FfmpegRun run = start(quitting, checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    // Waits for progress before cancelling, so the script is known to be running and about to read
    // its input. Polls after that cancel again until the run ends, which must do no harm to the
    // outcome.
    const Polled p = poll_to_end(run, [](FfmpegRun& r) {
        if (r.progress()) r.cancel();
    });
    EXPECT_EQ(p.outcome.result.text, "cancelled: ffmpeg was stopped and its partial file removed");
    // A cancelled run does carry a failure, but of its own kind and with neither message nor
    // lines.
    EXPECT_EQ(parts(p.outcome.failure), parts(retry::Failure{FailureKind::Cancelled, {}, {}}));
    EXPECT_EQ(read_bytes(dir / "stdin.txt"), "q\n");
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "stdin.txt"}));

    // One that ignores "q" is killed two seconds after the cancel.
    const fs::path deaf = stand_in(dir.path(), "trap '' INT TERM\necho x > \"$OUT\"\nexec sleep 300\n");
    // Signals ignored by the shell stay ignored across exec, so sleep is deaf to INT and TERM as
    // well, and it reads no input either. That leaves a kill as the way to end it.
    FfmpegRun stubborn = start(deaf, checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    stubborn.cancel();
    const Polled s = poll_to_end(stubborn);
    EXPECT_EQ(s.outcome.result.text, "cancelled: ffmpeg was stopped and its partial file removed");
    EXPECT_GE(s.took, 2s);
    EXPECT_LT(s.took, 60s) << "killed, not left to sleep its 300 s";
    // stdin.txt is left over from the first half of the test; the staged output of this run is
    // gone.
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "stdin.txt"}));
    cw::test::expect_no_children();
}

TEST(FfmpegRun, ThreadsThatCannotStartEndWithAFailureAndNoChild) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // The run thread itself: the handle holds its outcome at once.
    const Launcher refusing = [](std::function<void()>) -> Result<void, cw::IoError> {
        // The body is dropped without being called, so the outcome has to come from start_on
        // itself.
        return cw::err(cw::IoError::from_errno(EAGAIN));
    };
    FfmpegRun none = start_on(refusing, "ffmpeg", checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    // A single poll and no loop: the outcome must be there as soon as start_on returns.
    const Finished* f = none.poll();
    ASSERT_TRUE(f);
    const std::string text = "ffmpeg could not be started: Resource temporarily unavailable";
    EXPECT_EQ(f->result.text, text);
    EXPECT_EQ(f->kind, "ffmpeg");
    EXPECT_EQ(parts(f->failure), parts(retry::Failure{FailureKind::Run, text, {}}));

    // A reader thread, once ffmpeg runs: the child is killed and reaped, the staging removed.
    const fs::path sleeper = stand_in(dir.path(), "echo x > \"$OUT\"\nexec sleep 300\n");
    // The launcher lets the run thread start and still allows forks, so ffmpeg comes up and the
    // failure strikes at the first thread meant to read from it.
    FfmpegRun run =
        start_on(launch_without_threads, sleeper, checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    const Polled p = poll_to_end(run);
    // Says "read" where the refused launcher gave "started", which tells the two stages apart.
    EXPECT_EQ(p.outcome.result.text, "ffmpeg could not be read: Resource temporarily unavailable");
    EXPECT_EQ(p.outcome.failure->kind, FailureKind::Run);
    EXPECT_LT(p.took, 60s) << "killed, not left to sleep its 300 s";
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in"}));
    cw::test::expect_no_children();
}

TEST(FfmpegRun, AThreadEndingWithoutAnOutcomeIsReportedLost) {
    auto& logs = cw::test::fresh_log_capture();
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // Reports a successful start but lets the body be destroyed unrun, so nothing is left that
    // could deliver an outcome.
    const Launcher dropping = [](std::function<void()>) -> Result<void, cw::IoError> { return {}; };
    FfmpegRun run = start_on(dropping, "ffmpeg", checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    const Finished* f = run.poll();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result.text, "the run's thread ended without an answer");
    EXPECT_FALSE(f->failure) << "no repair request follows";
    // Compares pointers: a second poll returns the stored outcome and does not build a new one.
    EXPECT_EQ(run.poll(), f);
    // Two polls, one message. It has to be counted before the second run below, which is lost in
    // the same way.
    EXPECT_EQ(logs.count("chat: the ffmpeg thread ended without an answer"), 1u);

    // Finds the loss through wait instead of poll, then reads it back from outcome().
    FfmpegRun waited = start_on(dropping, "ffmpeg", checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    ASSERT_TRUE(waited.wait(cw::test::kPatience));
    EXPECT_EQ(waited.outcome()->result.text, "the run's thread ended without an answer");
}

TEST(FfmpegRun, DroppingAnUnfinishedRunCancelsAndWaitsAtMostTwoSeconds) {
    auto& logs = cw::test::fresh_log_capture();
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // A body that is kept but never runs: nothing will ever answer.
    std::vector<std::function<void()>> kept;
    // Keeping the body alive is what sets this apart from a lost thread: the handle still has an
    // answer to wait for. `kept` is declared outside the inner block, so the body outlives the
    // handle.
    const Launcher keeping = [&](std::function<void()> body) -> Result<void, cw::IoError> {
        kept.push_back(std::move(body));
        return {};
    };
    std::optional<cw::ffmpeg::run::CancelToken> token;
    auto start_at = Clock::now();
    {
        FfmpegRun run = start_on(keeping, "ffmpeg", checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
        EXPECT_FALSE(run.poll());
        EXPECT_FALSE(run.wait(20ms));
        // Taken while the handle still exists, because the cancel is checked after the handle is
        // gone.
        token = run.cancel_token();
        FfmpegRun moved = std::move(run);  // the moved-from handle waits for nothing
        // The clock starts last in the block, so it times the destructors alone: `moved` goes
        // first, then the emptied `run`.
        start_at = Clock::now();
    }
    const auto took = Clock::now() - start_at;
    EXPECT_TRUE(token->is_cancelled());
    // Nothing ever answers this run: the drop returning at all shows its wait is bounded.
    EXPECT_GE(took, 2s);
    // Exactly one message: a wait in the moved-from handle as well would have logged a second.
    EXPECT_EQ(logs.count("chat: a cancelled ffmpeg run did not end within 2s"), 1u);

    // A real run that ignores "q": the drop still returns within about two seconds.
    const fs::path deaf = stand_in(dir.path(), "trap '' INT TERM\necho x > \"$OUT\"\nexec sleep 300\n");
    std::optional<FfmpegRun> run = start(deaf, checked("-c:v libx264", dir / "clip.mp4", "out.mp4"), 1s, false);
    // Dropped once ffmpeg runs: its staged output is there.
    ASSERT_TRUE(cw::test::wait_until([&] { return cw::test::entry_names(dir.path()).size() > 2; }));
    start_at = Clock::now();
    run.reset();
    EXPECT_LT(Clock::now() - start_at, 60s) << "not left to wait for the child's 300 s";
    // Polled and not checked at once, since the child may be killed and its file removed after the
    // drop has returned.
    EXPECT_TRUE(cw::test::wait_until([&] { return cw::test::entry_names(dir.path()).size() == 2; }));
    EXPECT_EQ(cw::test::entry_names(dir.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in"}));
}

// Ties the run to the estimate through the encoder name: the speed reported under libx265 has to
// be found again when the same words are estimated.
TEST(FfmpegRun, ARecordedSpeedFeedsTheTimeEstimate) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "");
    // Runs just over three seconds at a reported speed of 2.
    const fs::path paced = stand_in(dir.path(),
                                    "printf 'out_time_us=1000000\\nspeed=2.00x\\nprogress=continue\\n'\n"
                                    "sleep 3.2\necho x > \"$OUT\"\nprintf 'progress=end\\n'\n");
    const std::vector<std::string> words = {"-c:v", "libx265"};
    const estimate::InputFacts input{1000000, std::nullopt, 60s};
    // Must come before the run and needs libx265 to have no recorded speed in this process yet; 60
    // s times three is 180 s. The other runs here use libx264 or a copy, which keeps that name
    // free.
    EXPECT_EQ(estimate::of_length(words, input, estimate::EncodeSpeed::Other, 60s).time, 180s) << "nothing observed";
    FfmpegRun run = start(paced, checked("-c:v libx265", dir / "clip.mp4", "out.mp4"), 60s, false);
    EXPECT_TRUE(poll_to_end(run).outcome.result.is_done());
    // The reported speed of 2 now replaces the default factor: 60 s / 2 = 30 s.
    EXPECT_EQ(estimate::of_length(words, input, estimate::EncodeSpeed::Other, 60s).time, 30s);
}
