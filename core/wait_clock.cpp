/*
 * Provides one shared steady clock whose slice is the whole remaining wait, so waiters block
 * without polling.
 */
#include "core/wait_clock.h"

namespace cw::wait_clock {

namespace {

struct Steady final : WaitClock {
    Clock::time_point now() override { return Clock::now(); }
    Clock::duration slice(Clock::duration left) override { return left; }
};

}  // namespace

WaitClock& steady() {
    static Steady clock;
    return clock;
}

}  // namespace cw::wait_clock
