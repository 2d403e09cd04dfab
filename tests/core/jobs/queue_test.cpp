// The job queue's bookkeeping, and the queue driving real ffmpeg runs on their own
// threads the way the chat view does: one at a time, also across cancellations.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <chrono>
#include <thread>

#include "core/channel.h"
#include "core/ffmpeg/run.h"
#include "core/jobs/queue.h"
#include "core/thread.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::jobs::queue;
using namespace std::chrono_literals;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

// Target the queue's messages are looked up under; has() compares it along with level and text.
constexpr const char* kTarget = "clipwright_core::jobs::queue";

// An empty label is replaced by "job <id>", so tests can recognise a finished job by its label.
// The paths need not exist: the queue is only told about work here and runs none itself.
Job waiting(std::uint64_t id, std::vector<fs::path> inputs, std::optional<fs::path> output, std::string label = "") {
    return Job{Waiting{}, "/v/clip.mp4", label.empty() ? "job " + std::to_string(id) : label, std::move(inputs),
               std::move(output), id};
}

// Gives null when the job ended in another way. The pointer leads into the Finished element, so it
// must not be kept across a change to the queue's finished list.
template <class T>
const T* end_as(const Finished& f) {
    return std::get_if<T>(&f.end);
}

}  // namespace

TEST(Queue, StartsOneJobAtATimeInArrivalOrder) {
    Queue q;
    EXPECT_EQ(q.take_to_start(), std::nullopt);
    q.jobs.push_back(waiting(1, {}, "/v/a.mp4"));
    q.jobs.push_back(waiting(2, {}, "/v/b.mp4"));
    auto& log = cw::test::fresh_log_capture();
    // Two jobs are queued and one starts, so the message counts 1 waiting. The started job stays
    // in q.jobs, which is why the size is still 2 further down.
    EXPECT_EQ(q.take_to_start(), 1u);
    EXPECT_TRUE(log.has(cw::log::Level::Info, kTarget, "jobs: job 1 started, 1 waiting"));
    EXPECT_EQ(q.take_to_start(), std::nullopt) << "a job runs";
    ASSERT_NE(q.running(), nullptr);
    EXPECT_EQ(q.running()->id, 1u);

    // adopt() registers work that was started outside the queue. While a job runs it refuses and
    // adds nothing.
    EXPECT_FALSE(q.adopt(9, "/v", "outside", std::nullopt, {}));
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kTarget, "jobs: a work started while another runs: refused"));
    EXPECT_EQ(q.jobs.size(), 2u);

    q.ended(2, fs::path("/v/b.mp4"));  // not the running job: ignored
    EXPECT_TRUE(q.finished.empty());
    // ended() takes either the path that was made or an error; the first becomes Done, the second
    // Failed.
    q.ended(1, fs::path("/v/a.mp4"));
    ASSERT_EQ(q.finished.size(), 1u);
    EXPECT_EQ(end_as<Done>(q.finished[0])->path, "/v/a.mp4");
    EXPECT_EQ(q.finished[0].label, "job 1");
    EXPECT_EQ(q.take_to_start(), 2u);
    // A failure is recorded twice: in finished for the user, and in never_made with the output's
    // path, so that jobs reading /v/b.mp4 can be held back with a reason.
    q.ended(2, cw::err(std::string("boom")));
    EXPECT_EQ(end_as<Failed>(q.finished[1])->text, "boom");
    ASSERT_EQ(q.never_made.size(), 1u);
    EXPECT_EQ(q.never_made[0].reason, "the job that made it failed: boom");

    // With the slot free the outside work becomes the running job at once, without passing through
    // take_to_start().
    EXPECT_TRUE(q.adopt(3, "/v", "outside", std::nullopt, {}));
    EXPECT_EQ(q.running()->label, "outside");
}

TEST(Queue, SkipsAWholeChainBehindAFailedJob) {
    TempDir dir;
    const fs::path cut = dir / "cut.mp4", small = dir / "small.mp4", other = dir / "other.mp4";
    // Both rounds fail job 1; they differ only in whether cut.mp4 exists on disk when the next job
    // is chosen.
    for (bool made_meanwhile : {false, true}) {
        SCOPED_TRACE(made_meanwhile);
        Queue q;
        q.jobs.push_back(waiting(1, {"/v/clip.mp4"}, cut));
        q.jobs.push_back(waiting(2, {cut}, small));
        q.jobs.push_back(waiting(3, {small}, dir / "tiny.mp4"));
        ASSERT_EQ(q.take_to_start(), 1u);
        q.ended(1, cw::err(std::string("E")));
        if (made_meanwhile) write_bytes(cut, "somebody made it");
        // Job 2 reads cut.mp4, which is listed as never made. If the file is there after all, job
        // 2 starts. If not, it is skipped and its own output joins the list, which in turn skips
        // job 3 within the same call.
        auto started = q.take_to_start();
        if (made_meanwhile) {
            EXPECT_EQ(started, 2u);
            fs::remove(cut);
            continue;
        }
        EXPECT_EQ(started, std::nullopt);
        ASSERT_EQ(q.finished.size(), 3u);
        EXPECT_EQ(end_as<Skipped>(q.finished[1])->text,
                  "small.mp4 was not run: its input cut.mp4 was never created (the job that made it failed: E).");
        // Reasons nest: the text for job 3 carries the reason of job 2, which carries the error of
        // job 1.
        EXPECT_EQ(end_as<Skipped>(q.finished[2])->text,
                  "tiny.mp4 was not run: its input small.mp4 was never created (the job that made it was not run: "
                  "the job that made it failed: E).");
        EXPECT_TRUE(q.jobs.empty());
        // One record for each output that didn't come about: cut.mp4, small.mp4 and tiny.mp4.
        EXPECT_EQ(q.never_made.size(), 3u);

        // An independent job behind a chain still starts in the same call; a later success
        // that makes cut.mp4 lifts the block.
        q.jobs.push_back(waiting(4, {cut}, std::nullopt));
        q.jobs.push_back(waiting(5, {other}, std::nullopt));
        // Job 4 is skipped because of cut.mp4 and, having no output, adds no record. Job 5 starts
        // although other.mp4 doesn't exist either: a missing input blocks only if a job was known
        // to have failed to make it.
        EXPECT_EQ(q.take_to_start(), 5u);
        // The path with "." in it is matched to cut.mp4, so that record is lifted and 3 becomes 2.
        q.ended(5, fs::path(dir / "." / "cut.mp4"));
        EXPECT_EQ(q.never_made.size(), 2u);
        q.jobs.push_back(waiting(6, {cut}, std::nullopt));
        // cut.mp4 is still not on disk; the job starts because its record is gone.
        EXPECT_EQ(q.take_to_start(), 6u);
    }
}

TEST(Queue, CancellingWaitingAndRunningJobs) {
    auto& log = cw::test::fresh_log_capture();
    Queue q;
    q.jobs.push_back(waiting(1, {}, "/v/a.mp4"));
    q.jobs.push_back(waiting(2, {"/v/a.mp4"}, "/v/b.mp4"));
    q.jobs.push_back(waiting(3, {}, "/v/c.mp4"));
    // cancel() answers whether the job was running. It is false for an unknown id as well as for a
    // waiting job, and an unknown id leaves no trace in finished.
    EXPECT_FALSE(q.cancel(42));
    EXPECT_TRUE(q.finished.empty());

    ASSERT_EQ(q.take_to_start(), 1u);
    // The job is only marked and keeps the slot until ended() is called. A second request is
    // harmless: it answers true again but logs nothing more.
    EXPECT_TRUE(q.cancel_running(1));
    EXPECT_TRUE(q.cancel_running(1));
    EXPECT_EQ(log.count("jobs: running job 1 cancelled, waiting for its work to leave"), 1u);
    EXPECT_EQ(q.take_to_start(), std::nullopt) << "the cancelled work has not left";
    // False because job 3 wasn't running, yet it is cancelled all the same and becomes
    // finished[0].
    EXPECT_FALSE(q.cancel_running(3)) << "a waiting job is cancelled at once";
    EXPECT_TRUE(log.has(cw::log::Level::Info, kTarget, "jobs: job 3 cancelled (waiting)"));
    // An error from a job marked as cancelled is recorded as Cancelled and not as Failed. It comes
    // second in finished, behind job 3.
    q.ended(1, cw::err(std::string("ffmpeg was cancelled")));
    EXPECT_NE(end_as<Cancelled>(q.finished[1]), nullptr);
    // Only job 1's output is listed: job 3 was cancelled while waiting, and that blocks no reader
    // of its output.
    ASSERT_EQ(q.never_made.size(), 1u);
    EXPECT_EQ(q.never_made[0].reason, "the job that made it was cancelled");
    ASSERT_EQ(q.take_to_start(), std::nullopt) << "job 2 reads the cancelled output";
    EXPECT_NE(end_as<Skipped>(q.finished[2]), nullptr);

    // A cancelled running job whose work still succeeds ends Done.
    q = Queue{};
    q.jobs.push_back(waiting(1, {}, "/v/a.mp4"));
    q.jobs.push_back(waiting(2, {"/v/a.mp4"}, std::nullopt));
    ASSERT_EQ(q.take_to_start(), 1u);
    EXPECT_TRUE(q.cancel_running(1));
    q.ended(1, fs::path("/v/a.mp4"));
    EXPECT_EQ(end_as<Done>(q.finished[0])->path, "/v/a.mp4");

    // Cancelling a waiting job whose output a later job reads blocks nothing.
    q = Queue{};
    q.jobs.push_back(waiting(1, {}, "/v/a.mp4"));
    q.jobs.push_back(waiting(2, {"/v/a.mp4"}, std::nullopt));
    EXPECT_FALSE(q.cancel(1));
    EXPECT_TRUE(q.never_made.empty());
    // Job 2 starts although nobody made /v/a.mp4, as no record speaks against it; the file may
    // have been there before.
    EXPECT_EQ(q.take_to_start(), 2u);
}

// A job dropped with cancel() or clear() while its work runs: that work keeps the slot
// until it reports its end, so no second work starts beside it.
TEST(Queue, ACancelledWorkKeepsTheSlotUntilItHasLeft) {
    for (bool by_clear : {false, true}) {
        SCOPED_TRACE(by_clear ? "clear" : "cancel");
        Queue q;
        q.jobs.push_back(waiting(1, {}, "/v/a.mp4"));
        ASSERT_EQ(q.take_to_start(), 1u);
        if (by_clear) {
            q.clear();
            EXPECT_TRUE(q.finished.empty());
        } else {
            EXPECT_TRUE(q.cancel(1));
            ASSERT_EQ(q.finished.size(), 1u);
            EXPECT_NE(end_as<Cancelled>(q.finished[0]), nullptr);
            // Emptied so that the check after ended() sees only what the late report would add.
            q.finished.clear();
        }
        // There is no running job any more, but the slot is still taken. busy() tells the two
        // apart, and both take_to_start() and adopt() have to respect it.
        EXPECT_EQ(q.running(), nullptr);
        q.jobs.push_back(waiting(2, {}, std::nullopt));
        EXPECT_TRUE(q.busy());
        EXPECT_EQ(q.take_to_start(), std::nullopt);
        EXPECT_FALSE(q.adopt(3, "/v", "outside", std::nullopt, {}));
        // The late report adds no second result; its only effect is to free the slot for job 2.
        q.ended(1, fs::path("/v/a.mp4"));
        EXPECT_TRUE(q.finished.empty()) << "its end was already recorded (or cleared away)";
        EXPECT_FALSE(q.busy());
        EXPECT_EQ(q.take_to_start(), 2u);
    }
}

TEST(Queue, OutputNamesAndSameFile) {
    struct Case {
        std::optional<fs::path> output;
        std::vector<fs::path> inputs;
        std::string name;
    };
    // The name comes from the output, else from the first input, else from the label. "/" and
    // "/v/.." name no file and are shown whole. The byte 0xff is no UTF-8 and turns into the
    // replacement character, bytes EF BF BD.
    const Case cases[] = {
        {"/v/out.mp4", {"/v/in.mp4"}, "out.mp4"}, {std::nullopt, {"/v/in.mp4"}, "in.mp4"},
        {std::nullopt, {}, "the label"},          {"/", {}, "/"},
        {"/v/..", {}, "/v/.."},                   {"/v/b\xff.mp4", {}, "b\xEF\xBF\xBD.mp4"},
    };
    for (const Case& c : cases) {
        Job j{Waiting{}, "/v", "the label", c.inputs, c.output, 1};
        EXPECT_EQ(j.output_name(), c.name);
    }

    TempDir dir;
    write_bytes(dir / "real.mp4", "x");
    fs::create_symlink(dir / "real.mp4", dir / "link.mp4");
    // Neither path exists, so this is decided on the text alone: the double slash, the "." and the
    // trailing slash don't count.
    EXPECT_TRUE(same_file("/v//a.mp4/", "/v/./a.mp4"));
    EXPECT_TRUE(same_file(dir / "link.mp4", dir / "real.mp4"));
    // A missing file simply compares as different; it is not an error.
    EXPECT_FALSE(same_file(dir / "missing.mp4", dir / "real.mp4"));
    EXPECT_FALSE(same_file("/v/a.mp4", "/v/b.mp4"));
}

// The chat view's loop over real ffmpeg runs, each on its own thread: jobs are cancelled
// while running (dismissed cards, a new conversation) and the next one starts as soon as
// the queue allows. Never do two ffmpeg works run at once.
TEST(QueueWithRealRuns, CancelThenStartNeverRunsTwoAtOnce) {
    namespace run = cw::ffmpeg::run;
    TempDir dir;
    cw::test::Clip clip;
    clip.seconds = 0.4;
    clip.audio = false;
    const fs::path video = cw::test::make_clip(dir.path(), "clip.mp4", clip);

    // active counts the works running now, most keeps the highest count ever seen; the test stands
    // on most staying at 1.
    std::atomic<int> active{0}, most{0};
    struct Ended {
        std::uint64_t id;
        WorkResult result;
    };
    auto channel = cw::make_channel<Ended>();
    cw::Sender<Ended>& tx = channel.sender;
    cw::Receiver<Ended>& rx = channel.receiver;
    // Declared after the counters and the channel, so that on leaving the test the threads are
    // joined before the things they refer to are destroyed.
    std::vector<std::jthread> threads;
    // Held by job id, so that the loop can stop a work after its job has left the queue.
    std::map<std::uint64_t, run::CancelToken> tokens;
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> encoding;  // ffmpeg reported progress
    auto start_work = [&](const Job& job) {
        run::CancelToken token;
        tokens[job.id] = token;
        // Shared between the loop, which reads the flag, and the worker, which sets it.
        auto progressed = encoding[job.id] = std::make_shared<std::atomic<bool>>(false);
        // An endless encode of a generated picture: only a cancel ends it, unless it is
        // the last job, which encodes the clip and ends by itself.
        std::vector<std::string> words = {"-c:v", "libx264", "-preset", "ultrafast"};
        // Input 0 is the clip and input 1 the generated picture, so "1:v" encodes the picture,
        // which has no end of its own.
        if (job.output->filename() != "last.mp4")
            words = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-map", "1:v", "-c:v", "libx264",
                     "-preset", "ultrafast"};
        // The job lives in q.jobs and disappears on cancel() or clear() while the thread still
        // needs it, so the thread gets a copy.
        Job copy = job;
        threads.push_back(cw::thread::start("cwr-ffmpeg", [&, copy, token, words, progressed, tx = tx] {
            int now = ++active;
            // Raises most to now without a lock. A failed exchange loads the current value into
            // seen, so the loop ends once seen is at least now, whether this thread or another
            // stored it.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            run::Job ffmpeg_job{run::Command{run::Built{video, words}}, "ffmpeg", *copy.output, std::nullopt, false,
                                false};
            auto r = run::run_with_launch_within(
                ffmpeg_job, token, [progressed](const cw::ffmpeg::progress::Tracked&) { progressed->store(true); },
                [](const std::vector<std::string>&) {});
            // Must come before the send: the loop may start the next job as soon as the message
            // arrives, and a late decrement would then count two works where only one runs.
            --active;
            tx.send(r ? Ended{copy.id, *r} : Ended{copy.id, cw::err(r.error().message())});
        }).value());
    };

    Queue q;
    for (std::uint64_t id = 1; id <= 4; ++id)
        q.jobs.push_back(waiting(id, {video}, dir / (id == 4 ? "last.mp4" : "out" + std::to_string(id) + ".mp4")));
    bool cleared = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::uint64_t> done;
    while (std::chrono::steady_clock::now() < deadline && done.empty()) {
        // A started job is the running one, so running() can't be null here.
        if (q.take_to_start()) start_work(*q.running());
        // Cancelled once it encodes.
        if (const Job* r = q.running(); r && r->output->filename() != "last.mp4" && encoding[r->id]->load()) {
            // Copied out because r points into the queue and is dead after cancel() or clear().
            const std::uint64_t id = r->id;
            // The queue only keeps the books; the token is what makes ffmpeg stop.
            tokens[id].cancel();
            if (id == 2 && !cleared) {
                // A new conversation while job 2 runs: the queue is emptied, then job 4 is
                // queued again.
                cleared = true;
                // This drops the waiting jobs 3 and 4 along with job 2. Job 3 therefore never
                // starts, and job 4 waits until the work of job 2 has reported its end.
                q.clear();
                q.jobs.push_back(waiting(4, {video}, dir / "last.mp4"));
            } else {
                EXPECT_TRUE(q.cancel(id));
            }
        }
        // The short wait also paces the loop, so that it doesn't spin while ffmpeg works.
        if (auto e = rx.recv_timeout(5ms); e.ok()) {
            // Has to look at the result before the next line moves it away.
            if (e.value->result && e.value->id == 4) done.push_back(4);
            // Called for cancelled works too: without it the slot would stay taken and the last
            // job would never start.
            q.ended(e.value->id, std::move(e.value->result));
        }
    }
    // Destroying the threads joins them, so most is final and no ffmpeg child should be left when
    // the checks run.
    threads.clear();
    EXPECT_EQ(done, std::vector<std::uint64_t>{4});
    EXPECT_EQ(most.load(), 1) << "two ffmpeg works ran at once";
    EXPECT_TRUE(fs::exists(dir / "last.mp4"));
    cw::test::expect_no_children();
}
