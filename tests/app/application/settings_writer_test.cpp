#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/application/settings_writer.h"
#include "core/settings.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::app::settings_bridge;
using settings::Settings;
namespace fs = std::filesystem;

namespace {

Settings with_volume(int v) {
    Settings s;
    s.volume = static_cast<std::uint8_t>(v);
    return s;
}

std::uint8_t volume_on_disk(const fs::path& p) {
    auto loaded = Settings::load(p);
    EXPECT_EQ(loaded.origin.kind, settings::LoadOrigin::Kind::Read);
    return loaded.settings.volume;
}

bool wait_answer(Receiver<bool>& rx) {
    auto r = rx.recv();
    return r.ok() && *r.value;
}

struct Counter {
    std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
    Repaint repaint() const {
        return [n = n] { ++*n; };
    }
    int value() const { return n->load(); }
};

struct Flags {
    bool failed, raised, notice;
    bool operator==(const Flags&) const = default;
};
Flags flags(Refusals& r) {
    std::lock_guard lk(r.mu);
    return {r.failed, r.raised, r.notice};
}
// A writer whose settings folder is a plain file, so every save fails; `window` counts the
// repaints it asks for.
struct BlockedWriter {
    test::TempDir dir;
    fs::path path = blocked_path(dir);
    SettingsWriter w{path};
    Counter window;

    BlockedWriter() { w.refusals->repaint = window.repaint(); }
    static fs::path blocked_path(const test::TempDir& dir) {
        test::write_bytes(dir / "plain", "x");
        return dir / "plain" / "config.v2.json";
    }
};

// A clock the test moves. The writer, waiting for the next order or the period's end, looks
// only when the clock moves: an order sent before a move is taken at the moved time. Each move
// waits until the writer waits again (or has stopped waiting to write), so that what the test
// checks next is what the writer did at that time, however busy the machine.
struct HandClock final : QuietClock {
    std::mutex mu;
    std::condition_variable cv;
    Clock::time_point t{};
    std::uint64_t moves = 0, looked = 0;  // the writer has looked after `looked` moves
    bool waiting = false, let_go = false;

    Clock::time_point now() override {
        std::lock_guard lk(mu);
        return t;
    }
    Recv<Order> next_until(Receiver<Order>& orders, Clock::time_point until) override {
        std::unique_lock lk(mu);
        for (;;) {
            auto r = orders.try_recv();
            if (r.status != RecvStatus::Empty || t >= until || let_go) {
                looked = moves;
                cv.notify_all();
                if (r.status != RecvStatus::Empty) return r;
                return {RecvStatus::TimedOut, std::nullopt};
            }
            looked = moves;
            waiting = true;
            cv.notify_all();
            cv.wait(lk, [&] { return moves != looked || let_go; });
            waiting = false;
        }
    }
    void advance(Clock::duration d) {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, test::kPatience, [&] { return waiting; })) {
            ADD_FAILURE() << "the writer is not waiting for an order or the end of its quiet period";
            return;
        }
        t += d;
        ++moves;
        cv.notify_all();
        cv.wait(lk, [&] { return looked == moves; });  // back to waiting, or gone to write
    }
    // From now on the writer waits for nothing, so that it can end.
    void release() {
        std::lock_guard lk(mu);
        let_go = true;
        cv.notify_all();
    }
};

// A writer on a hand clock; the clock lets go before the writer is dropped.
struct HandTimedWriter {
    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
    SettingsWriter w;
    explicit HandTimedWriter(const fs::path& path) : w(path, clock) {}
    ~HandTimedWriter() { clock->release(); }
};

// What the window does each frame: take the notice.
bool take_notice(Refusals& r) {
    std::lock_guard lk(r.mu);
    return std::exchange(r.notice, false);
}

}  // namespace

TEST(SettingsWriter, ABurstOfOrdersBecomesOneWriteOfTheNewest) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    std::uint64_t writes_before = settings::TEMPORARY_COUNTER.load();
    SettingsWriter w(path);
    // A hundred changes: one write_atomic, which is one flush to disk.
    for (int i = 1; i < 100; ++i) w.send(with_volume(i));
    auto rx = w.send_reporting(with_volume(100), nullptr);
    EXPECT_TRUE(wait_answer(rx));
    EXPECT_EQ(settings::TEMPORARY_COUNTER.load() - writes_before, 1u);
    EXPECT_EQ(volume_on_disk(path), 100);
}

TEST(SettingsWriter, EachOrderStartsTheQuietPeriodAgain) {
    // Orders 50 ms apart for longer than one period: a deadline counted from the first order
    // would have written during the series.
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    std::uint64_t writes_before = settings::TEMPORARY_COUNTER.load();
    HandTimedWriter h(path);
    for (int i = 1; i <= 16; ++i) {
        h.w.send(with_volume(i));
        h.clock->advance(std::chrono::milliseconds(50));
        EXPECT_EQ(settings::TEMPORARY_COUNTER.load() - writes_before, 0u) << "written after order " << i;
    }
    EXPECT_FALSE(fs::exists(path));
    // The last order came with the last move: its period ends a whole period later.
    auto rx = h.w.send_reporting(with_volume(17), nullptr);
    h.clock->advance(std::chrono::milliseconds(0));
    h.clock->advance(kQuietPeriod - std::chrono::milliseconds(1));
    EXPECT_EQ(settings::TEMPORARY_COUNTER.load() - writes_before, 0u) << "written before its quiet period ended";
    EXPECT_FALSE(fs::exists(path));
    h.clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(wait_answer(rx));
    EXPECT_EQ(settings::TEMPORARY_COUNTER.load() - writes_before, 1u);
    EXPECT_EQ(volume_on_disk(path), 17);
}

TEST(SettingsWriter, EveryReplyGetsTheOutcomeAndAsksForARepaint) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    Counter a, b;
    Receiver<bool> ra, rb;
    {
        SettingsWriter w(path);
        ra = w.send_reporting(with_volume(1), a.repaint());
        w.send(with_volume(2));
        rb = w.send_reporting(with_volume(3), b.repaint());
        EXPECT_TRUE(wait_answer(ra));
        EXPECT_TRUE(wait_answer(rb));
    }
    EXPECT_EQ(a.value(), 1);
    EXPECT_EQ(b.value(), 1);
    EXPECT_EQ(volume_on_disk(path), 3);
    EXPECT_EQ(ra.try_recv().status, RecvStatus::Disconnected);  // one answer only
}

TEST(SettingsWriter, ClosingWritesThePendingSnapshot) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    {
        SettingsWriter w(path);
        w.send(with_volume(7));
        w.send(with_volume(9));
    }
    EXPECT_EQ(volume_on_disk(path), 9);
}

TEST(SettingsWriter, RunsOnANamedThread) {
    test::TempDir dir;
    SettingsWriter w(dir / "config.v2.json");
    ASSERT_TRUE(w.thread);
    // The thread names itself as it starts.
    char name[32] = {};
    test::wait_until([&] {
        return pthread_getname_np(w.thread->native_handle(), name, sizeof name) == 0 &&
               std::string(name) == "settings-writer";
    });
    EXPECT_STREQ(name, "settings-writer");
}

TEST(SettingsWriter, AFailedReportedSaveRaisesOnlyWhenTheCallerDoes) {
    auto& log = test::fresh_log_capture();
    BlockedWriter b;
    auto& [dir, path, w, window] = b;

    auto rx = w.send_reporting(with_volume(1), nullptr);
    EXPECT_FALSE(wait_answer(rx));
    EXPECT_EQ(flags(*w.refusals), (Flags{true, false, false}));
    EXPECT_EQ(window.value(), 0);
    EXPECT_TRUE(log.has_prefix("settings not written to " + path.string() + " ("));

    w.refusals->raise();
    EXPECT_EQ(flags(*w.refusals), (Flags{true, true, true}));
    EXPECT_EQ(window.value(), 1);
}

TEST(SettingsWriter, OneNoticePerFailureUntilASaveSucceeds) {
    BlockedWriter b;
    auto& [dir, path, w, window] = b;

    // An order without reply in the gathered set makes the writer raise by itself.
    auto failing_round = [&] {
        w.send(with_volume(1));
        auto rx = w.send_reporting(with_volume(2), nullptr);
        EXPECT_FALSE(wait_answer(rx));
    };
    failing_round();
    EXPECT_TRUE(take_notice(*w.refusals));
    failing_round();
    EXPECT_FALSE(take_notice(*w.refusals));  // already told
    EXPECT_EQ(window.value(), 1);

    fs::remove(dir / "plain");
    auto ok = w.send_reporting(with_volume(3), nullptr);
    EXPECT_TRUE(wait_answer(ok));
    EXPECT_EQ(flags(*w.refusals), (Flags{false, false, false}));

    fs::remove_all(dir / "plain");
    test::write_bytes(dir / "plain", "x");
    failing_round();
    EXPECT_TRUE(take_notice(*w.refusals));
    EXPECT_EQ(window.value(), 2);
}

TEST(SettingsWriter, RaiseWithoutAFailureDoesNothing) {
    Refusals r;
    Counter window;
    r.repaint = window.repaint();
    r.raise();
    EXPECT_EQ(flags(r), (Flags{false, false, false}));
    EXPECT_EQ(window.value(), 0);
}

TEST(SettingsWriter, AfterTheThreadIsGoneEveryCallFailsAndTellsOnce) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    SettingsWriter w(dir / "config.v2.json");
    // Replace the channel by one nobody reads: the thread ends and sends fail.
    auto dead = make_channel<Order>();
    dead.receiver.reset();
    w.orders = dead.sender;

    w.send(with_volume(1));
    EXPECT_EQ(log.count("settings not handed to the writing thread (sending on a closed channel)"), 1u);
    EXPECT_EQ(flags(*w.refusals), (Flags{true, true, true}));
    Counter caller;
    auto rx = w.send_reporting(with_volume(2), caller.repaint());
    auto r = rx.try_recv();  // answered at once, without waiting
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r.value);
    EXPECT_EQ(caller.value(), 1);
    EXPECT_FALSE(fs::exists(dir / "config.v2.json"));
}

TEST(SettingsWriter, WithoutAChannelOrdersAreDroppedSilently) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    SettingsWriter w(dir / "config.v2.json");
    w.orders.reset();
    EXPECT_FALSE(w.hand(Order{with_volume(1), std::nullopt}));
    auto rx = w.send_reporting(with_volume(2), nullptr);
    auto r = rx.try_recv();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r.value);
    EXPECT_EQ(flags(*w.refusals), (Flags{true, false, false}));
    w.send(with_volume(3));
    EXPECT_EQ(flags(*w.refusals), (Flags{true, true, true}));
    EXPECT_TRUE(log.records().empty());
}
