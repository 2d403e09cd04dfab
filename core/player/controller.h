// Drives one player from the outside world: the sound pipe and the sound card's clock, the
// player's clock moved once per interface frame, the pictures offered by the owner, which
// picture is due and when the media has ended. Interface thread only; never blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/player/audio_pipe.h"
#include "core/player/audio_pipe_clock.h"
#include "core/player/frame.h"
#include "core/player/player.h"
#include "core/result.h"

namespace cw::player::controller {

using media_time::Duration;
using player::Pushed;
using player::Refusable;
using player::state::Refused;

// The picture sources (and the sound source) of one controller.
struct Pipes {
    virtual ~Pipes() = default;
    // Stops any running picture pipe and starts one at `at`, every picture tagged `generation`.
    virtual void restart_video(Duration at, std::uint64_t generation) = 0;
    virtual void stop_video() = 0;
    // Starts the media's sound at `at`; gives the pipe with its feed, or the failure text.
    virtual Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> start_sound(
        Duration at, std::uint64_t generation) = 0;
};

// The panel's sound start: "no ffmpeg" without one, else a sound pipe on the chosen track.
Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> panel_sound(
    const std::optional<std::filesystem::path>& ffmpeg, const std::filesystem::path& media, std::uint32_t track,
    Duration at, std::uint64_t generation);

// How far past what is heard a switched track starts: a new sound pipe's start, with room.
inline constexpr Duration kJoinLead{0, 300'000'000};

struct Tick {
    std::uint64_t skipped = 0;
    bool new_picture = false;
};

struct ResumePoint {
    Duration position;
    bool resume = false;
};

struct PlayerController {
    explicit PlayerController(std::optional<audio_pipe::AudioClock> clock = std::nullopt);

    // Sound side.
    std::optional<audio_pipe::AudioClock> clock;
    std::optional<audio_pipe::AudioPipe> sound;
    // The pipe of the track left by a switch, feeding the card until the new one's start.
    std::optional<audio_pipe::AudioPipe> leaving;
    std::optional<Duration> join_at;
    std::optional<std::string> sound_error;
    Duration last_sound_time{};
    std::optional<Duration> stall_since;

    // Picture side.
    player::Player player;
    std::optional<std::pair<std::uint64_t, Duration>> last_pushed;
    std::optional<Duration> picture_end;
    std::optional<Duration> stood_still_since;

    std::optional<Duration> previous_tick;
    std::optional<ResumePoint> resume_point;

    // Media facts, set by the owner before loading.
    frame::Rate rate{25, 1};
    Duration picture_period{0, 40'000'000};
    std::optional<Duration> picture_duration;
    bool has_sound = true;
    bool has_picture = true;

    bool on_monotonic_clock = true;
    bool picture_ended = false;
    // Set by the owner before each tick: the picture pipe of this generation may still deliver.
    // Playback then reaches the end only once its pictures are in (the pipe ended, or a picture
    // at or past the end came): pictures that come late are still shown, the last one stays.
    bool pictures_coming = false;
    bool rank_by_position = false;
    bool stood_still_warned = false;

    std::uint64_t load_above(Duration end, std::uint64_t floor);
    Pushed push_frame(frame::Frame f);
    Tick tick(Duration now);
    bool end_of_video();
    // Playing at or past the end, the pictures before it are still coming.
    bool waits_for_pictures() const;
    bool finish_video();
    std::uint64_t frame_rank() const;
    bool sound_is_empty() const;
    std::optional<std::string> audio_error() const;

    // Commands.
    Refusable<std::uint64_t> seek(Duration target, Pipes& pipes);
    void start(Pipes& pipes);
    std::optional<Refused> play(Pipes& pipes);
    std::optional<Refused> pause();
    void restart_audio(Duration at, std::uint64_t generation, Pipes& pipes);
    // Another sound track: while playing, its pipe starts `kJoinLead` past what is heard and
    // the card goes over to it there, the pictures, their pipe and the clock going on. A player
    // that stands, or is near the end, restarts only its sound where it stands.
    void switch_sound(Pipes& pipes);
    // The picture pipe starts on the picture at or before `at` (frame::picture_start).
    void restart_video(Duration at, std::uint64_t generation, Pipes& pipes) const;
    std::optional<Duration> last_picture_before(Duration target) const;
    // Where the pipe starts to decode the media's last picture after a seek to the end.
    std::optional<Duration> end_picture_from() const;
    bool less_than_a_picture_left() const;
    void attach_clock(audio_pipe::AudioClock new_clock, Pipes& pipes);

    // The card is silent exactly when the player is not Playing.
    void sync_hold();
    void detach_sound();
    bool wants_pictures() const;
};

}  // namespace cw::player::controller
