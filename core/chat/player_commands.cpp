/*
 * Checks the player commands of one answer and passes them to the player port. snapshot supplies
 * the starting position, and the caller hands the same tracked value to carry_out for each command
 * in order. Queued commands need not have moved the player yet, so jumps count from tracked and
 * not from the position in the facts. A refused command queues nothing and leaves tracked as it
 * was.
 */
#include "core/chat/player_commands.h"

#include <algorithm>
#include <limits>

#include "core/chat/ffmpeg_request.h"
#include "core/i18n.h"
#include "core/media/timecode.h"

namespace cw::chat::player_commands {

namespace {

using R = Result<i18n::Text, i18n::Text>;
using i18n::Text;
using Kind = actions::PlayerCommand::Kind;

// Adds with saturation. 1.7 s + 2.6 s gives 1,300,000,000 nanoseconds, so one second is carried
// and the result is 4.3 s.
Duration plus(Duration a, Duration b) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t nanos = std::uint64_t{a.nanos} + b.nanos;
    std::uint64_t carry = nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    // Compared by subtraction so that the test itself cannot wrap; the second sum is formed only
    // once the first is known to fit.
    if (a.secs > kMax - b.secs || a.secs + b.secs > kMax - carry) return {kMax, 999'999'999};
    return {a.secs + b.secs + carry, static_cast<std::uint32_t>(nanos)};
}

// Stops at zero, so a rewind past the beginning lands on the start. When the nanoseconds of b are
// larger, a second is borrowed: 5.2 s - 1.7 s gives 5 - 1 - 1 = 3 s and 500,000,000 ns.
Duration minus(Duration a, Duration b) {
    if (b >= a) return {};
    if (a.nanos >= b.nanos) return {a.secs - b.secs, a.nanos - b.nanos};
    return {a.secs - b.secs - 1, a.nanos + 1'000'000'000 - b.nanos};
}

bool usable(const PlayerFacts& f) { return f.media && !f.refusal && f.position; }

}  // namespace

// Values above 100 count as 100. The cube makes 50 percent a gain of 0.125.
float gain(std::uint8_t percent) {
    const float v = static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f;
    return v * v * v;
}

Snapshot snapshot(const PlayerFacts& facts) {
    Snapshot s;
    if (facts.media && !facts.refusal && facts.position) {
        s.tracked = *facts.position;
        s.known_duration = facts.duration;
    }
    // Depends only on the media and its probe, so the streams are filled in even when a refusal or
    // a missing position leaves tracked at zero.
    if (facts.media && facts.probe) s.streams = ffmpeg::segments::Streams::of(*facts.probe);
    return s;
}

Result<i18n::Text, i18n::Text> carry_out(const actions::PlayerCommand& command, PlayerPort& player, Duration& tracked) {
    // Read afresh for each command, so a video closed between two commands of an answer is
    // noticed.
    const PlayerFacts facts = player.facts();
    if (!usable(facts)) return cw::err(Text::of("Action.NoVideoOpen"));
    const Duration d = facts.duration;
    const auto seek = [&](Duration to) {
        player.queue({Transport::Kind::Seek, to, std::nullopt});
        tracked = to;
        return R(Text::of("Action.PositionSet", {media::timecode::format(to)}));
    };
    switch (command.kind) {
    case Kind::Play:
        player.queue({Transport::Kind::Play, {}, std::nullopt});
        return R(Text::of("Action.Playing"));
    case Kind::Pause:
        player.queue({Transport::Kind::Pause, {}, std::nullopt});
        return R(Text::of("Action.Paused"));
    case Kind::Stop:
        player.queue({Transport::Kind::Stop, {}, std::nullopt});
        // A later jump counts from the start: Stop followed by Forward 10 s seeks to 10 s.
        tracked = {};
        return R(Text::of("Action.Stopped"));
    case Kind::Seek:
        // A target equal to the duration is accepted. A duration of zero is unknown and sets no
        // limit.
        if (!d.is_zero() && command.position > d)
            return cw::err(Text::of("Action.SeekBeyondDuration",
                                     {media::timecode::format(command.position), media::timecode::format(d)}));
        return seek(command.position);
    case Kind::Forward:
    case Kind::Rewind: {
        const auto j = executor::jump(command.seconds);
        if (!j) return cw::err(Text::of("Action.PositiveOffset"));
        Duration to = command.kind == Kind::Forward ? plus(tracked, *j) : minus(tracked, *j);
        // Unlike a seek, a jump past the end is shortened and not refused: from 95 s, Forward 10 s
        // in a 100 s video goes to 100 s.
        if (command.kind == Kind::Forward && !d.is_zero() && to > d) to = d;
        return seek(to);
    }
    case Kind::Volume: {
        // Clamped before the narrowing cast, which would otherwise turn 300 into 44.
        const auto v = static_cast<std::uint8_t>(std::clamp<std::int64_t>(command.number, 0, 100));
        player.set_volume(v);
        return R(Text::of("Action.VolumeSet", {std::to_string(unsigned{v})}));
    }
    case Kind::SelectAudioTrack: {
        const std::int64_t i = command.number;
        // Indices count from zero: with two tracks 0 and 1 are valid, and with none every index is
        // refused.
        if (i < 0 || static_cast<std::uint64_t>(i) >= facts.audio_tracks)
            return cw::err(executor::out_of_range("Action.KindAudio", i, facts.audio_tracks));
        player.queue({Transport::Kind::AudioTrack, {}, i});
        return R(Text::of("Action.AudioTrackSelected", {std::to_string(i)}));
    }
    case Kind::SelectSubtitleTrack: {
        const std::int64_t i = command.number;
        // Handled before the range check, which would refuse -1 as a track index.
        if (i == -1) {
            player.queue({Transport::Kind::Subtitle, {}, std::nullopt});
            return R(Text::of("Action.SubtitlesHidden"));
        }
        if (i < 0 || static_cast<std::uint64_t>(i) >= facts.subtitle_tracks)
            return cw::err(executor::out_of_range("Action.KindSubtitle", i, facts.subtitle_tracks));
        player.queue({Transport::Kind::Subtitle, {}, i});
        return R(Text::of("Action.SubtitleTrackSelected", {std::to_string(i)}));
    }
    }
    return cw::err(Text::of("Action.NoVideoOpen"));
}

}  // namespace cw::chat::player_commands
