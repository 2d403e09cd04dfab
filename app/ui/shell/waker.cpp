/*
 * Wakes the window's loop from other threads by pushing SDL events whose code says why. One mutex
 * guards the alive flag, the queued flag and the single due time. The loop answers with
 * repaint_received when a repaint event arrives, and polls take_due for the timed ones.
 */
#include <SDL.h>

#include "app/ui/shell/parts.h"

namespace cw::app::ui::shell {

namespace {

void push(WakerState& s, WakeCode code) {
    SDL_Event e{};
    e.type = s.event_type;
    e.user.code = code;
    SDL_PushEvent(&e);
}

}  // namespace

std::shared_ptr<WakerState> make_waker_state() {
    std::uint32_t type = SDL_RegisterEvents(1);
    if (type == static_cast<std::uint32_t>(-1)) return nullptr;
    auto s = std::make_shared<WakerState>();
    s->event_type = type;
    return s;
}

void end_waker(WakerState& s) {
    // The lock waits out a push in progress, so none reaches SDL once the session goes on to shut
    // it down.
    std::lock_guard lock(s.mutex);
    s.alive = false;
}

void repaint_received(WakerState& s) {
    // Cleared before the frame is drawn, so a repaint asked for during that frame queues a new
    // event.
    std::lock_guard lock(s.mutex);
    s.repaint_queued = false;
}

bool take_due(WakerState& s, Clock::time_point now, std::optional<Clock::duration>& wait) {
    std::lock_guard lock(s.mutex);
    // Stays empty unless a time is still ahead: due in 30 ms returns false with 30 ms here.
    wait.reset();
    if (!s.due) return false;
    if (*s.due <= now) {
        s.due.reset();
        return true;
    }
    wait = *s.due - now;
    return false;
}

void Waker::repaint() const {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    // Ten calls before the loop takes the event push just one.
    if (!state->alive || state->repaint_queued) return;
    state->repaint_queued = true;
    push(*state, kWakeRepaint);
}

void Waker::repaint_after(std::chrono::nanoseconds delay) const {
    if (!state) return;
    if (delay <= std::chrono::nanoseconds::zero()) return repaint();
    // A delay past any clock's range is a repaint that never comes.
    Clock::time_point now = Clock::now();
    if (delay >= Clock::time_point::max() - now) return;
    Clock::time_point at = now + std::chrono::duration_cast<Clock::duration>(delay);
    std::lock_guard lock(state->mutex);
    if (!state->alive) return;
    // Only the earliest time is kept: with 50 ms pending, 80 ms is dropped and 20 ms replaces it.
    if (state->due && *state->due <= at) return;
    state->due = at;
    // Wakes the loop so that it waits for the new, earlier time; draws nothing by itself.
    push(*state, kWakeTimer);
}

void Waker::close() const {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->alive) push(*state, kWakeClose);
}

}  // namespace cw::app::ui::shell
