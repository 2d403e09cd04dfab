// The player pane: the open media and its playback, the sound output handed over by the
// application, the picture feed, the transport commands waiting for the next frame, and the
// small request flags through which the pane asks the application for work (a file picker, a
// subtitle picker, a new sound output, leaving a preview). Files open on the "player-open"
// thread; `take_opened` installs the answer on the window's thread. Every field is touched on
// the window's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/platform/audio_thread.h"
#include "app/ui/compare_view.h"
#include "app/ui/ffmpeg_setup.h"
#include "app/ui/player_view_feed.h"
#include "app/ui/shell.h"
#include "app/ui/transport.h"
#include "app/ui/video_surface.h"
#include "core/channel.h"
#include "core/chat/player_commands.h"
#include "core/chat/suggestions.h"
#include "core/ffmpeg/locate.h"
#include "core/ffmpeg/probe.h"
#include "core/player/controller.h"
#include "core/player/markers.h"
#include "core/player/tracks.h"

namespace cw::app::ui::player_view {

namespace fs = std::filesystem;
using Duration = player::media_time::Duration;
using Instant = std::chrono::steady_clock::time_point;
using player::controller::PlayerController;
using AudioClock = player::audio_pipe::AudioClock;

inline constexpr std::uint8_t kMaxVolume = 100;
inline constexpr std::uint8_t kDefaultVolume = 80;
// How long the pane waits for the sound output before it plays muted.
inline constexpr std::chrono::seconds kSoundWait{10};
inline constexpr std::chrono::milliseconds kSoundPoll{100};

// The pane's playback commands, in this order (the order is the command's number).
struct Transport {
    enum class Kind {
        Toggle, Play, Pause, Forward, Rewind, SeekForward, SeekBack, Start, End, StepForward, StepBack, Stop,
        Seek, AudioTrack, Subtitle, LoadSubtitle, MarkIn, MarkOut, ClearMarkers
    };
    Kind kind = Kind::Toggle;
    Duration at{};                        // SeekForward, SeekBack: the distance; Seek: the time
    std::size_t track = 0;                // AudioTrack
    std::optional<std::size_t> subtitle;  // Subtitle; none hides the subtitles
    bool operator==(const Transport&) const = default;
};
inline constexpr Duration kJump{10, 0};  // Forward and Rewind

const char* name(Transport::Kind kind);
// The name, with the payload in parentheses: "Seek(2.5s)", "Subtitle(None)".
std::string debug_text(const Transport& t);

// What the application and the scripted runs read of the pane.
struct PlayerStatus {
    enum class Kind { Empty, Opening, Shown, Failed };
    Kind kind = Kind::Empty;
    std::string text;  // Failed
    bool operator==(const PlayerStatus&) const = default;
};

// The sound output: the output thread's answer awaited, or ready (none: muted).
struct SoundWaiting {
    Instant since;
    platform::audio::ClockReceiver answer;
};
struct SoundReady {
    std::optional<AudioClock> output;
};
using Sound = std::variant<SoundReady, SoundWaiting>;

// The opening thread's answer.
struct Opened {
    ffmpeg::probe::Metadata metadata;
    ffmpeg::locate::Tools tools;
    std::vector<std::string> folder;  // the sorted media file names of the video's folder
    std::optional<Duration> video_end;
    player::markers::Markers markers;  // from the markers store, when there is one
};
struct OpenError {
    enum class Kind { NoFfmpeg, Unreadable };
    Kind kind = Kind::Unreadable;
    std::string text;  // Unreadable: the user's text
};
using OpenAnswer = Result<Opened, OpenError>;

// The open file; dropping it stops its feed and its pipes.
struct Media {
    player::tracks::Tracks tracks;
    ffmpeg::probe::Metadata metadata;
    PlayerController controller;
    std::optional<Feed> feed;
    fs::path path;
    std::vector<chat::suggestions::Suggestion> suggestions;
    std::vector<std::string> companions;
    std::optional<fs::path> ffmpeg;
    std::optional<Duration> in_marker, out_marker;
    player::frame::Rate frame_rate;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size;
    bool has_sound = false;
    bool has_pictures = false;
    // The panel's: the start of its clock, and a picture the controller could not take yet.
    Instant clock_start = std::chrono::steady_clock::now();
    std::optional<player::frame::Frame> held_back;

    // The player has ended, or stands (Playing or Paused) after a feed that started past zero
    // ended cleanly: no picture is coming.
    bool is_past_pictures() const;
    // The sound stream of the selected audio track.
    std::uint32_t audio_stream() const;
    // The picture subtitle stream to burn in, when the selected subtitle track is one.
    std::optional<std::uint32_t> burn_in() const;
    // Selects the subtitle track shown (none: no subtitles); loading its cues comes with the
    // subtitle work.
    void choose_subtitle(std::optional<std::size_t> index) { (void)tracks.select_subtitle(index); }
};

// The markers saved one after another on a short-lived writer thread.
struct MarkersWriter;

struct PlayerView final : chat::player_commands::PlayerPort {
    Sound sound = SoundReady{};
    std::optional<Media> media;
    std::optional<ImTextureID> frame_texture;  // "player-frame": the picture without the GPU surface
    std::optional<Receiver<OpenAnswer>> opening;
    FfmpegSetup ffmpeg_setup;
    transport::Bar bar;
    std::optional<compare_view::CompareView> compare;
    std::vector<Transport> queued;
    std::vector<Transport> after_open;
    std::vector<std::pair<fs::path, fs::path>> waiting_subtitles;  // (video, subtitle)
    std::optional<fs::path> opening_path;
    std::optional<fs::path> waiting_for_ffmpeg;
    std::optional<std::string> refusal;
    std::optional<ffmpeg::locate::Tools> tools;
    std::optional<player::markers::MarkersStore> markers_store;
    std::optional<std::string> marker_notice;
    std::optional<fs::path> return_to;
    std::uint64_t generation_floor = 0;
    std::shared_ptr<const video_surface::Picture> picture;
    std::optional<std::uint8_t> volume;  // percent; unset plays at 80
    std::shared_ptr<std::atomic<std::uint32_t>> pictures_shown = std::make_shared<std::atomic<std::uint32_t>>(0);
    bool wants_sound = false;
    bool sound_lost = false;
    bool sound_renewed = false;
    bool just_opened = false;
    bool open_requested = false;
    bool subtitle_pick_requested = false;
    bool start_pending = false;
    bool previewing = false;
    bool leave_preview_requested = false;
    // The window's repaint handle, for the pane's threads; the GPU surface cell the pane draws
    // through; the time without a sound answer after which the video plays muted.
    shell::Waker waker;
    const video_surface::Cell* surface_cell = &video_surface::SURFACE;
    std::chrono::nanoseconds sound_wait = kSoundWait;
    std::shared_ptr<MarkersWriter> markers_writer;

    // Empty, with the settings' volume (capped at 100).
    static PlayerView empty(std::uint8_t volume);

    // Opening and its answer.
    void open(const fs::path& path, const std::optional<fs::path>& ffmpeg_folder);
    // Whether an open waits for its answer: the application's commands for after it go to
    // `after_open` only then.
    bool opening_under_way() const { return opening.has_value(); }
    void take_opened();
    void close_media();
    void refuse(std::string text);
    PlayerStatus status() const;
    // The presentation time of the picture on screen: known only while a picture of the open
    // media is shown and it is the picture of the latest request (seek or load).
    std::optional<Duration> shown_picture_time() const;
    void save_markers();
    void set_findings(const fs::path& video, std::vector<transport::Finding> findings);
    bool add_created_subtitle_for(const fs::path& subtitle, const std::optional<fs::path>& video);

    // Transport commands: queued for the next frame, or applied to an open comparison now.
    void input_command(Transport command);
    // The sound output thread's answer, attached to the playback under way.
    void take_sound();

    // One frame of the pane inside the current window region: `frame`, then `draw`.
    void show();
    // The frame's work: the workers' answers, the queued commands, the pictures taken from the
    // feed, the clock, failures and the next repaint.
    void frame();
    void draw(ImVec2 min, ImVec2 max);

    // The dispatcher's view of the pane.
    chat::player_commands::PlayerFacts facts() const override;
    void queue(chat::player_commands::Transport command) override;
    void set_volume(std::uint8_t percent) override;

    // The gain the clock takes: (volume / 100)³, 0.512 without a volume.
    float gain() const;
};

// The panel's pipes over the view's media.
PanelPipes pipes_for(Media& media, const PlayerView& view);

// A fresh panel controller: Empty, the given sound output, 25/1 with 40 ms pictures, sound
// and pictures expected, then loaded above every earlier generation.
PlayerController controller(std::optional<AudioClock> output, Duration video_end, std::uint64_t generation_floor);

// Applies a command to a comparison's own controller; ClearMarkers sets its close flag.
void apply_to_comparison(compare_view::CompareView& view, const Transport& command);

// "1920x1080" → 1920 by 1080; both sides read, above zero, blanks around them ignored.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_resolution(std::string_view text);
// Logs the detail (as outside text) and gives the user's "Player.Unreadable".
std::string unreadable(std::string_view detail);
// The frame rate the panel plays a probed rate at.
player::frame::Rate frame_rate_of(std::optional<double> fps);
// denominator / numerator seconds, to the nanosecond.
Duration picture_period(player::frame::Rate rate);
// The empty pane's message, centred in [min, max], and its Open button.
void prompt(ImVec2 min, ImVec2 max, PlayerView& view, std::string_view message, ImU32 colour);

}  // namespace cw::app::ui::player_view

namespace cw::app::ui {
using player_view::PlayerView;
}
