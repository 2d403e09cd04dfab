/*
 * Moves the player's clock, picks the picture to show and decides when the media is over. Each
 * tick advances the clock by the progress of the sound card, or by elapsed time when the monotonic
 * clock is in use, and then takes the due pictures from the queue filled by push_frame. Pictures
 * and sound positions are matched to player.seeks, the current generation, so that leftovers from
 * before a seek don't count. State changes are followed by an update of the card's hold flag.
 */
#include "core/player/controller.h"

#include <algorithm>
#include <variant>

#include "core/log.h"

namespace cw::player::controller {

namespace {
constexpr std::string_view kTarget = "clipwright_core::player::controller";
using media_time::nanos_of;
using media_time::u128;
using namespace player;

bool before(Duration a, Duration b) { return nanos_of(a) < nanos_of(b); }
bool sound_over(const audio_pipe::AudioPipe& p) { return p.shared()->ended.load() || p.error().has_value(); }
}  // namespace

PlayerController::PlayerController(std::optional<audio_pipe::AudioClock> c) : clock(std::move(c)) {}

void PlayerController::sync_hold() {
    if (clock) clock->shared()->hold.store(!is<Playing>(player.state));
}

// Each optional is reset after the move because a moved-from optional stays engaged. sound_error
// is left alone, so the failure text outlives the pipe.
void PlayerController::detach_sound() {
    if (sound) std::move(*sound).detach();
    sound.reset();
    if (leaving) std::move(*leaving).detach();
    leaving.reset();
    join_at.reset();
}

// While Ready or Paused, one picture of the current generation is enough: once it is shown or
// queued, no more are wanted.
bool PlayerController::wants_pictures() const {
    if (is<Playing>(player.state) || is<Seeking>(player.state)) return true;
    if (is<Ended>(player.state)) return player.end_picture;
    if (!is<Ready>(player.state) && !is<Paused>(player.state)) return false;
    const bool shown = player.current && player.current->generation == player.seeks;
    return !shown && player.queue.empty() && !picture_ended;
}

// Clears what belonged to the previous media, its sound first. sync_hold comes last because it
// depends on the state the load leaves behind.
std::uint64_t PlayerController::load_above(Duration end, std::uint64_t floor) {
    detach_sound();
    sound_error.reset();
    const auto generation = player.load(end, floor);
    if (clock) clock->shared()->playable.store(generation);
    on_monotonic_clock = !clock || !has_sound || clock->shared()->gone.load();
    last_sound_time = {};
    stall_since.reset();
    last_pushed.reset();
    picture_end.reset();
    resume_point.reset();
    previous_tick.reset();
    picture_ended = rank_by_position = stood_still_warned = false;
    sync_hold();
    return generation;
}

// With the end at 10 s, a position of 10.01 s and a last queued picture at 9.92 s, this is true; a
// queued picture at 10 s makes it false. An end of zero means unknown, so there is nothing to wait
// for.
bool PlayerController::waits_for_pictures() const {
    if (!has_picture || !pictures_coming || !is<Playing>(player.state) || player.end_at == Duration{}) return false;
    if (before(player.position(), player.end_at)) return false;
    // A picture at or past the end came: the ones before the end are all in.
    return !last_pushed || last_pushed->first != player.seeks || before(last_pushed->second, player.end_at);
}

Pushed PlayerController::push_frame(frame::Frame f) {
    // Copied out first, since the frame is moved away below.
    const auto generation = f.generation;
    const auto pts = f.pts;
    auto out = player.push(VideoFrame{generation, std::make_shared<frame::Frame>(std::move(f)), pts});
    // Only queued pictures count, as waits_for_pictures takes this as proof of how far the
    // pictures have come.
    if (out.kind == PushedKind::Queued) last_pushed = std::pair{generation, pts};
    sync_hold();
    return out;
}

Tick PlayerController::tick(Duration now) {
    // Kept before anything below can detach the pipe and lose its error.
    if (!sound_error && sound) sound_error = sound->error();
    // The first tick after a standstill has no previous one and adds nothing, so the time spent
    // standing isn't played.
    const Duration mono = previous_tick ? media_time::sub(now, *previous_tick) : Duration{};
    const bool began_off_mono = !on_monotonic_clock;
    Duration advance{};
    if (on_monotonic_clock) {
        advance = mono;
    } else if (clock) {
        const auto pub = clock->shared()->read();
        // The card still reports another generation's feed: the clock waits, and this doesn't
        // count as a stall.
        if (pub.feed_generation != player.seeks) {
            stall_since.reset();
        } else {
            // A 64-bit product would overflow past about 18.4 billion samples.
            const u128 n = static_cast<u128>(pub.position) * 1'000'000'000u / audio_pipe::kRate;
            const Duration t = media_time::from_nanos(n);
            // Only forward movement counts: from 2.00 s to 2.02 s advances 20 ms, while an equal
            // or earlier position adds nothing.
            if (before(last_sound_time, t)) {
                advance = media_time::sub(t, last_sound_time);
                last_sound_time = t;
                stall_since.reset();
                if (join_at && !before(t, *join_at)) {
                    // The card has gone over to the switched track: the one left stops.
                    if (leaving) std::move(*leaving).detach();
                    leaving.reset();
                    join_at.reset();
                }
            } else if (!is<Playing>(player.state) || (sound && !sound_over(*sound))) {
                stall_since.reset();
            } else if (!stall_since) {
                stall_since = now;
            } else if (const auto stalled = media_time::sub(now, *stall_since); nanos_of(stalled) >= 100'000'000u) {
                log::info(kTarget, "the sound ended before the picture: the monotonic clock takes over");
                on_monotonic_clock = true;
                stall_since.reset();
                advance = stalled;
            }
        }
        if (clock->shared()->gone.load()) {
            log::warn(kTarget, "the sound card is gone: the video plays on muted, on the monotonic clock");
            on_monotonic_clock = true;
            stall_since.reset();
            detach_sound();
        }
    }
    player.clock.advance(advance);

    Tick out;
    // A standing player takes a single picture, the first of its generation, and leaves the rest
    // queued.
    if (is<Ready>(player.state) || is<Paused>(player.state)) {
        const bool shown = player.current && player.current->generation == player.seeks;
        if (!shown && !player.queue.empty()) {
            player.current = player.queue.pop_front();
            out.new_picture = true;
        }
    } else if (is<Playing>(player.state)) {
        const Duration live = media_time::add(player.base, media_time::sub(player.clock.now, *player.anchor));
        // Comes before the due time is worked out, which depends on whether the player has just
        // ended.
        if (player.end_at != Duration{} && !before(live, player.end_at) && !waits_for_pictures()) player.end();
        // At the end, the pictures up to one picture past it are due too: the media's last
        // picture may fall on the rate's next place after the end, a little past it.
        const Duration due = is<Ended>(player.state) ? media_time::add(player.end_at, picture_period) : live;
        // Only the latest due picture is shown. With 1.00, 1.04, 1.08 and 1.12 queued at 1.10 s,
        // 1.08 is shown, two are skipped and 1.12 waits.
        std::optional<VideoFrame> taken;
        while (!player.queue.empty() && !before(due, player.queue.front().pts)) {
            if (taken) ++out.skipped;
            taken = player.queue.pop_front();
        }
        if (taken) {
            player.current = std::move(taken);
            out.new_picture = true;
        }
        if (is<Ended>(player.state)) player.queue.clear();
    } else if (is<Ended>(player.state) && player.end_picture) {
        // The pictures just before the end, in order: the last one stays.
        while (!player.queue.empty()) {
            player.current = player.queue.pop_front();
            out.new_picture = true;
        }
    }

    // Media without pictures ends here, in the tick where the monotonic clock takes over from
    // finished sound. A lost card doesn't end it, since its sound was already detached above.
    if (began_off_mono && on_monotonic_clock && sound && sound_over(*sound) && !has_picture) finish_video();

    // No more pictures will come, but the sound may go on. Any advance restarts the standstill
    // timer; without sound to wait for, finish_video is tried again on each tick until the queue
    // is empty.
    if (picture_ended && is<Playing>(player.state)) {
        if (advance != Duration{} || !stood_still_since) {
            stood_still_since = now;
            if (on_monotonic_clock || !sound) finish_video();
        } else if (media_time::sub(now, *stood_still_since).secs >= 2) {
            if (!stood_still_warned) {
                log::warn(kTarget, "the sound stood still past the picture's end: the media ends");
                stood_still_warned = true;
            }
            // finish_video refuses while pictures are queued, so this branch clears them and ends
            // the player itself.
            player.queue.clear();
            player.end();
            detach_sound();
            previous_tick.reset();
            sync_hold();
        } else if (on_monotonic_clock || !sound) {
            finish_video();
        }
    } else {
        stood_still_since.reset();
    }

    previous_tick = player.anchor ? std::optional{now} : std::nullopt;
    if (is<Ended>(player.state)) detach_sound();
    if (clock) {
        sync_hold();
        clock->collect_retired();
    }
    return out;
}

// Returns true only if the player ended in this call. If sound remains, the media goes on without
// pictures: picture_ended is set and tick finds the end later.
bool PlayerController::end_of_video() {
    const bool lone = on_monotonic_clock || !sound;
    if (const auto* s = std::get_if<Seeking>(&player.state)) {
        (void)s;
        if (lone) return finish_video();
        // sound is set here, because a missing pipe makes lone true. A finished pipe that pushed
        // any samples still has something to play.
        const bool goes_on = !sound_over(*sound) || sound->shared()->pushed.load() != 0;
        if (!goes_on) return finish_video();
    } else if (is<Playing>(player.state)) {
        if (last_pushed && last_pushed->first == player.seeks) picture_end = last_pushed->second;
        if (lone) return finish_video();
    } else {
        return finish_video();
    }
    picture_ended = true;
    player.complete_seek();
    sync_hold();
    return false;
}

bool PlayerController::finish_video() {
    // Read before player.end(), as the resume point needs the position from before the end.
    const Duration position = player.position();
    bool resume = false;
    if (is<Playing>(player.state)) {
        if (!player.queue.empty()) return false;
        resume = true;
    } else if (const auto* s = std::get_if<Seeking>(&player.state)) {
        resume = s->resume;
    } else {
        return false;
    }
    player.end();
    if (has_sound && has_picture && !clock) {
        const u128 twice = 2 * nanos_of(picture_period);
        // Notes a resume point only for an end that is unknown or more than two pictures away.
        // With 40 ms pictures and an end at 10 s, stopping at 9.90 s leaves one and 9.95 s
        // doesn't.
        if (player.end_at == Duration{} || nanos_of(media_time::sub(player.end_at, position)) > twice)
            resume_point = ResumePoint{position, resume};
    }
    detach_sound();
    previous_tick.reset();
    if (clock) clock->shared()->hold.store(true);
    return true;
}

// Rounds time multiplied by rate to the nearest picture number. At 30000/1001, a picture at
// 0.033366666 s comes to just under 1, which truncation would make 0; the added half gives 1. A
// zero denominator counts as 1.
std::uint64_t PlayerController::frame_rank() const {
    const bool by_picture = player.current && player.current->generation == player.seeks && !rank_by_position;
    const Duration t = by_picture ? player.current->pts : player.position();
    const u128 den = std::max<std::uint32_t>(rate.den, 1);
    const u128 rank = (nanos_of(t) * rate.num + den * 500'000'000u) / (den * 1'000'000'000u);
    return rank > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(rank);
}

// False without a pipe, and also while the pipe is still running, since samples may yet come.
bool PlayerController::sound_is_empty() const {
    if (!sound || !sound_over(*sound)) return false;
    return sound->shared()->pushed.load() == 0;
}

std::optional<std::string> PlayerController::audio_error() const {
    if (sound_error) return sound_error;
    if (sound) return sound->error();
    return std::nullopt;
}

}  // namespace cw::player::controller
