/*
 * Carries out the player's commands on one state, a position and a queue of pictures. The position
 * is `base` plus the time since `anchor`; `fold` moves that time into `base` when the clock stops
 * counting. `seek` and `load` raise `seeks` and empty the queue, and `push` takes only pictures
 * that carry the current count. The first picture taken after a seek ends the wait.
 */
#include "core/player/player.h"

#include <algorithm>
#include <utility>

namespace cw::player::player {

namespace {
struct DebugName {
    std::string operator()(const Empty&) const { return "Empty"; }
    std::string operator()(const Ready&) const { return "Ready"; }
    std::string operator()(const Playing&) const { return "Playing"; }
    std::string operator()(const Paused&) const { return "Paused"; }
    std::string operator()(const Seeking& s) const {
        return std::string("Seeking { resume: ") + (s.resume ? "true" : "false") + " }";
    }
    std::string operator()(const Ended&) const { return "Ended"; }
    std::string operator()(const Error& e) const {
        std::string out = "Error(\"";
        for (char c : e.text) {
            // Quotes and backslashes get a backslash so the quoted text stays unambiguous; other
            // characters pass unchanged.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\")";
    }
};
}  // namespace

std::string debug_text(const PlayerState& s) { return std::visit(DebugName{}, s); }

namespace state {
const char* name(Command c) {
    switch (c) {
        case Command::Play: return "Play";
        case Command::Pause: return "Pause";
        case Command::Seek: return "Seek";
    }
    return "?";
}
std::string Refused::text() const { return std::string(name(command)) + " refused in state " + debug_text(state); }
}  // namespace state

void FrameQueue::push_back(VideoFrame f) {
    // With head 3 and two pictures waiting, the new one goes to slot (3 + 2) % 4 = 1. In a full
    // queue this would be the oldest picture's slot.
    slots_[(head_ + size_) % kCapacity] = std::move(f);
    ++size_;
}

// Needs a queue that is not empty, or `size_` would wrap below zero.
VideoFrame FrameQueue::pop_front() {
    VideoFrame f = std::move(slots_[head_]);
    slots_[head_] = VideoFrame{};
    head_ = (head_ + 1) % kCapacity;
    --size_;
    return f;
}

void FrameQueue::clear() {
    while (!empty()) pop_front();
    head_ = 0;
}

// With base 10 s, anchor 3 s and the clock at 5 s the position is 12 s. Reaching the end only
// holds the position there; the state does not change.
Duration Player::position() const {
    Duration live = base;
    if (anchor) live = media_time::add(base, media_time::sub(clock.now, *anchor));
    if (end_at == Duration{}) return live;
    return media_time::nanos_of(live) < media_time::nanos_of(end_at) ? live : end_at;
}

void Player::fold() {
    if (!anchor) return;
    base = media_time::add(base, media_time::sub(clock.now, *anchor));
    anchor.reset();
}

void Player::complete_seek() {
    const auto* s = std::get_if<Seeking>(&state);
    if (!s) return;
    if (s->resume) {
        // The clock starts counting only now, so the time spent waiting for the picture is not
        // played time.
        if (!anchor) anchor = clock.now;
        state = Playing{};
    } else {
        state = Paused{};
    }
}

std::optional<state::Refused> Player::play() {
    if (is<Empty>(state) || is<Ended>(state) || is<Error>(state)) return state::Refused{state, state::Command::Play};
    if (is<Ready>(state) || is<Paused>(state)) {
        if (!anchor) anchor = clock.now;
        state = Playing{};
    } else if (auto* s = std::get_if<Seeking>(&state)) {
        // During a seek only the wish is noted; `complete_seek` acts on it when the picture comes.
        s->resume = true;
    }
    return std::nullopt;
}

std::optional<state::Refused> Player::pause() {
    if (is<Empty>(state) || is<Error>(state)) return state::Refused{state, state::Command::Pause};
    if (is<Playing>(state)) {
        fold();
        state = Paused{};
    } else if (auto* s = std::get_if<Seeking>(&state)) {
        s->resume = false;
    }
    return std::nullopt;
}

Refusable<std::uint64_t> Player::seek(std::uint64_t millis) {
    if (is<Empty>(state) || is<Error>(state)) return state::Refused{state, state::Command::Seek};
    bool resume = is<Playing>(state);
    // A seek during a seek inherits the wish to resume, so dragging through a playing video goes
    // on playing afterwards.
    if (const auto* s = std::get_if<Seeking>(&state)) resume = s->resume;
    fold();
    end_picture = false;
    const Duration target{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000u};
    if (end_at != Duration{} && media_time::nanos_of(target) >= media_time::nanos_of(end_at)) {
        base = end_at;
        state = Ended{};
    } else {
        base = target;
        state = Seeking{resume};
    }
    // Raised on both branches, so pictures still being decoded for the old position come back as
    // `Stale`.
    ++seeks;
    queue.clear();
    return seeks;
}

void Player::end() {
    fold();
    if (end_at != Duration{}) base = end_at;
    state = Ended{};
}

std::uint64_t Player::load(Duration media_end, std::uint64_t floor) {
    end_at = media_end;
    anchor.reset();
    base = {};
    current.reset();
    end_picture = false;
    state = Ready{};
    // The new count lies above both: with `seeks` 3 and `floor` 7 it is 8.
    seeks = std::max(seeks, floor) + 1;
    queue.clear();
    return seeks;
}

Pushed Player::push(VideoFrame f) {
    if (is<Empty>(state) || is<Error>(state) || (is<Ended>(state) && !end_picture))
        return {PushedKind::Unwanted, std::nullopt};
    // Tested before the queue's room, so an outdated picture is dropped and not handed back for
    // another try.
    if (f.generation != seeks) return {PushedKind::Stale, std::nullopt};
    if (queue.full()) return {PushedKind::Full, std::move(f)};
    queue.push_back(std::move(f));
    complete_seek();
    return {PushedKind::Queued, std::nullopt};
}

}  // namespace cw::player::player
