/*
 * Runs queued jobs on detached threads that share one Pool. Runtime::submit queues a job under the
 * pool's mutex and either wakes a waiting thread or starts another; thread_main takes jobs from
 * the front and runs them with the mutex released. The first successful get() builds the
 * process-wide Runtime and publishes it through an atomic pointer. CurrentStopScope keeps the
 * running task's stop token in a thread-local.
 */
#include "core/runtime.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log.h"
#include "core/thread.h"

namespace cw::runtime {

struct Runtime::Pool {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Job>> queue;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool abandoned = false;  // a build that failed half-way: its threads end
};

namespace {

constexpr const char* kTarget = "clipwright_core::runtime";

std::atomic<Runtime*> RUNTIME{nullptr};
std::mutex CREATING;
std::atomic<std::size_t> g_stack_size{0};
thread_local std::stop_token t_current_stop;

void* thread_main(void* arg) {
    // The thread holds its own reference, so the Pool outlives a failed build until the last
    // thread has left.
    std::shared_ptr<Runtime::Pool> pool(std::move(*static_cast<std::shared_ptr<Runtime::Pool>*>(arg)));
    delete static_cast<std::shared_ptr<Runtime::Pool>*>(arg);
    thread::set_current_name(kThreadName);
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lk(pool->mu);
            ++pool->idle;
            pool->cv.wait(lk, [&] { return !pool->queue.empty() || pool->abandoned; });
            --pool->idle;
            if (pool->abandoned) return nullptr;
            job = std::move(pool->queue.front());
            pool->queue.pop_front();
        }
        job->run();  // the job holds its own panic boundary
        // Destroyed before the thread counts itself idle again, so idle() is true only once the
        // callables are gone.
        job.reset();
    }
}

// Starts one detached pool thread; 0 or the system's error number. Called with pool->mu held.
int start_thread(const std::shared_ptr<Runtime::Pool>& pool) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr)) return e;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int e = 0;
    if (std::size_t stack = g_stack_size.load()) e = pthread_attr_setstacksize(&attr, stack);
    if (!e) {
        auto* arg = new std::shared_ptr<Runtime::Pool>(pool);
        pthread_t t;
        e = pthread_create(&t, &attr, thread_main, arg);
        if (e)
            delete arg;
        else
            ++pool->threads;
    }
    pthread_attr_destroy(&attr);
    return e;
}

Result<std::unique_ptr<Runtime>, IoError> build() {
    auto pool = std::make_shared<Runtime::Pool>();
    // Held throughout, so new threads wait at the mutex until the build has succeeded or set
    // abandoned.
    std::lock_guard lk(pool->mu);
    for (std::size_t i = 0; i < kInitialThreads; ++i) {
        if (int e = start_thread(pool)) {
            pool->abandoned = true;
            pool->cv.notify_all();
            return err(IoError::from_errno(e));
        }
    }
    return std::make_unique<Runtime>(pool);
}

}  // namespace

void Runtime::submit(std::unique_ptr<Job> job) {
    std::lock_guard lk(pool_->mu);
    pool_->queue.push_back(std::move(job));
    // A notified thread still counts as idle until it wakes, so idle is compared with the queue
    // length, not with zero. With one idle thread and two quick submits, the first gives 1 >= 1
    // and notifies; the second gives 1 >= 2, false, and starts a thread.
    if (pool_->idle >= pool_->queue.size()) {
        pool_->cv.notify_one();
        return;
    }
    if (int e = start_thread(pool_))
        log::warn(kTarget, "runtime: no new thread ({}); the task waits for a free one",
                  IoError::from_errno(e).message());
}

std::size_t Runtime::thread_count() const {
    std::lock_guard lk(pool_->mu);
    return pool_->threads;
}

bool Runtime::idle() const {
    std::lock_guard lk(pool_->mu);
    return pool_->queue.empty() && pool_->idle == pool_->threads;
}

Result<Runtime*, IoError> get() {
    if (Runtime* rt = RUNTIME.load(std::memory_order_acquire)) return rt;
    std::lock_guard lk(CREATING);
    // Another caller may have finished building while this one waited for the lock.
    if (Runtime* rt = RUNTIME.load(std::memory_order_acquire)) return rt;
    auto built = build();
    if (!built) return err(built.error());
    Runtime* rt = built.value().release();  // lives until the process ends
    RUNTIME.store(rt, std::memory_order_release);
    return rt;
}

bool idle() {
    Runtime* rt = RUNTIME.load(std::memory_order_acquire);
    return !rt || rt->idle();
}

void set_thread_stack_size(std::size_t bytes) { g_stack_size.store(bytes); }

std::stop_token current_stop_token() { return t_current_stop; }

namespace detail {
// Saves the previous token so that nested scopes restore it in reverse order.
CurrentStopScope::CurrentStopScope(std::stop_token t) : previous(std::exchange(t_current_stop, std::move(t))) {}
CurrentStopScope::~CurrentStopScope() { t_current_stop = std::move(previous); }
}  // namespace detail

}  // namespace cw::runtime
