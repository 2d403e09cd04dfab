// The shared runtime for network work: a pool of threads named "cwr-net" that runs tasks,
// blocking callables `T f(std::stop_token)`. The owner keeps a Task<T> handle, polls it once
// per frame (never blocking) and cancels the work by dropping the handle.
//
// Tasks block on I/O, so the pool grows whenever every thread is busy: no task ever waits
// behind a long stream or a sleeping loop. Threads are kept once started (a child process
// started from a thread dies with that thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <source_location>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/panic.h"
#include "core/result.h"

namespace cw::runtime {

inline constexpr const char* kThreadName = "cwr-net";
inline constexpr std::size_t kInitialThreads = 2;

// One unit of work on the pool. run() is called once, on a pool thread.
struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
};

class Runtime {
public:
    // Queues a job; starts another thread when none is free. When the system refuses a new
    // thread the job waits for a free one (logged).
    void submit(std::unique_ptr<Job> job);
    // Threads started so far (they are never retired).
    std::size_t thread_count() const;
    // No job is queued and every thread waits for work: every task handed in so far has
    // ended and its callable is destroyed.
    bool idle() const;

    struct Pool;
    explicit Runtime(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

private:
    std::shared_ptr<Pool> pool_;
};

// The process-wide runtime, built at the first call; when building fails (the system refuses
// the threads) the error is returned, nothing is kept, and the next call tries again.
Result<Runtime*, IoError> get();
// The process-wide runtime is idle, or none was built.
bool idle();

// Stack size in bytes for threads the runtime starts from now on; 0 (the default) is the
// system's default size. A size the system cannot give makes the thread start fail.
void set_thread_stack_size(std::size_t bytes);

// The stop token of the task running on the calling thread; a token that never stops
// elsewhere. Blocking calls (HTTP transfers) default to it, so a dropped Task aborts them.
std::stop_token current_stop_token();

// Runs a blocking step where the caller is: on a runtime thread other tasks are not held up
// (the pool grows instead), and on any other thread it is simply a call.
template <class F>
decltype(auto) blocking(F&& f) {
    return std::forward<F>(f)();
}

namespace detail {
struct CurrentStopScope {
    explicit CurrentStopScope(std::stop_token t);
    ~CurrentStopScope();
    std::stop_token previous;
};

template <class F>
auto invoke(F& f, std::stop_token st) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&, std::stop_token>>) {
            f(st);
            return std::monostate{};
        } else {
            return f(st);
        }
    } else if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        return std::monostate{};
    } else {
        return f();
    }
}

template <class F>
using task_result_t = decltype(invoke(std::declval<F&>(), std::stop_token{}));

template <class F, class T>
struct TaskJob final : Job {
    TaskJob(F fn, Sender<T> s, std::stop_token t, std::source_location w)
        : f(std::move(fn)), tx(std::move(s)), stop(std::move(t)), where(w) {}
    void run() override {
        if (stop.stop_requested()) return;  // dropped before it started: never run
        CurrentStopScope scope(stop);
        // A send to a dropped handle fails silently; an exception is the panic case: it is
        // reported, nothing is sent, and the owner sees the task gone.
        panic::guard(where, [&] { tx.send(invoke(f, stop)); });
    }
    F f;
    Sender<T> tx;
    std::stop_token stop;
    std::source_location where;
};
}  // namespace detail

// The handle of one task: movable, not copyable; dropping it requests stop.
template <class T>
class Task {
public:
    Task(Receiver<T> rx, std::stop_source stop) : rx_(std::move(rx)), stop_(std::move(stop)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            stop_.request_stop();
            rx_ = std::move(o.rx_);
            stop_ = std::move(o.stop_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { stop_.request_stop(); }

    // Requests stop without giving up the handle: the result, if one is sent, can still be polled.
    void cancel() { stop_.request_stop(); }

    // Never blocks: Value (the task's result; the task is over), Empty (still running or
    // queued), Disconnected (gone without a value: cancelled or panicked).
    Recv<T> poll() { return rx_.try_recv(); }
    // Blocking forms for worker threads and tests; never on the window's thread.
    Recv<T> wait() { return rx_.recv(); }
    template <class Rep, class Period>
    Recv<T> wait_for(std::chrono::duration<Rep, Period> limit) {
        return rx_.recv_timeout(limit);
    }

private:
    Receiver<T> rx_;
    std::stop_source stop_;
};

// Runs f(stop_token) (or f()) as a task on the shared runtime. A callable returning void
// gives a Task<std::monostate>. The error is that of get().
template <class F>
auto spawn(F f, std::source_location where = std::source_location::current())
    -> Result<Task<detail::task_result_t<F>>, IoError> {
    using T = detail::task_result_t<F>;
    auto rt = get();
    if (!rt) return err(rt.error());
    auto ch = make_channel<T>();
    std::stop_source stop;
    rt.value()->submit(std::make_unique<detail::TaskJob<F, T>>(std::move(f), std::move(ch.sender),
                                                               stop.get_token(), where));
    return Task<T>(std::move(ch.receiver), std::move(stop));
}

}  // namespace cw::runtime
