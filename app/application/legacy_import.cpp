/*
 * Starts the key import on a detached thread and polls for its answer without blocking. Two
 * channels join the sides: one brings the outcome back, the other carries a single repaint
 * callback to the thread.
 */
#include "app/application/legacy_import.h"

#include "core/log.h"

namespace cw::app {

// Resetting the sender makes later calls do nothing, so callers may repeat this on every pass.
void hand_over(std::optional<Sender<Repaint>>& sender, const ui::shell::Waker& waker) {
    if (!sender) return;
    (void)sender->send([waker] { waker.repaint(); });
    sender.reset();
}

std::optional<LegacyKeys> LegacyKeys::start(const settings::Settings& settings,
                                            const std::vector<std::filesystem::path>& dirs) {
    auto [done, outcome] = make_channel<legacy_keys::Outcome>();
    auto [context_tx, context_rx] = make_channel<Repaint>();
    // The thread works on a clone, so the caller's settings can change meanwhile.
    auto thread = legacy_keys::start(settings.clone(), dirs, std::move(done), std::move(context_rx));
    if (!thread) {
        log::warn("Clipwright::app", "legacy API keys not imported this start, the thread could not start ({})",
                  thread.error().message());
        return std::nullopt;
    }
    thread->detach();
    return LegacyKeys{std::move(outcome), std::move(context_tx)};
}

std::optional<Recv<legacy_keys::Outcome>> LegacyKeys::take(const ui::shell::Waker& waker) {
    Recv<legacy_keys::Outcome> got = outcome.try_recv();
    if (got.status == RecvStatus::Empty) {
        hand_over(context, waker);
        return std::nullopt;
    }
    return got;
}

}  // namespace cw::app
