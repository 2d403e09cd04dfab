// The player panel: the open media, its picture and sound, the transport commands queued for
// it, and the requests it raises while it draws (read and cleared by the frame's pass).
// The drawing and the playback are filled in by the player's own work; for now the panel
// draws its heading.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/audio_thread.h"
#include "core/player/controller.h"
#include "core/player/tracks.h"

namespace cw::app::ui::player_view {

namespace fs = std::filesystem;
using Duration = std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::uint8_t kMaxVolume = 100;

// The player's commands, in this order; Forward and Rewind move ten seconds.
struct Transport {
    enum class Kind {
        Toggle, Play, Pause, Forward, Rewind, SeekForward, SeekBack, Start, End, StepForward, StepBack, Stop,
        Seek, AudioTrack, Subtitle, LoadSubtitle, MarkIn, MarkOut, ClearMarkers
    };
    Kind kind = Kind::Toggle;
    Duration seek{0};  // Seek
    bool operator==(const Transport&) const = default;
};

// What the frame's pass and the scripted runner read of the player.
struct PlayerStatus {
    enum class Kind { Idle, Opening, Showing, Failed };
    Kind kind = Kind::Idle;
    std::string text;  // Failed
    bool operator==(const PlayerStatus&) const = default;
};

// The media that is open.
struct OpenMedia {
    fs::path path;
    player::controller::PlayerController playback;
    player::tracks::Tracks tracks;
    std::optional<Duration> in_marker, out_marker;
    std::optional<fs::path> ffmpeg, ffprobe;
};

struct SoundWaiting {
    Instant since;
    platform::audio::ClockReceiver answer;  // the sound card's clock, or none
};
struct SoundAttached {};
struct SoundMuted {};
using SoundState = std::variant<SoundMuted, SoundWaiting, SoundAttached>;

struct PlayerView {
    std::optional<OpenMedia> media;
    std::optional<fs::path> displayed;
    std::optional<fs::path> opening;  // shown with "Player.Opening"
    std::optional<std::string> refusal;
    std::vector<Transport> transport;  // carried out when the view next draws
    SoundState sound = SoundMuted{};
    bool sound_lost = false;
    std::uint8_t volume = 80;
    float gain = 0.512f;
    bool preview_mark = false;
    bool leave_preview = false;
    bool just_opened = false;
    std::optional<std::string> notice;
    std::optional<std::string> comparison_notice;
    std::optional<std::uint8_t> volume_request;
    bool volume_changed = false;
    std::optional<fs::path> ffmpeg_folder_found;
    bool choose_video = false;
    bool choose_subtitle = false;
    std::shared_ptr<std::atomic<std::uint32_t>> pictures_shown = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::optional<fs::path> markers_dir;

    // Empty, with the settings' volume capped at 100 and its gain (volume / 100)^3.
    static PlayerView empty(std::uint8_t volume);

    PlayerStatus status() const;
    // The presentation time of the picture on screen: known only while a picture of the open
    // media is shown and it is the picture of the latest request (seek or load).
    std::optional<player::media_time::Duration> shown_picture_time() const;
    // Closes the current media and starts opening the file.
    void open(const fs::path& path, const std::optional<fs::path>& ffmpeg_folder);
    void show();
};

float gain_of(std::uint8_t volume);

}  // namespace cw::app::ui::player_view

namespace cw::app::ui {
using player_view::PlayerView;
}
