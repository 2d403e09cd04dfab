/*
 * Drives the background task runtime through its public calls, from spawning and polling to
 * stopping, panicking and building it for the first time. Most tests hold a task at a gate (a
 * shared future, latch or barrier), look at the state while it is held, then open the gate and
 * collect the value under kGuard. The runtime, its thread stack size and the panic hook belong to
 * the whole process, so a test that changes the size or the hook puts it back on its normal path.
 * For the same reason the failed-build test can only do its work when nothing earlier has built
 * the runtime.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <barrier>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/thread.h"
#include "support/log_capture.h"
#include "support/skip.h"

namespace {

using namespace std::chrono_literals;
namespace runtime = cw::runtime;
using cw::RecvStatus;

constexpr auto kGuard = 30s;  // only against a hang; never a measured limit

// Moves the value out, so call it once per task. A timeout or a vanished task is recorded as a
// non-fatal failure and yields T{}, which lets the caller's comparison run on instead of reading
// an empty optional; T therefore needs a default constructor.
template <class T>
T value_of(runtime::Task<T>& t) {
    auto r = t.wait_for(kGuard);
    EXPECT_EQ(r.status, RecvStatus::Value);
    return r.value ? std::move(*r.value) : T{};
}

TEST(Runtime, TaskValueIsPolledWithoutBlockingOnNamedThreads) {
    std::promise<void> gate;
    // The task holds a copy of the shared future and cannot finish before set_value, so the Empty
    // result below is certain and not a race.
    auto gate_f = gate.get_future().share();
    auto t = runtime::spawn([gate_f](std::stop_token) {
        gate_f.wait();
        // Linux limits a thread name to 16 bytes including the terminator, so this buffer fits any
        // name.
        char kernel[16] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        return cw::thread::current_name() + "/" + kernel;
    });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->poll().status, RecvStatus::Empty);
    gate.set_value();
    EXPECT_EQ(value_of(*t), "cwr-net/cwr-net");

    // A callable without a stop token or a result is accepted too; its normal end still arrives as
    // Value, not as Disconnected.
    auto v = runtime::spawn([] {});
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->wait_for(kGuard).status, RecvStatus::Value);
}

TEST(Runtime, PoolGrowsSoBlockedTasksNeverWaitForEachOther) {
    // Each task can only finish once all of them run at the same time.
    constexpr int kTasks = 7;
    // Each callable shares ownership, so the barrier stays alive for tasks still waiting in it
    // even if a failed assertion ends the test early.
    auto all = std::make_shared<std::barrier<>>(kTasks);
    std::vector<runtime::Task<std::string>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        auto t = runtime::spawn([all, i](std::stop_token) {
            all->arrive_and_wait();
            char kernel[16] = {};
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
            return std::to_string(i) + " " + kernel;
        });
        ASSERT_TRUE(t.has_value());
        tasks.push_back(std::move(*t));
    }
    // The threads started on demand carry the name too.
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(value_of(tasks[i]), std::to_string(i) + " cwr-net");
    // At least, not exactly: the pool is shared with the other tests and may already be larger.
    EXPECT_GE(runtime::get().value()->thread_count(), std::size_t(kTasks));
}

// A task's value arrives before its callable is destroyed; the runtime reads idle only once
// what the callable held is gone too.
TEST(Runtime, IdleOnlyOnceEveryCallableIsDestroyed) {
    // Its destructor blocks until the gate opens, which stretches the moment between the value's
    // arrival and the end of the callable so that the test can look in between.
    struct HeldUntil {
        std::shared_future<void> gate;
        std::shared_ptr<std::atomic<bool>> gone;
        ~HeldUntil() {
            if (!gone) return;  // moved from
            gate.wait();
            *gone = true;
        }
        HeldUntil(std::shared_future<void> g, std::shared_ptr<std::atomic<bool>> d) : gate(std::move(g)), gone(std::move(d)) {}
        // Moving a shared_ptr leaves the source null, so the shells left behind by moves return at
        // once from the destructor. If one of them waited, spawn could block before release is
        // ever set.
        HeldUntil(HeldUntil&& o) noexcept : gate(std::move(o.gate)), gone(std::move(o.gone)) {}
    };
    std::promise<void> release;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto t = runtime::spawn([held = HeldUntil(release.get_future().share(), gone)] { return 7; });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(value_of(*t), 7);
    EXPECT_FALSE(runtime::idle()) << "the callable still holds its captures";
    release.set_value();
    // The callable is destroyed some time after the gate opens, so idle is polled with a deadline;
    // a runtime that stays busy fails the check below and does not hang the test.
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!runtime::idle() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(runtime::idle());
    EXPECT_TRUE(*gone);
}

TEST(Runtime, DroppingTheHandleStopsTheTaskAndNothingArrives) {
    auto ended = std::make_shared<std::promise<bool>>();
    auto ended_f = ended->get_future();
    std::latch started(1);
    {
        // The latch may be captured by reference because the test waits for it before moving on,
        // while the promise is shared because the task reports through it after the handle is
        // gone.
        auto t = runtime::spawn([ended, &started](std::stop_token st) {
            started.count_down();
            // Expected to return false when the token cuts the sleep short. One hour is far beyond
            // the 30 s guard, so a stop that never arrives shows as a timeout on ended_f.
            bool slept = cw::sleep_for(1h, st);
            // The blocking calls of the task see the same token.
            ended->set_value(!slept && runtime::current_stop_token().stop_requested());
            return 1;
        });
        ASSERT_TRUE(t.has_value());
        // Without this wait the handle could go while the task is still queued; the task would
        // then never run and ended would never be set.
        started.wait();
    }
    ASSERT_EQ(ended_f.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(ended_f.get());
    EXPECT_FALSE(runtime::current_stop_token().stop_possible());  // not a task here
}

TEST(Runtime, TaskDroppedBeforeItStartsNeverRuns) {
    auto* rt = runtime::get().value();
    // Make growth impossible, then keep every thread busy so the next task stays queued.
    runtime::set_thread_stack_size(std::size_t(1) << 47);
    // Counted after the stack size is changed, so the pool cannot gain a thread between the count
    // and the blockers.
    std::size_t n = rt->thread_count();
    std::promise<void> gate;
    auto gate_f = gate.get_future().share();
    // Reaches zero only when n blockers are running at once, that is, when no thread is left to
    // take another task.
    std::latch busy(static_cast<std::ptrdiff_t>(n));
    std::vector<runtime::Task<int>> blockers;
    for (std::size_t i = 0; i < n; ++i)
        blockers.push_back(runtime::spawn([&busy, gate_f] {
            busy.count_down();
            gate_f.wait();
            return 0;
        }).value());
    busy.wait();
    std::atomic<bool> ran{false};
    { auto dropped = runtime::spawn([&ran] { ran = true; }); }
    auto after = runtime::spawn([] { return 2; });
    // Put back before the gate opens, since the setting outlives this test and would keep later
    // ones from growing the pool.
    runtime::set_thread_stack_size(0);
    gate.set_value();
    EXPECT_EQ(value_of(*after), 2);  // queued after the dropped one, so that one was taken first
    EXPECT_FALSE(ran.load());
}

TEST(Runtime, ValueFinishedAfterTheHandleWentIsDroppedSilently) {
    auto& logs = cw::test::log_capture();
    logs.clear();
    std::atomic<int> panics{0};
    auto old = cw::panic::set_hook([&](const cw::panic::Report&) { ++panics; });
    std::promise<void> gate;
    auto gate_f = gate.get_future().share();
    std::latch started(1);
    auto discarded = std::make_shared<std::promise<void>>();
    auto discarded_f = discarded->get_future();
    {
        auto t = runtime::spawn([gate_f, &started, discarded] {
            started.count_down();
            gate_f.wait();
            // The failed send is the value's last owner: its deleter tells that the send ran.
            return std::shared_ptr<int>(new int(4), [discarded](int* p) {
                delete p;
                discarded->set_value();
            });
        });
        ASSERT_TRUE(t.has_value());
        started.wait();
    }
    // Opened only after the handle is gone, so the task finishes its value with no receiver left.
    gate.set_value();
    ASSERT_EQ(discarded_f.wait_for(kGuard), std::future_status::ready);
    // A further task must still deliver: the failed send may not cost the pool its ability to run
    // work.
    auto next = runtime::spawn([] { return 6; });
    EXPECT_EQ(value_of(*next), 6);
    // The hook refers to the local counter, so the old one has to be back before this function
    // returns.
    cw::panic::set_hook(old);
    EXPECT_EQ(panics.load(), 0);
    // Only levels that compare greater than Warn pass; a record at Warn itself fails the test.
    for (const auto& r : logs.records()) EXPECT_GT(r.level, cw::log::Level::Warn) << r.target << ": " << r.message;
}

TEST(Runtime, PanickingTaskIsReportedAndGoneWhileOthersGoOn) {
    std::mutex mu;
    std::vector<cw::panic::Report> reports;
    // Runs on the thread of the panicking task, hence the lock around the shared vector.
    auto old = cw::panic::set_hook([&](const cw::panic::Report& r) {
        std::lock_guard lk(mu);
        reports.push_back(r);
    });
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto bad = runtime::spawn([](std::stop_token) -> int { throw std::runtime_error("boom in task"); });
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->wait_for(kGuard).status, RecvStatus::Disconnected);
    auto good = runtime::spawn([] { return 5; });
    EXPECT_EQ(value_of(*good), 5);
    cw::panic::set_hook(old);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, "cwr-net");
    EXPECT_EQ(reports[0].message, "boom in task");
    // The exception carries no source position of its own; the report adds one, and it has to name
    // this file.
    EXPECT_NE(reports[0].location.find("runtime_test.cpp"), std::string::npos);
}

TEST(Runtime, FailedBuildIsTriedAgainAtTheNextCall) {
    // A stack no system can give makes the first thread fail to start.
    runtime::set_thread_stack_size(std::size_t(1) << 47);
    auto first = runtime::get();
    // An existing runtime makes the failure impossible to provoke, so the size is reset and the
    // rest skipped.
    if (first.has_value()) {
        runtime::set_thread_stack_size(0);
        CW_SKIP() << "the runtime was built earlier in this process";
    }
    EXPECT_TRUE(first.error().code);
    // spawn needs the runtime as well and hands on the build's error in place of a task.
    auto spawned = runtime::spawn([] { return 1; });
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error().code, first.error().code);

    runtime::set_thread_stack_size(0);
    // Many first callers at once: one runtime, built once.
    std::vector<std::thread> callers;
    std::mutex mu;
    // Equal pointers collapse into one entry and a failed call adds nullptr, so one non-null entry
    // means that all eight callers got the same runtime.
    std::set<runtime::Runtime*> seen;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            // Called before the lock is taken, so the first calls can overlap; only the insert is
            // serialised.
            auto r = runtime::get();
            std::lock_guard lk(mu);
            seen.insert(r ? r.value() : nullptr);
        });
    for (auto& c : callers) c.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(*seen.begin(), nullptr);
    auto t = runtime::spawn([] { return 3; });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(value_of(*t), 3);
}

TEST(Runtime, BlockingRunsInPlace) {
    auto id = std::this_thread::get_id();
    EXPECT_EQ(runtime::blocking([&] { return std::this_thread::get_id(); }), id);
    auto t = runtime::spawn([] {
        auto here = std::this_thread::get_id();
        // Compared inside the task, because only there is the pool thread's id at hand.
        return runtime::blocking([] { return std::this_thread::get_id(); }) == here;
    });
    EXPECT_TRUE(value_of(*t));
}

}  // namespace
