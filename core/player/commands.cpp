// The controller's commands: seek, start, play, pause, sound restarts and a late sound output.
#include <algorithm>
#include <variant>

#include "core/log.h"
#include "core/player/controller.h"

namespace cw::player::controller {

namespace {
constexpr std::string_view kTarget = "clipwright_core::player::controller";
constexpr std::uint64_t kMaxMillis = (std::uint64_t{1} << 63) - 1;
using media_time::nanos_of;
using media_time::u128;
using namespace player;

bool before(Duration a, Duration b) { return nanos_of(a) < nanos_of(b); }
// A pipe that failed counts as over just like one that reached its end.
bool sound_over(const audio_pipe::AudioPipe& p) { return p.shared()->ended.load() || p.error().has_value(); }
std::uint64_t whole_millis(Duration d) {
    const u128 ms = nanos_of(d) / 1'000'000u;
    return ms > kMaxMillis ? kMaxMillis : static_cast<std::uint64_t>(ms);
}
}  // namespace

Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> panel_sound(
    const std::optional<std::filesystem::path>& ffmpeg, const std::filesystem::path& media, std::uint32_t track,
    Duration at, std::uint64_t generation) {
    if (!ffmpeg) return err(std::string("no ffmpeg"));
    auto started = audio_pipe::AudioPipe::spawn({*ffmpeg, media, at, generation, track});
    // The error's own text is preferred; the message of its code stands in when that text is
    // empty.
    if (!started) return err(started.error().text.empty() ? started.error().code.message() : started.error().text);
    return std::move(started).value();
}

// Cuts the target to the known end, has the player accept it, and restarts the pipes under the new
// generation. An end of zero means that the length is not known, and then no cut is made. On a
// refusal the pipes and the picture flags stay as they were.
Refusable<std::uint64_t> PlayerController::seek(Duration target, Pipes& pipes) {
    const Duration end = player.end_at;
    const bool end_known = end != Duration{};
    if (end_known && before(end, target)) target = end;
    std::uint64_t ms = whole_millis(target);
    // Whole milliseconds would fall short of an end that has a fraction: for an end of 10.0005 s,
    // a target there gives 10,000 ms and is raised to 10,001, past the end instead of before it.
    if (end_known && target != Duration{} && ms >= whole_millis(end)) ms = std::min(ms + 1, kMaxMillis);
    // Raised before the player is asked, so that the card stops playing feeds of the old
    // generation from its next fill; a refusal puts the old value back.
    if (clock) clock->shared()->playable.store(player.seeks + 1);
    auto sought = player.seek(ms);
    if (auto* refused = std::get_if<Refused>(&sought)) {
        if (clock) clock->shared()->playable.store(player.seeks);
        return *refused;
    }
    const auto generation = std::get<std::uint64_t>(sought);
    picture_ended = rank_by_position = stood_still_warned = false;
    resume_point.reset();
    const Duration at = player.position();
    if (has_picture) {
        if (is<Ended>(player.state)) {
            detach_sound();
            // At the end the last picture is shown: its pipe starts a little before it.
            if (auto from = end_picture_from()) {
                player.end_picture = true;
                rank_by_position = picture_ended = true;
                restart_video(*from, generation, pipes);
            } else {
                pipes.stop_video();
            }
        } else {
            // The sound goes first: last_picture_before looks at `sound` and `on_monotonic_clock`,
            // which this call sets. Turned round, it would judge by the state before the seek.
            restart_audio(at, generation, pipes);
            if (auto last = last_picture_before(at)) {
                // The target lies past the last picture, so the picture pipe starts at that
                // picture while the sound starts at the target itself.
                rank_by_position = picture_ended = true;
                restart_video(*last, generation, pipes);
            } else {
                restart_video(at, generation, pipes);
            }
        }
    } else if (is<Ended>(player.state)) {
        detach_sound();
    } else {
        // No picture pipe is started in this branch, so the seek is completed here, before the
        // sound starts.
        player.complete_seek();
        restart_audio(at, generation, pipes);
    }
    previous_tick.reset();
    sync_hold();
    return generation;
}

// Uses the present seek count as the generation without raising it, so both pipes belong to the
// playback already loaded.
void PlayerController::start(Pipes& pipes) {
    const Duration at = player.position();
    const auto generation = player.seeks;
    picture_ended = rank_by_position = false;
    if (has_picture) restart_video(at, generation, pipes);
    restart_audio(at, generation, pipes);
}

std::optional<Refused> PlayerController::play(Pipes& pipes) {
    // Playing goes back to the beginning when nothing is left to play: paused with pictures and
    // sound used up, standing within the last picture, or ended. If the seek back is refused, the
    // state is not changed to playing.
    const bool rewind = (is<Paused>(player.state) && picture_ended && player.queue.empty() && sound_is_empty()) ||
                        less_than_a_picture_left() || is<Ended>(player.state);
    if (rewind) {
        auto sought = seek(Duration{}, pipes);
        if (auto* refused = std::get_if<Refused>(&sought)) return *refused;
    }
    // Taken before player.play() changes the state, as only a real change into playing may move
    // the base.
    const bool was_playing = is<Playing>(player.state);
    if (auto refused = player.play()) return refused;
    // The card plays out what its device still held when it was paused, and the card's time
    // moved on with it: the pictures go on from there too, or they would trail the sound by
    // the device's buffer after every pause.
    if (!was_playing && is<Playing>(player.state) && clock && !on_monotonic_clock && player.base < last_sound_time)
        player.base = last_sound_time;
    stood_still_since.reset();
    sync_hold();
    return std::nullopt;
}

std::optional<Refused> PlayerController::pause() {
    if (auto refused = player.pause()) return refused;
    // A sound output attached later then still moves to the stored point but does not start
    // playing from it.
    if (resume_point) resume_point->resume = false;
    sync_hold();
    return std::nullopt;
}

// Lets go of the old sound and starts a pipe at `at`. Without a clock, without a sound track or
// with the card gone, it leaves the playback on the monotonic clock and starts nothing.
void PlayerController::restart_audio(Duration at, std::uint64_t generation, Pipes& pipes) {
    detach_sound();
    sound_error.reset();
    on_monotonic_clock = !clock || !has_sound || clock->shared()->gone.load();
    last_sound_time = at;
    stall_since.reset();
    if (!clock || on_monotonic_clock) return;
    // The sink plays only feeds whose generation is at least this value, so it is set before the
    // new feed is handed over.
    clock->shared()->playable.store(generation);
    auto started = pipes.start_sound(at, generation);
    if (started) {
        auto [pipe, feed] = std::move(started).value();
        clock->feed(std::move(feed));
        sound = std::move(pipe);
    } else {
        log::warn(kTarget, "the sound could not start ({}): the video plays muted", started.error());
        sound_error = started.error();
        // With no feed to move the card's position, the pictures need another clock to go on.
        on_monotonic_clock = true;
    }
    sync_hold();
}

// Changes track without a gap: the new pipe starts a little ahead of what is heard, and the card
// goes over to it when it gets there. Where there is no running sound to join, a plain restart at
// the present position is used instead.
void PlayerController::switch_sound(Pipes& pipes) {
    if (!clock || on_monotonic_clock || !has_sound) return;
    const Duration join = media_time::add(last_sound_time, kJoinLead);
    // A join needs more than a second of media behind it: with the end at 60 s, a join at 59.2 s
    // counts as too near and one at 58.5 s does not. An unknown end is never near.
    const bool near_end = player.end_at != Duration{} &&
                          !before(media_time::add(join, Duration{1, 0}), player.end_at);
    if (!is<Playing>(player.state) || !sound || sound_over(*sound) || near_end) {
        restart_audio(player.position(), player.seeks, pipes);
        return;
    }
    auto started = pipes.start_sound(join, player.seeks);
    // Nothing has been touched yet, so the track being heard plays on undisturbed.
    if (!started) {
        log::warn(kTarget, "the other sound track could not start ({}): the one heard goes on", started.error());
        return;
    }
    auto [pipe, feed] = std::move(started).value();
    // Together with the unchanged generation, this makes the sink queue the feed behind the
    // current one instead of cutting over at once.
    feed.joins = true;
    if (leaving) std::move(*leaving).detach();
    // With no earlier switch pending, this is the pipe the card plays up to the join, so it is
    // kept running and not detached.
    leaving = std::move(sound);
    sound = std::move(pipe);
    join_at = join;
    clock->feed(std::move(feed));
    sync_hold();
}

void PlayerController::restart_video(Duration at, std::uint64_t generation, Pipes& pipes) const {
    pipes.restart_video(frame::picture_start(at, rate), generation);
}

// Gives a start only when the target lies after the last picture and sound on the card's clock
// carries the playback there. The last picture's time is the one seen, else the pictures' duration
// less one period.
std::optional<Duration> PlayerController::last_picture_before(Duration target) const {
    std::optional<Duration> last = picture_end;
    if (!last && picture_duration) last = media_time::sub(*picture_duration, picture_period);
    if (!last) return std::nullopt;
    if (!before(*last, target) || player.end_at == Duration{} || on_monotonic_clock || !sound) return std::nullopt;
    const u128 ms = nanos_of(*last) / 1'000'000u;
    const u128 secs = ms / 1000;
    if (secs > UINT64_MAX) return std::nullopt;
    // Cut down to whole milliseconds, so 12.3456789 s becomes 12.345 s: the start may be slightly
    // early but never after the picture.
    return Duration{static_cast<std::uint64_t>(secs), static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
}

std::optional<Duration> PlayerController::end_picture_from() const {
    if (player.end_at == Duration{}) return std::nullopt;
    // Two picture periods back (a fifth of a second when the rate is unknown), from the last
    // picture seen, else the pictures' own end, else the media's.
    const Duration back = picture_period == Duration{} ? Duration{0, 200'000'000}
                                                       : media_time::add(picture_period, picture_period);
    const Duration last = picture_end ? *picture_end : picture_duration ? *picture_duration : player.end_at;
    // At 25 pictures a second and a last time of 10 s, the start is 9.92 s; media no longer than
    // the step back starts at zero.
    return before(back, last) ? media_time::sub(last, back) : Duration{};
}

// True only while standing still, which includes a seek that will not resume. With an end of 10 s
// and a period of 40 ms, 9.97 s counts and 9.96 s does not. Position zero is left out, so a clip
// shorter than one picture can still be played.
bool PlayerController::less_than_a_picture_left() const {
    const auto* s = std::get_if<Seeking>(&player.state);
    const bool stands = is<Paused>(player.state) || (s && !s->resume);
    const Duration pos = player.position();
    if (!has_picture || !stands || pos == Duration{} || player.end_at == Duration{}) return false;
    return before(media_time::sub(player.end_at, pos), picture_period);
}

// Brings in a sound output that arrives after the controller has begun. What happens depends on
// the state: a ready player is started under a new generation, a running or paused one seeks to
// where it stands so that both pipes restart together, and an ended one goes on only if a resume
// point was kept.
void PlayerController::attach_clock(audio_pipe::AudioClock new_clock, Pipes& pipes) {
    clock = std::move(new_clock);
    on_monotonic_clock = !has_sound || !clock || clock->shared()->gone.load();
    if (is<Ready>(player.state)) {
        const auto generation = load_above(player.end_at, 0);
        picture_ended = rank_by_position = false;
        const Duration at = player.position();
        if (has_picture) restart_video(at, generation, pipes);
        restart_audio(at, generation, pipes);
    } else if (is<Ended>(player.state)) {
        // Taken out before the seek, because seek clears the stored point and its `resume` is
        // still needed afterwards.
        if (auto point = std::exchange(resume_point, std::nullopt)) {
            auto sought = seek(point->position, pipes);
            if (auto* refused = std::get_if<Refused>(&sought)) {
                log::warn(kTarget, "the sound does not go on past the picture ({})", refused->text());
            } else if (point->resume) {
                if (auto r = player.play()) log::warn(kTarget, "the sound does not go on past the picture ({})", r->text());
            }
        }
    } else if (is<Playing>(player.state) || is<Paused>(player.state) || is<Seeking>(player.state)) {
        auto sought = seek(player.position(), pipes);
        if (auto* refused = std::get_if<Refused>(&sought))
            log::warn(kTarget, "the sound output is not attached to the playback ({})", refused->text());
    }
    sync_hold();
}

}  // namespace cw::player::controller
