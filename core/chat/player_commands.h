// The player commands of a model's answer (vlc_navigate): each one checked against the
// player's facts and queued as a transport command for the player view, which carries it
// out when it is next drawn; only the volume takes effect at once. The position is tracked
// through one answer, so that a seek followed by a jump counts from the seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/chat/actions.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/segments.h"
#include "core/i18n.h"
#include "core/result.h"

namespace cw::chat::player_commands {

namespace fs = std::filesystem;
using Duration = actions::Duration;

// One command for the player view's transport queue.
struct Transport {
    enum class Kind { Play, Pause, Stop, Seek, AudioTrack, Subtitle };
    Kind kind = Kind::Play;
    Duration at{};                      // Seek
    std::optional<std::int64_t> index;  // AudioTrack; Subtitle (none hides the subtitles)
    bool operator==(const Transport&) const = default;
};

// What the dispatcher reads of the player view; the position and the duration are those
// of the side in use (the comparison's player while a comparison is open).
struct PlayerFacts {
    std::optional<fs::path> media;         // set while the view holds a media
    std::optional<i18n::Text> refusal;     // shown instead of the media
    std::optional<Duration> position;
    Duration duration{};                   // zero: unknown
    std::optional<ffmpeg::probe::Metadata> probe;
    std::size_t audio_tracks = 0;
    std::size_t subtitle_tracks = 0;
    std::optional<fs::path> ffmpeg;        // the located tools
    std::optional<fs::path> ffprobe;
};

// The player view as the dispatcher reaches it.
struct PlayerPort {
    virtual ~PlayerPort() = default;
    virtual PlayerFacts facts() const = 0;
    virtual void queue(Transport command) = 0;
    // The view keeps the volume (0..100) and marks it set; an attached sound output takes
    // gain(percent) at once.
    virtual void set_volume(std::uint8_t percent) = 0;
};

// (percent / 100)³.
float gain(std::uint8_t percent);

// Read once per answer, before its actions are carried out.
struct Snapshot {
    Duration tracked{};                     // where the answer's commands start counting
    std::optional<Duration> known_duration; // handed to new cards
    std::optional<ffmpeg::segments::Streams> streams;
};
Snapshot snapshot(const PlayerFacts& facts);

// One command of the answer, in order: the summary or the reason, kept as key and arguments. `tracked` follows every
// stop, seek and jump that was queued.
Result<i18n::Text, i18n::Text> carry_out(const actions::PlayerCommand& command, PlayerPort& player, Duration& tracked);

}  // namespace cw::chat::player_commands
