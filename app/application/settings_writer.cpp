/*
 * Orders travel over a channel to one thread, which gathers them into a batch, saves the newest
 * copy and answers the replies of the whole batch. Success or failure is recorded in the shared
 * Refusals, whose raise() turns a failure into one notice until a save succeeds again. Destroying
 * the writer closes the channel, which makes the thread save what it holds and end before the join
 * returns.
 */
#include "app/application/settings_writer.h"

#include <system_error>
#include <deque>

#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app::settings_bridge {
namespace {

constexpr std::string_view kTarget = "Clipwright::settings_bridge";

struct SteadyClock final : QuietClock {
    Clock::time_point now() override { return Clock::now(); }
    Recv<Order> next_until(Receiver<Order>& orders, Clock::time_point until) override {
        return orders.recv_until(until);
    }
};

// Each turn of the outer loop is one batch, and each further order starts the quiet period again.
// Orders at 0, 300 and 600 ms lead to a single write at about 1100 ms, with the third order's
// settings.
void write_loop(Receiver<Order>& rx, const fs::path& path, Refusals& refusals, QuietClock& clock) {
    for (;;) {
        auto first = rx.recv();
        if (!first.ok()) return;
        settings::Settings newest = std::move(first.value->settings);
        std::deque<Reply> replies;
        // Set when some order in the batch has nobody waiting for its outcome; this thread must
        // then raise a failure itself.
        bool unreplied = !first.value->reply;
        if (first.value->reply) replies.push_back(std::move(*first.value->reply));
        first.value.reset();

        bool closed = false;
        for (;;) {
            auto next = clock.next_until(rx, clock.now() + kQuietPeriod);
            if (next.status == RecvStatus::TimedOut) break;
            if (!next.ok()) {
                // A closed channel ends the wait but not the batch: the newest settings are still
                // saved before the thread returns.
                closed = true;
                break;
            }
            newest = std::move(next.value->settings);
            if (next.value->reply)
                replies.push_back(std::move(*next.value->reply));
            else
                unreplied = true;
        }

        auto saved = newest.save(path);
        if (!saved) {
            log::warn(kTarget, "settings not written to {} ({})", utf8::lossy(path.native()),
                      saved.error().message());
            {
                // The lock ends with this block because raise() takes the same mutex, which is not
                // recursive.
                std::lock_guard lk(refusals.mu);
                refusals.failed = true;
            }
            if (unreplied) refusals.raise();
        } else {
            std::lock_guard lk(refusals.mu);
            // Clearing raised lets the next failure be told again, and clearing notice withdraws
            // one not yet shown.
            refusals.failed = refusals.raised = refusals.notice = false;
        }
        // Answered only after the flags are set, so that whoever reads false and calls raise()
        // finds failed already true.
        while (!replies.empty()) {
            replies.front().answer(saved.has_value());
            replies.pop_front();  // an answered reply asks for a repaint
        }
        if (closed) return;
    }
}

}  // namespace

Reply::~Reply() {
    if (answer_) answer_->send(false);
    answer_.reset();
    if (repaint_) repaint_();
}

void Reply::answer(bool saved) {
    if (!answer_) return;
    answer_->send(saved);
    answer_.reset();
}

void Refusals::raise() {
    std::optional<Repaint> to_call;
    {
        std::lock_guard lk(mu);
        // A second failure in a row stops here, since raised stays set until a save succeeds.
        if (!failed || raised) return;
        raised = notice = true;
        to_call = repaint;
    }
    // Called outside the lock, so the callback cannot hold up or deadlock on the mutex. Before a
    // repaint is filled in, the notice simply waits.
    if (to_call && *to_call) (*to_call)();
}

SettingsWriter::SettingsWriter(fs::path settings_path, std::shared_ptr<QuietClock> clock)
    : refusals(std::make_shared<Refusals>()), ended_well_(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = make_channel<Order>();
    if (!clock) clock = std::make_shared<SteadyClock>();
    auto started =
        cw::thread::start("settings-writer", [rx = std::move(rx), path = std::move(settings_path), refusals = refusals,
                                              ended = ended_well_, clock = std::move(clock)]() mutable {
            write_loop(rx, path, *refusals, *clock);
            ended->store(true);
        });
    if (!started) {
        // The lambda, and with it the receiving end, is gone: every later send fails.
        log::warn(kTarget, "settings writer not started ({}): this session's changes are not saved",
                  started.error().message());
        return;
    }
    thread = std::move(started).value();
    orders = std::move(tx);
}

SettingsWriter::~SettingsWriter() {
    // The sender must go before the join: the thread ends only once the channel is closed.
    orders.reset();
    if (!thread) return;
    if (thread->joinable()) thread->join();
    if (!ended_well_->load()) log::warn(kTarget, "the settings writer stopped on a panic");
}

bool SettingsWriter::hand(Order order) {
    if (!orders) return false;
    if (!orders->send(std::move(order))) {
        log::warn(kTarget, "settings not handed to the writing thread ({})", "sending on a closed channel");
        return false;
    }
    return true;
}

void SettingsWriter::send(settings::Settings settings) {
    if (hand(Order{std::move(settings), std::nullopt})) return;
    {
        std::lock_guard lk(refusals->mu);
        refusals->failed = true;
    }
    refusals->raise();
}

Receiver<bool> SettingsWriter::send_reporting(settings::Settings settings, Repaint repaint) {
    auto [tx, rx] = make_oneshot<bool>();
    // When the order is refused, its Reply is destroyed with it and sends false, so the receiver
    // gets an answer either way. Nothing is raised here; take_save_replies does that on reading
    // the false.
    if (!hand(Order{std::move(settings), Reply(std::move(tx), std::move(repaint))})) {
        std::lock_guard lk(refusals->mu);
        refusals->failed = true;
    }
    return std::move(rx);
}

}  // namespace cw::app::settings_bridge
