// The time a wait with a deadline counts on: the steady clock, or one that a test moves by
// hand, so that a deadline is reached where the test says however busy the machine is. A wait
// blocks on its event for a slice at a time and reads the clock between slices.
#pragma once

#include <algorithm>
#include <chrono>

#include "core/channel.h"

namespace cw::wait_clock {

using Clock = std::chrono::steady_clock;

struct WaitClock {
    virtual ~WaitClock() = default;
    virtual Clock::time_point now() = 0;
    // How long a wait with `left` to its deadline (by this clock) may block on its event
    // before it reads the clock again: all of it on the steady clock.
    virtual Clock::duration slice(Clock::duration left) = 0;
};

// The steady clock.
WaitClock& steady();

// What is left to `deadline` by `clock`, never below zero.
inline Clock::duration left_until(WaitClock& clock, Clock::time_point deadline) {
    return std::max(Clock::duration::zero(), deadline - clock.now());
}

// The next value until `deadline` by `clock` (one look once it has passed): Value,
// Disconnected or TimedOut.
template <class T>
Recv<T> recv_until(Receiver<T>& rx, Clock::time_point deadline, WaitClock& clock) {
    for (;;) {
        const Clock::duration left = left_until(clock, deadline);
        Recv<T> r = rx.recv_timeout(clock.slice(left));
        if (r.status != RecvStatus::TimedOut || left == Clock::duration::zero()) return r;
    }
}

}  // namespace cw::wait_clock
