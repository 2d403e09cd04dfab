// A clock the test moves by hand, for code that counts a deadline on it. Every reading and
// every slice of a wait is counted, so that the test knows when the code has begun to wait and
// when it has looked at the time again after a move, however busy the machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/wait_clock.h"
#include "support/wait.h"

namespace cw::test {

struct HandClock final : wait_clock::WaitClock {
    using Clock = std::chrono::steady_clock;

    // Called on the waiting thread at each slice, before the wait blocks.
    std::function<void()> on_wait;

    Clock::time_point now() override {
        std::lock_guard lk(mu_);
        ++reads_;
        cv_.notify_all();
        return t_;
    }
    // A wait looks at the clock again soon: the time moves only by hand.
    Clock::duration slice(Clock::duration left) override {
        if (on_wait) on_wait();
        std::lock_guard lk(mu_);
        ++slices_;
        cv_.notify_all();
        return std::min<Clock::duration>(left, std::chrono::milliseconds(2));
    }

    // Until the code waits on this clock (true), or has said it ended.
    bool wait_waiting() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return slices_ > 0 || ended_; }) && slices_ > 0;
    }
    // Moves the clock; then until the code has read it twice more (it looked at the moved time
    // and went round again: true) or has said it ended.
    bool move_and_look(Clock::duration d) {
        std::unique_lock lk(mu_);
        t_ += d;
        const std::uint64_t after = reads_ + 2;
        cv_.wait_for(lk, kPatience, [&] { return reads_ >= after || ended_; });
        return reads_ >= after;
    }
    // Moves the clock, for code that reads it on the test's own thread.
    void move(Clock::duration d) {
        std::lock_guard lk(mu_);
        t_ += d;
    }
    // Until the code has said it ended (true).
    bool wait_end() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return ended_; });
    }
    // Said by the code's thread once the code under test has returned.
    void end() {
        std::lock_guard lk(mu_);
        ended_ = true;
        cv_.notify_all();
    }
    bool has_ended() {
        std::lock_guard lk(mu_);
        return ended_;
    }
    // Until the clock has been read once (true), or the code has said it ended.
    bool wait_read() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return reads_ > 0 || ended_; }) && reads_ > 0;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    Clock::time_point t_ = Clock::now();
    std::uint64_t reads_ = 0, slices_ = 0;
    bool ended_ = false;
};

}  // namespace cw::test
