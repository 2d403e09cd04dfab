// The gallery over real ffmpeg and ffprobe on generated clips; stand-in tools where a job
// must be held back or must fail.
#include "core/media/thumbs_gallery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "support/children.h"
#include "support/counted_tools.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/seccomp.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::media;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::entry_names;
using test::TempDir;
using test::write_bytes;

namespace {

struct Clips {
    TempDir dir{"cw-clips"};
    std::vector<fs::path> paths;

    // `n` copies of one generated clip (each its own key).
    explicit Clips(int n, const std::string& prefix = "clip") {
        // A silent one-second clip at 160x120 keeps encoding and probing cheap, and the size is
        // what the answers' resolution is checked against.
        test::Clip c;
        c.seconds = 1;
        c.audio = false;
        c.width = 160;
        c.height = 120;
        // Only the first clip is encoded and the rest are file copies. The path is part of the
        // key, so identical contents still lead to separate cache entries.
        auto first = test::make_clip(dir.path(), prefix + "-0.mp4", c);
        paths.push_back(first);
        for (int i = 1; i < n; ++i) {
            auto p = dir / (prefix + "-" + std::to_string(i) + ".mp4");
            fs::copy_file(first, p);
            paths.push_back(p);
        }
    }
};

// Up to `n` answers; gives up once none has come for `limit`. The limit is only against a
// gallery that stopped: each answer runs ffprobe and ffmpeg, so on a busy machine fifty take
// far longer than any fixed time would allow.
std::vector<thumbs::Answer> wait_answers(thumbs::Gallery& g, std::size_t n, std::chrono::seconds limit = 60s) {
    std::vector<thumbs::Answer> got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        const std::size_t before = got.size();
        // drain hands over whatever is ready without waiting, so the result can hold more than n
        // answers, or fewer after a timeout. Callers therefore check the size themselves.
        for (auto& a : g.drain()) got.push_back(std::move(a));
        if (got.size() > before) end = std::chrono::steady_clock::now() + limit;
        if (got.size() < n) std::this_thread::sleep_for(5ms);
    }
    return got;
}

std::set<std::string> thread_names() {
    std::set<std::string> names;
    // Linux lists one folder per thread here, with the thread's name in its comm file. A thread
    // that ends between the listing and the read adds an empty name, which does no harm to a
    // lookup by name.
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(t.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

std::size_t spared_count(std::uint64_t id) {
    // Galleries change this table from other threads, so even a read takes the mutex. An id
    // without an entry counts as 0, the same as an empty one.
    std::lock_guard lk(thumbs::SPARED.mu);
    auto it = thumbs::SPARED.by_gallery.find(id);
    return it == thumbs::SPARED.by_gallery.end() ? 0 : it->second.size();
}

bool any_temporary(const fs::path& cache) {
    for (const auto& name : entry_names(cache))
        if (name.find(".part-") != std::string::npos) return true;
    return false;
}

// An ffprobe that holds back files whose name holds "block" until `release` exists.
std::string holding_ffprobe(const fs::path& release) {
    // $* joins all the arguments, so "block" is matched against the whole command line, folder
    // names included. The path of the release file is put in single quotes and so may not contain
    // one itself. exec replaces the shell, so a signal to the child reaches ffprobe directly.
    return "case \"$*\" in *block*) while [ ! -e '" + release.string() +
           "' ]; do sleep 0.01; done;; esac\nexec /usr/bin/ffprobe \"$@\"";
}

}  // namespace

TEST(ThumbsGallery, FiftyClipsThenFiftyHits) {
    Clips clips(50);
    TempDir cache;
    test::CountedTools tools;
    std::atomic<int> repaints{0};
    // The callback runs on the workers' threads, so the counter is atomic.
    auto g = thumbs::Gallery::start(tools.tools(), cache.path(), thumbs::kBudget, false, [&] { ++repaints; });
    EXPECT_TRUE(g.drain().empty());
    for (const auto& p : clips.paths) g.request(p);
    auto answers = wait_answers(g, 50);
    ASSERT_EQ(answers.size(), 50u);
    // Two workers share the queue, so answers need not come in the order of the requests; they are
    // compared as a set.
    std::set<fs::path> answered;
    for (const auto& a : answers) {
        EXPECT_TRUE(a.picture && fs::is_regular_file(*a.picture)) << a.path;
        EXPECT_TRUE(a.info && a.info->resolution == "160x120") << a.path;
        answered.insert(a.path);
    }
    EXPECT_EQ(answered, std::set<fs::path>(clips.paths.begin(), clips.paths.end()));
    EXPECT_EQ(repaints.load(), 50);
    // Each picture answered is registered as on show, which makes prune take it last.
    EXPECT_EQ(spared_count(g.shared().id), 50u);
    EXPECT_EQ(tools.ffmpeg_starts(), 50u);

    // Cancelling also gives up the protection of the pictures handed out so far, but their files
    // stay in the cache, and the second round depends on that.
    g.cancel();
    EXPECT_EQ(spared_count(g.shared().id), 0u);
    for (const auto& p : clips.paths) g.request(p);
    auto hits = wait_answers(g, 50);
    ASSERT_EQ(hits.size(), 50u);
    for (const auto& a : hits) EXPECT_TRUE(a.picture && a.info);
    // The 100 are the first round's 50 ffprobe and 50 ffmpeg starts; the second round adds none.
    EXPECT_EQ(tools.ffmpeg_starts() + tools.ffprobe_starts(), 100u) << "hits start no child";
}

TEST(ThumbsGallery, OneJobPerWaitingRequestAndRelativePathsMadeAbsolute) {
    Clips clips(3);
    auto blocked = clips.dir / "block-a.mp4", blocked2 = clips.dir / "block-b.mp4";
    fs::copy_file(clips.paths[0], blocked);
    fs::copy_file(clips.paths[0], blocked2);
    TempDir cache;
    test::CountedTools tools({}, holding_ffprobe(cache / "release"));
    // The cache is a subfolder, so the release file beside it is not among the files the gallery
    // manages.
    auto g = thumbs::Gallery::start(tools.tools(), cache / "thumbs", thumbs::kBudget, false, {});
    g.request(blocked);
    g.request(blocked2);
    // Without this wait a free worker could take the first clip request before the next ones
    // arrive, and these would rightly become further jobs.
    ASSERT_TRUE(test::wait_until([&] { return tools.ffprobe_starts() >= 2; }));  // both workers held
    {
        test::CurrentDir here(clips.dir.path());
        // The path has to be made absolute at the time of the request: the working directory is
        // changed back before a worker gets to the job. All three spellings then name the same
        // waiting file.
        g.request("clip-1.mp4");
        g.request(clips.paths[1]);
        g.request("clip-1.mp4");
    }
    write_bytes(cache / "release", "");
    auto answers = wait_answers(g, 3);
    ASSERT_EQ(answers.size(), 3u);
    // A multiset keeps duplicates, so a second answer for the same path would show as a count of
    // 2.
    std::multiset<fs::path> paths;
    for (const auto& a : answers) paths.insert(a.path);
    EXPECT_EQ(paths.count(clips.paths[1]), 1u) << "one job for the three requests";
    // Two for the held files and one for the clip requested three times.
    EXPECT_EQ(tools.ffprobe_starts(), 3u);

    g.request(clips.paths[1]);
    auto again = wait_answers(g, 1);
    ASSERT_EQ(again.size(), 1u) << "asked again once taken: a second job";
    EXPECT_TRUE(again[0].picture);
}

TEST(ThumbsGallery, CancelSilencesWaitingAndRunningJobs) {
    Clips clips(4);
    auto blocked = clips.dir / "block-a.mp4", blocked2 = clips.dir / "block-b.mp4";
    fs::copy_file(clips.paths[0], blocked);
    fs::copy_file(clips.paths[0], blocked2);
    TempDir cache;
    test::CountedTools tools({}, holding_ffprobe(cache / "release"));
    std::atomic<int> repaints{0};
    auto g = thumbs::Gallery::start(tools.tools(), cache / "thumbs", thumbs::kBudget, false, [&] { ++repaints; });

    g.request(clips.paths[0]);
    // The repaint shows that the first answer has been sent. It is deliberately not drained yet,
    // to see what a cancel does to it.
    ASSERT_TRUE(test::wait_until([&] { return repaints.load() >= 1; }));
    g.request(blocked);
    g.request(blocked2);
    // One probe for the first clip and two for the held files, so both workers are now busy and
    // later requests stay in the queue.
    ASSERT_TRUE(test::wait_until([&] { return tools.ffprobe_starts() >= 3; }));
    g.request(clips.paths[1]);
    g.request(clips.paths[2]);
    // At this moment one answer is sent but not drained, two jobs are running and two are waiting.
    // Only the sent answer survives.
    g.cancel();
    g.request(clips.paths[3]);
    // The cancelled request for this file must not count as still waiting, or this one would be
    // taken for a duplicate and never be answered.
    g.request(clips.paths[2]);  // the same file again, in the new generation
    write_bytes(cache / "release", "");

    auto answers = wait_answers(g, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].path, clips.paths[0]) << "sent before the cancel: kept until drained";
    std::set<fs::path> later{answers[1].path, answers[2].path};
    EXPECT_EQ(later, (std::set<fs::path>{clips.paths[2], clips.paths[3]}));
    // Every job taken has ended (a stale one sends nothing after that) and the last answer's
    // repaint is done: nothing else can come.
    ASSERT_TRUE(test::wait_until([&] { return g.shared().active.load() == 0 && repaints.load() >= 3; }));
    EXPECT_TRUE(g.drain().empty()) << "the held jobs went stale";
    // One for the answer before the cancel and two for the new requests; stale jobs ask for no
    // repaint.
    EXPECT_EQ(repaints.load(), 3);
}

TEST(ThumbsGallery, CancelUnderLoadLeavesNoAnswersNorTemporaries) {
    Clips clips(50);
    Clips late(1, "late");
    TempDir cache;
    test::CountedTools tools;
    {
        // The inner scope ends the gallery first, so the checks for temporaries and children after
        // it see the state once both workers are gone.
        auto g = thumbs::Gallery::start(tools.tools(), cache.path(), thumbs::kBudget, false, {});
        for (const auto& p : clips.paths) g.request(p);
        ASSERT_GE(wait_answers(g, 5).size(), 5u);
        g.cancel();
        // Throws away what was sent before the cancel, so the next answer can only be for the late
        // clip.
        g.drain();
        g.request(late.paths[0]);
        auto after = wait_answers(g, 1);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].path, late.paths[0]);
        // The stale queue was passed before the late request; the jobs running at the cancel
        // have ended once no job is active.
        ASSERT_TRUE(test::wait_until([&] { return g.shared().active.load() == 0; }));
        EXPECT_TRUE(g.drain().empty());
    }
    EXPECT_FALSE(any_temporary(cache.path()));
    test::expect_no_children();
}

TEST(ThumbsGallery, DroppingEndsTheWorkersAndTheirChildren) {
    Clips clips(10);
    TempDir cache;
    // exec makes the sleep itself the child. Waiting for it to finish would take 30 s, so the
    // gallery has to end it.
    test::CountedTools tools("exec sleep 30");
    std::atomic<int> repaints{0};
    const auto before = thread_count();
    {
        auto g = thumbs::Gallery::start(tools.tools(), cache.path(), thumbs::kBudget, false, [&] { ++repaints; });
        // Both threads exist as soon as start returns, but their names may appear a little later,
        // so those are polled for.
        EXPECT_EQ(thread_count(), before + 2);
        auto named = [] {
            auto names = thread_names();
            return names.count("thumbs-0") && names.count("thumbs-1");
        };
        EXPECT_TRUE(test::wait_until(named));
        for (const auto& p : clips.paths) g.request(p);
        // Both workers are inside ffmpeg when the scope ends, which is the hardest moment to stop
        // them: a child is running for each.
        ASSERT_TRUE(test::wait_until([&] { return tools.ffmpeg_starts() >= 2; }));
    }
    EXPECT_EQ(thread_count(), before);
    // Jobs cut short by the destruction send no answer, so no repaint is asked for.
    EXPECT_EQ(repaints.load(), 0);
    EXPECT_FALSE(any_temporary(cache.path()));
    test::expect_no_children();
}

TEST(ThumbsGallery, NewToolsRetryTheFailedFiles) {
    Clips clips(1);
    TempDir cache;
    // Only ffmpeg is replaced. ffprobe still works, which is why the first answer has information
    // but no picture.
    test::CountedTools failing("exit 1");
    auto g = thumbs::Gallery::start(failing.tools(), cache.path(), thumbs::kBudget, false, {});
    g.request(clips.paths[0]);
    auto a = wait_answers(g, 1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0].picture);
    EXPECT_TRUE(a[0].info);

    auto same = failing.tools();
    // The paths are unchanged, and a different version alone does not make the gallery forget its
    // failures.
    same.version = "6.0";
    g.set_tools(same);
    g.request(clips.paths[0]);
    auto b = wait_answers(g, 1);
    ASSERT_EQ(b.size(), 1u);
    // A remembered failure is answered with the path only; even the information from the first try
    // is not repeated.
    EXPECT_FALSE(b[0].picture || b[0].info) << "still remembered as failed";
    EXPECT_EQ(failing.ffmpeg_starts(), 1u);

    auto other = failing.tools();
    other.ffprobe = "/usr/bin/ffprobe";
    other.ffmpeg = "/usr/bin/ffmpeg";
    // Changed paths clear the remembered failures, so the same file is tried again and now
    // succeeds.
    g.set_tools(other);
    g.request(clips.paths[0]);
    auto c = wait_answers(g, 1);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].picture);
}

TEST(ThumbsGallery, PrunesOnceIdleAfterNewPicturesOnly) {
    Clips clips(3);
    TempDir cache;
    auto plant_old = [&] {
        // At 200,000 bytes this file alone exceeds the budget of 100,000, and its times make it
        // the oldest, so any pruning would remove it first.
        write_bytes(cache / "old.dat", std::string(200'000, 'o'));
        timespec t[2] = {{1'000'000, 0}, {1'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (cache / "old.dat").c_str(), t, 0), 0);
    };
    plant_old();
    auto g = thumbs::Gallery::start(thumbs::Tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "5.1"}, cache.path(),
                                    100'000, false, {});
    for (const auto& p : clips.paths) g.request(p);
    ASSERT_EQ(wait_answers(g, 3).size(), 3u);
    EXPECT_FALSE(fs::exists(cache / "old.dat")) << "pruned before the last answer was sent";
    // Three pictures and three details files: with the old file gone, the rest fits the budget.
    EXPECT_EQ(entry_names(cache.path()).size(), 6u) << "every picture and its details kept";

    // Put back after the first pruning. The folder is over budget again, so if the file survives
    // the hits, no pruning took place.
    plant_old();
    g.cancel();
    for (const auto& p : clips.paths) g.request(p);
    ASSERT_EQ(wait_answers(g, 3).size(), 3u);  // each job's pruning comes before its answer
    EXPECT_TRUE(fs::exists(cache / "old.dat")) << "hits cause no pruning";
}

TEST(ThumbsGallery, WorkersThatCannotStartAreLoggedAndNothingIsAnswered) {
    // Threads come from clone3; refused, no worker starts (children still fork).
    int code = test::run_refusing({{SYS_clone3, EAGAIN}}, [] {
        // The checks report through distinct return codes, and the one EXPECT at the end shows
        // which of them failed.
        auto& logs = test::fresh_log_capture();
        {
            auto g = thumbs::Gallery::start(std::nullopt, std::nullopt, thumbs::kBudget, false, {});
            // A request with no worker to take it has to be accepted quietly, and the gallery has
            // to be destroyed without waiting for one.
            g.request("/nowhere/clip.mp4");
            if (!g.drain().empty()) return 1;  // no worker (both warnings below): nothing ever answers
        }
        auto warnings = logs.messages(thumbs::kTarget, log::Level::Warn);
        if (warnings.size() != 2) return 2;
        // rfind with position 0 tests for a prefix; the system's error text after it is left open.
        if (warnings[0].rfind("the thumbnail worker 0 could not start: ", 0) != 0) return 3;
        if (warnings[1].rfind("the thumbnail worker 1 could not start: ", 0) != 0) return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}
