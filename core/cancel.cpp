/*
 * Fixes one absolute monotonic deadline up front, so restarting the wait after a signal does not
 * lengthen it.
 */
#include "core/cancel.h"

#include <cerrno>
#include <ctime>

namespace cw {

void sleep_steady(std::chrono::nanoseconds d) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum can pass one second: 900'000'000 + 200'000'000 carries 1 into the seconds and leaves
    // 100'000'000, keeping tv_nsec below a full second.
    long long ns = now.tv_nsec + d.count() % 1'000'000'000;
    timespec until{now.tv_sec + static_cast<time_t>(d.count() / 1'000'000'000) + static_cast<time_t>(ns / 1'000'000'000),
                   static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace cw
