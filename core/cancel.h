// Cancellation: a shared flag another thread may set, and waits that end early on stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace cw {

// The cancel flag of a run: owned by the caller, read by the worker.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_set(const CancelFlag& f) { return f && f->load(std::memory_order_acquire); }

// Sleeps for `d` unless stop is requested first. Returns false when stopped.
template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

// Sleeps the full duration on the monotonic clock, resuming after interruptions.
void sleep_steady(std::chrono::nanoseconds d);

}  // namespace cw
