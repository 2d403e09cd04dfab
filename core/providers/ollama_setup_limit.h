// A blocking call under a time limit of its own: it gets a stop token that fires when the
// limit passes or when the calling task is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/io_error.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/thread.h"

namespace cw::providers::ollama_setup {

template <class T>
struct Limited {
    T value;
    bool timed_out = false;  // the limit passed before the call returned
};

// The limit is kept by a thread of its own. When the system refuses it, the call is not made
// (without its limit it could wait for ever) and the refusal is the error.
template <class F>
auto within(std::chrono::nanoseconds limit, F&& f) -> Result<Limited<decltype(f(std::stop_token{}))>, IoError> {
    std::stop_source source;
    std::stop_callback follow(runtime::current_stop_token(), [&] { source.request_stop(); });
    std::mutex mu;
    std::condition_variable_any cv;
    bool fired = false;
    auto timer = thread::start("", [&](std::stop_token done) {
        std::unique_lock lk(mu);
        if (!cv.wait_for(lk, done, limit, [] { return false; }) && !done.stop_requested()) {
            fired = true;
            source.request_stop();
        }
    });
    if (!timer) return err(std::move(timer).error());
    auto value = f(source.get_token());
    timer->request_stop();
    timer->join();
    return Limited<decltype(value)>{std::move(value), fired};
}

}  // namespace cw::providers::ollama_setup
