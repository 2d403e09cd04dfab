// The player pane's playback commands: what the transport bar, the keyboard and the assistant ask
// of the pane, applied on its next frame (or at once to an open comparison).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/player/media_time.h"

namespace cw::app::ui::player_view {

using Duration = player::media_time::Duration;

// The pane's playback commands, in this order (the order is the command's number).
struct Transport {
    enum class Kind {
        Toggle, Play, Pause, Forward, Rewind, SeekForward, SeekBack, Start, End, StepForward, StepBack, Stop,
        Seek, AudioTrack, Subtitle, LoadSubtitle, MarkIn, MarkOut, ClearMarkers
    };
    Kind kind = Kind::Toggle;
    Duration at{};                        // SeekForward, SeekBack: the distance; Seek: the time
    std::size_t track = 0;                // AudioTrack
    std::optional<std::size_t> subtitle{};  // Subtitle; none hides the subtitles
    bool operator==(const Transport&) const = default;
};
inline constexpr Duration kJump{10, 0};  // Forward and Rewind

const char* name(Transport::Kind kind);
// The name, with the payload in parentheses: "Seek(2.5s)", "Subtitle(None)".
std::string debug_text(const Transport& t);

}  // namespace cw::app::ui::player_view
