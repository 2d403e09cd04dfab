/*
 * Starts a translation as a runtime task and keeps the handle through which its one outcome is
 * fetched. start_translate_with creates the progress counter, the thinking flag and the stop
 * source, and the job works on the same objects the handle reads, so both can be watched while it
 * runs. poll and wait hand what they receive to resolved, which stores the outcome; from then on
 * they return the stored one and leave the task alone. When the task cannot start, the handle is
 * built with a failure already in it.
 */
#include "core/chat/translation.h"

#include <condition_variable>

#include "core/cancel.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::chat::translation {

// The guard travels with the reference, so the mutex stays held until the returned ProgressLock is
// destroyed; used as a temporary, it covers just that one statement.
ProgressLock lock(SharedProgress& shared) { return {std::unique_lock(shared.mutex), shared.value}; }

TranslateRun::TranslateRun(std::optional<Finished> outcome, std::optional<runtime::Task<Finished>> task,
                           std::stop_source cancel, std::shared_ptr<SharedProgress> progress, Thinking thinking)
    : outcome_(std::move(outcome)),
      task_(std::move(task)),
      cancel_(std::move(cancel)),
      progress_(std::move(progress)),
      thinking_(std::move(thinking)) {}

TranslateRun::TranslateRun(TranslateRun&& o) noexcept
    : outcome_(std::move(o.outcome_)),
      task_(std::move(o.task_)),
      cancel_(std::move(o.cancel_)),
      progress_(std::move(o.progress_)),
      thinking_(std::move(o.thinking_)),
      owned_(std::exchange(o.owned_, false)) {
    // Moving from an optional leaves it engaged. Without the reset, poll on the old handle would
    // still reach for a task it no longer has.
    o.task_.reset();
}

TranslateRun::~TranslateRun() {
    // A moved-from handle has owned_ false and must not stop the job that the new handle now
    // holds.
    if (!owned_ || outcome_) return;
    if (!task_) {
        cancel_.request_stop();
        return;
    }
    // One last look: a task that has already delivered, or is gone, needs no stop.
    if (resolved(task_->poll())) return;
    cancel();
}

void TranslateRun::cancel() {
    cancel_.request_stop();
    if (task_) task_->cancel();
}

std::pair<std::uint64_t, std::uint64_t> TranslateRun::progress() const {
    auto l = lock(*progress_);
    return {l.progress.done, l.progress.total};
}

const Finished* TranslateRun::resolved(Recv<Finished> received) {
    switch (received.status) {
        case RecvStatus::Value: outcome_ = std::move(*received.value); break;
        // The task ended without handing over a result. That counts as a cancellation if this run
        // asked for a stop, and as a failure otherwise.
        case RecvStatus::Disconnected:
            if (cancel_.stop_requested()) {
                outcome_ = cancelled();
            } else {
                outcome_ = Finished{executor::ActionResult::failed(std::string(
                                        i18n::text_at(i18n::CURRENT, "Translate.StoppedUnexpectedly"))),
                                    kKind, std::nullopt, std::nullopt};
            }
            break;
        case RecvStatus::Empty:
        case RecvStatus::TimedOut: return nullptr;
    }
    return &*outcome_;
}

const Finished* TranslateRun::poll() {
    if (outcome_) return &*outcome_;
    if (!task_) return nullptr;
    return resolved(task_->poll());
}

const Finished* TranslateRun::wait(Duration limit) {
    if (outcome_) return &*outcome_;
    if (!task_) return nullptr;
    return resolved(task_->wait_for(limit));
}

TranslateRun start_translate_with(TranslateRequest request, ProviderLink link, TranslateLimits limits) {
    auto progress = std::make_shared<SharedProgress>();
    auto thinking = std::make_shared<std::atomic<bool>>(false);
    std::stop_source cancel;
    JobState state{std::move(request), std::move(link), limits, progress, thinking, cancel.get_token()};
    auto task = runtime::spawn(
        [state = std::move(state)](std::stop_token task_stop) mutable { return translate(std::move(state), task_stop); });
    if (!task) {
        log::error(kTarget, "translate: the network runtime did not start: {}", task.error().message());
        Finished failed{executor::ActionResult::failed(i18n::tf("Translate.NotStarted", {task.error().message()})),
                        kKind, std::nullopt, std::nullopt};
        return TranslateRun(std::move(failed), std::nullopt, std::move(cancel), std::move(progress),
                            std::move(thinking));
    }
    return TranslateRun(std::nullopt, std::move(task).value(), std::move(cancel), std::move(progress),
                        std::move(thinking));
}

std::string cancelled_reason_in(std::string_view code) {
    return std::string(i18n::text_at(i18n::language_of(code), "Translate.Cancelled"));
}

Finished cancelled() {
    return executor::cancelled(kKind, cancelled_reason_in(i18n::code_of(i18n::CURRENT.load())));
}

void wait_or_cancel(Duration d, std::stop_token stop) {
    // Far beyond any real wait, and safe from overflow when added to the clock.
    constexpr Duration kForever = std::chrono::hours(24 * 365 * 100);
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    // Nothing notifies cv, and the predicate is constantly false, so a spurious wakeup goes back
    // to waiting; the stop token or the elapsed time ends it.
    if (d >= kForever)
        cv.wait(lk, stop, [] { return false; });
    else
        cv.wait_for(lk, stop, d, [] { return false; });
}

}  // namespace cw::chat::translation
