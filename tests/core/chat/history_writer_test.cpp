// The history writer's thread on real temporary folders: saves and clears in order, the
// pending copies, notices with their once-per-failure rule, and the bounded flush.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/chat/history_writer.h"
#include "core/fd.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::chat::history_store;
using chat::history_writer::HistoryWriter;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;
using Clock = std::chrono::steady_clock;
using Kind = HistoryNotice::Kind;

namespace {

// The flush tests look for records under this target. If the writer's target were renamed, the
// idle-flush test would still pass but check nothing, so keep the two equal.
constexpr const char* kWriterTarget = "clipwright_core::chat::history_writer";

// Both helpers fill the third member with the same 1, so equality between messages built here
// depends on role and text alone.
StoredMessage user(std::string text) { return {StoredRole::User, std::move(text), 1}; }
StoredMessage assistant(std::string text) { return {StoredRole::Assistant, std::move(text), 1}; }

Clock::time_point in(std::chrono::milliseconds d) { return Clock::now() + d; }

// Polls until `done` holds or the test's patience runs out.
template <class F>
bool eventually(F done) {
    return test::wait_until(done);
}

// A notification callback that counts its calls; `alive` expires when the thread has
// dropped it, that is when the thread has ended.
struct Counter {
    // Held by shared pointer because the callback keeps its own reference: it can still count from
    // the thread after the Counter has been replaced.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<int> alive;
    HistoryWriter::Notify notify() {
        // Once notify() returns, the callback holds the strong references to the token, so `alive`
        // expires when its last copy is destroyed. Calling notify() again makes `alive` follow the
        // newer callback.
        auto token = std::make_shared<int>(0);
        alive = token;
        return [c = calls, token] { ++*c; };
    }
    // An empty weak_ptr counts as expired, so before the first notify() this returns true at once.
    bool thread_gone() { return eventually([&] { return alive.expired(); }); }
};

// `dir` is declared first because `video` and `store` are built from it, and so it is also
// destroyed after them.
struct Writer : ::testing::Test {
    TempDir dir{"cw-history-writer"};
    fs::path video = dir / "clip.mp4";
    HistoryStore store{dir / "history"};
    Counter counter;

    void SetUp() override { write_bytes(video, "x"); }
    fs::path file_for(const HistoryStore& s, const fs::path& v) const {
        return HistoryStore::file_of(s.folder(), video_key(v));
    }
    std::unique_ptr<HistoryWriter> spawn(const HistoryStore& s) {
        auto w = HistoryWriter::spawn_notifying(s, counter.notify());
        EXPECT_TRUE(w);
        return std::move(*w);
    }
    // Flushes, checks that the thread ended, and gives the notices.
    std::vector<HistoryNotice> finish(HistoryWriter& w) {
        // The order matters: the notices are taken once the thread has ended, so none can arrive
        // after the list has been read.
        w.flush(in(std::chrono::seconds(10)));
        EXPECT_TRUE(counter.thread_gone());
        return w.take_notices();
    }
};

}  // namespace

TEST_F(Writer, ThreeSavesAreWrittenInOrderAndPendingGivesTheNewest) {
    // Every atomic write creates a temporary file and renames it over the history file:
    // count those renames (the creations keep the kernel from merging them into one event).
    fs::create_directories(store.folder());
    // Non-blocking, so that the read further down fails instead of hanging when no event came. It
    // then gives -1, the loop is skipped and the count of 0 fails the test.
    fd::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    // The folder has to exist before it can be watched, and the watch has to stand before the
    // first save, or early renames would go uncounted.
    ASSERT_GE(::inotify_add_watch(watch.get(), store.folder().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    auto w = spawn(store);
    const std::vector<std::vector<StoredMessage>> saves{
        {user("one")}, {user("one"), assistant("two")}, {user("one"), assistant("two"), user("three")}};
    for (const auto& s : saves) {
        w->save(video, s);
        // Must hold whether or not the thread has already written this save.
        EXPECT_EQ(w->pending(video), s);
    }
    EXPECT_TRUE(finish(*w).empty());
    EXPECT_EQ(counter.calls->load(), 0);
    // Each save carries the whole conversation and replaces the file, so the last one alone
    // decides its bytes.
    EXPECT_EQ(read_bytes(file_for(store, video)), serialise(HistoryFile{kVersion, video_key(video), saves[2]}));
    // Aligned because the bytes are read through an inotify_event pointer. Three saves give about
    // six events, one creation and one rename each, so room for 32 with the longest names lets a
    // single read take them all.
    alignas(inotify_event) char events[32 * (sizeof(inotify_event) + NAME_MAX + 1)];
    ssize_t n = ::read(watch.get(), events, sizeof events);
    int renames = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        // `len` is zero when no name follows the header. Comparing with the history file's name
        // leaves other files in the folder out of the count.
        if ((e->mask & IN_MOVED_TO) && e->len && file_for(store, video).filename() == e->name) ++renames;
        // Events vary in size: `len` counts the name with its padding, so header plus `len` leads
        // to the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    EXPECT_EQ(renames, 3);
}

TEST_F(Writer, AnUnwritableFolderGivesOneFailureNotice) {
    // A file where the folder should be: no one can create the folder, root included.
    write_bytes(dir / "blocked", "x");
    HistoryStore blocked{dir / "blocked" / "history"};
    auto w = spawn(blocked);
    // Started before the first save, so that none of the three failure lines is missed.
    auto& logs = test::fresh_log_capture();
    for (int i = 0; i < 3; ++i) w->save(video, {user(fmt::format("try {}", i))});
    auto notices = finish(*w);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (HistoryNotice{Kind::WriteFailed, video, 0}));
    EXPECT_EQ(counter.calls->load(), 1);
    EXPECT_EQ(logs.count_containing("chat history not written: "), 3u);
    // A failed write does not lose the conversation: the newest copy can still be had from
    // pending().
    EXPECT_EQ(w->pending(video), (std::vector<StoredMessage>{user("try 2")}));
}

TEST_F(Writer, AFileThatCannotBeSetAsideGivesNotSavedAndStaysAsItWas) {
    const fs::path file = file_for(store, video);
    fs::create_directories(store.folder());
    write_bytes(file, "unreadable");
    store.mark_unread(video);
    const std::int64_t now = unix_now();
    // A set-aside name is made of the second and a counter, with no suffix for counter 0. Every
    // counter is taken for the current second and the next three, so the attempt finds no free
    // name even if the thread starts a little late.
    for (std::int64_t t = now; t <= now + 3; ++t)
        for (std::uint64_t n = 0; n <= kMaxSetAsideCounter; ++n)
            write_bytes(fs::path(file.string() + fmt::format(".unreadable-{}{}", t, n ? fmt::format("-{}", n) : "")),
                        "taken");
    auto w = spawn(store);
    auto& logs = test::fresh_log_capture();
    w->save(video, {user("new")});
    auto notices = finish(*w);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (HistoryNotice{Kind::NotSaved, video, 0}));
    EXPECT_EQ(notices[0].text_key(), "Chat.HistoryNotSaved");
    // The save is given up rather than written over a file that could not be read.
    EXPECT_EQ(read_bytes(file), "unreadable");
    EXPECT_TRUE(logs.has_prefix(log::Level::Warn, "chat history not written: the unreadable file could not be set aside: no free name"));
}

TEST_F(Writer, ClearsReportEveryFailureAndTheCopiesThatRemain) {
    HistoryStore legacy{dir / "Wrightclip" / "history"};
    auto failing = spawn(legacy);
    // Two failed clears of one video give two notices, unlike repeated failed saves, which give
    // one.
    failing->clear(video);
    failing->clear(video);
    EXPECT_EQ(finish(*failing),
              (std::vector<HistoryNotice>{{Kind::NotCleared, video, 0}, {Kind::NotCleared, video, 0}}));

    counter = Counter{};
    fs::path other = dir / "other.mp4";
    write_bytes(other, "y");
    const fs::path file = file_for(store, video);
    fs::create_directories(store.folder());
    // Two set-aside copies, one name without a counter and one with. The clear removes the history
    // file but leaves these, hence the 2 in the notice.
    write_bytes(fs::path(file.string() + ".unreadable-10"), "a");
    write_bytes(fs::path(file.string() + ".unreadable-11-2"), "b");
    auto w = spawn(store);
    w->save(video, {user("q")});
    w->clear(video);
    w->clear(other);
    // A cleared video gives an empty list, which differs from the empty result for a video the
    // writer has not been given.
    EXPECT_EQ(w->pending(video), std::vector<StoredMessage>{});
    EXPECT_EQ(finish(*w), (std::vector<HistoryNotice>{{Kind::CopiesKept, video, 2}}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Writer, PendingCopies) {
    auto w = spawn(store);
    EXPECT_FALSE(w->pending(video));
    std::vector<StoredMessage> many;
    // Even numbers are assistant messages and odd ones user messages, so the cut at 200 falls on
    // an assistant message.
    for (int i = 0; i < 250; ++i) many.push_back(i % 2 ? user(std::to_string(i)) : assistant(std::to_string(i)));
    w->save(video, many);
    auto capped = w->pending(video);
    ASSERT_TRUE(capped);
    // The newest 200 begin with message 50, an assistant one: they start at message 51.
    ASSERT_EQ(capped->size(), 199u);
    EXPECT_EQ(capped->front().text, "51");
    // The same video under another spelling shares the entry.
    EXPECT_TRUE(w->pending(dir / "." / "clip.mp4"));
    finish(*w);
}

TEST_F(Writer, AfterFlushSavesAreDroppedAndPendingStays) {
    auto w = spawn(store);
    w->save(video, {user("before")});
    w->flush(in(std::chrono::seconds(10)));
    EXPECT_TRUE(w->closed());
    EXPECT_TRUE(counter.thread_gone());
    // Both calls come after the flush and change nothing: neither the pending copy nor the file on
    // disk.
    w->save(video, {user("after")});
    w->clear(video);
    EXPECT_EQ(w->pending(video), (std::vector<StoredMessage>{user("before")}));
    w->flush(in(std::chrono::seconds(10)));  // returns at once
    EXPECT_EQ(HistoryStore(store.folder()).load(video), (std::vector<StoredMessage>{user("before")}));
}

TEST_F(Writer, IdleFlushReturnsOnceTheThreadHasEnded) {
    auto w = spawn(store);
    auto& logs = test::fresh_log_capture();
    w->flush(in(std::chrono::seconds(10)));
    EXPECT_TRUE(counter.thread_gone());
    EXPECT_TRUE(logs.messages(kWriterTarget).empty());
}

TEST_F(Writer, AFlushPastItsDeadlineLeavesTheBusyThreadRunning) {
    // The thread is held inside the notification of a failed save.
    write_bytes(dir / "blocked", "x");
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    auto held = std::make_shared<std::atomic<bool>>(false);
    // Expires only when the callback is destroyed, which requires the test to drop its own
    // reference, `held`, first.
    std::weak_ptr<std::atomic<bool>> alive = held;
    auto w = HistoryWriter::spawn_notifying(HistoryStore{dir / "blocked" / "history"}, [gate, held] {
        *held = true;
        // The gate is a shared future, so the second failure's notification passes straight
        // through once the promise is set.
        gate.wait();
    });
    ASSERT_TRUE(w);
    (*w)->save(video, {user("q")});
    (*w)->save(dir / "second.mp4", {user("q")});
    // The flush must begin with the thread already inside the callback, otherwise the 20 ms might
    // suffice and no warning would come.
    ASSERT_TRUE(eventually([&] { return held->load(); }));
    held.reset();
    auto& logs = test::fresh_log_capture();
    (*w)->flush(in(std::chrono::milliseconds(20)));
    EXPECT_TRUE(logs.has(log::Level::Warn, kWriterTarget, "chat history: the writer did not finish in time, left running"));
    // Released, the thread runs the rest of the queue on its own and ends.
    release->set_value();
    EXPECT_TRUE(eventually([&] { return alive.expired(); }));
    // One notice for each video, still available although the flush gave up waiting.
    EXPECT_EQ((*w)->take_notices().size(), 2u);
}

TEST_F(Writer, ANoticeWithNobodyToReceiveItIsDroppedAndTheQueueGoesOn) {
    const fs::path file = file_for(store, video);
    fs::create_directories(store.folder());
    write_bytes(fs::path(file.string() + ".unreadable-10"), "a");
    fs::path other = dir / "other.mp4";
    write_bytes(other, "y");
    auto w = spawn(store);
    // Saves ahead of the clear, so that the writer is most likely gone when its notice is sent.
    const std::vector<StoredMessage> big(100, user(std::string(4000, 'x')));
    // Each save holds 100 messages of 4000 characters, so about 4 MB is queued ahead of the clear.
    for (int i = 0; i < 10; ++i) w->save(video, big);
    w->clear(video);
    w->save(other, {user("after")});
    w.reset();
    // The files are looked at only after the thread has ended, since the queue goes on after the
    // writer object is gone.
    EXPECT_TRUE(counter.thread_gone());
    EXPECT_EQ(HistoryStore(store.folder()).load(other), (std::vector<StoredMessage>{user("after")}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Writer, APanicOfTheThreadIsReportedByFlush) {
    write_bytes(dir / "blocked", "x");
    // An exception that leaves a thread's function ends the process, so the writer has to catch
    // this one and keep it for flush() to report.
    auto w = HistoryWriter::spawn_notifying(HistoryStore{dir / "blocked" / "history"},
                                            [] { throw std::runtime_error("repaint failed"); });
    ASSERT_TRUE(w);
    (*w)->save(video, {user("q")});
    auto& logs = test::fresh_log_capture();
    (*w)->flush(in(std::chrono::seconds(10)));
    EXPECT_TRUE(logs.has(log::Level::Warn, kWriterTarget, "chat history: the writer's thread panicked"));
}
