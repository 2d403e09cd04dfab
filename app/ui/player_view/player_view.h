// The player pane: the open media and its playback, the sound output handed over by the
// application, the picture feed, the transport commands waiting for the next frame, and the
// outbox through which the pane asks the application for work (a file picker, a subtitle
// picker, the FFmpeg folder's picker, leaving a preview) and hands it the notices to show.
// Files open on the "player-open" thread; `take_opened` installs the answer on the window's
// thread. Every field is touched on the window's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/platform/audio_thread.h"
#include "app/ui/player_view/compare_view.h"
#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"
#include "app/ui/player_view/feed.h"
#include "app/ui/player_view/commands.h"
#include "app/ui/shell/shell.h"
#include "app/ui/kit/theme.h"
#include "app/ui/player_view/transport.h"
#include "app/ui/player_view/video_surface.h"
#include "core/channel.h"
#include "core/chat/player_commands.h"
#include "core/chat/suggestions.h"
#include "core/ffmpeg/locate.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/run_error.h"
#include "core/i18n.h"
#include "core/media/waveform.h"
#include "core/player/controller.h"
#include "core/player/markers.h"
#include "core/player/scrub_preview_service.h"
#include "core/player/tracks.h"
#include "core/thread.h"
#include "core/wait_clock.h"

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

// What the application and the scripted runs read of the pane.
struct PlayerStatus {
    enum class Kind { Empty, Opening, Shown, Failed };
    Kind kind = Kind::Empty;
    i18n::Text text;  // Failed: read in the language of whoever reads it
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
    std::optional<EarlyFeed> early{};    // the pictures the launch began decoding with the open
};
struct OpenError {
    enum class Kind { NoFfmpeg, Unreadable };
    Kind kind = Kind::Unreadable;
    i18n::Text text;  // Unreadable: the user's text
};
using OpenAnswer = Result<Opened, OpenError>;

// The opening thread's work once the tools are known: the probe, the folder's media names and
// the file's markers. Blocking.
OpenAnswer open_with(const fs::path& path, const ffmpeg::locate::Tools& tools,
                     const std::optional<player::markers::MarkersStore>& markers);

using Size = std::pair<std::uint32_t, std::uint32_t>;

// A subtitle track being read on its "player-subtitles" thread: the answer, the track it is
// for, and the cancel raised when the load is abandoned (another choice, the media closed).
struct SubtitleLoad {
    Receiver<player::tracks::Loaded> answer;
    std::size_t choice = 0;
    ffmpeg::run::CancelToken cancel;
    bool armed = true;

    SubtitleLoad(Receiver<player::tracks::Loaded> a, std::size_t c, ffmpeg::run::CancelToken t)
        : answer(std::move(a)), choice(c), cancel(std::move(t)) {}
    SubtitleLoad(SubtitleLoad&& o) noexcept
        : answer(std::move(o.answer)), choice(o.choice), cancel(o.cancel), armed(std::exchange(o.armed, false)) {}
    SubtitleLoad& operator=(SubtitleLoad&&) = delete;
    ~SubtitleLoad() {
        if (armed) cancel.cancel();
    }
};

// The laid-out lines of the last cue painted, kept while its text, width and size stay.
// A cue laid out to fit the picture: for its text, wrap width, size asked and room in height,
// the size it is drawn at and the rows kept, each with its measure.
struct CueLayout {
    std::string text;
    float width = 0, asked = 0, room = 0;
    float size = 0;
    std::vector<std::string> rows;  // each a wrapped row
    std::vector<float> row_widths, row_heights;
    float height = 0;
};

// The open file; dropping it stops its feed, its pipes and its workers.
struct Media {
    player::tracks::Tracks tracks;
    ffmpeg::probe::Metadata metadata;
    PlayerController controller;
    std::optional<Feed> feed;
    std::optional<EarlyFeed> early{};  // the launch's pipe, offered to the first start only
    fs::path path;
    std::vector<chat::suggestions::Suggestion> suggestions;
    std::optional<std::uint8_t> suggestions_language;  // the interface language they were made in
    std::vector<std::string> companions;
    std::optional<fs::path> ffmpeg;
    std::optional<Duration> in_marker, out_marker;
    player::frame::Rate frame_rate;
    std::optional<Size> picture_size;
    bool has_sound = false;
    bool has_pictures = false;
    // The panel's: the start of its clock, and a picture the controller could not take yet.
    Instant clock_start = std::chrono::steady_clock::now();
    std::optional<player::frame::Frame> held_back;
    // The size the next picture pipe decodes at (none: the picture's own), and a new size
    // seen since when, waiting to hold before the pipe restarts.
    std::optional<Size> decode_size;
    std::optional<std::pair<Size, Instant>> pending_resize;
    // Subtitles: the load under way, and the note shown over the picture.
    std::optional<SubtitleLoad> subtitle_load;
    std::optional<std::string> subtitle_note;
    CueLayout cue_layout;
    // The waveform: its job (tried once) and the newest peaks.
    std::optional<media::WaveformJob> waveform;
    bool waveform_tried = false;
    media::waveform::Peaks peaks;

    // The player has ended, or stands (Playing or Paused) after a feed that started past zero
    // ended cleanly: no picture is coming.
    bool is_past_pictures() const;
    // The sound stream of the selected audio track.
    std::uint32_t audio_stream() const;
    // The picture subtitle stream to burn in, when the selected subtitle track is one.
    std::optional<std::uint32_t> burn_in() const;
    // Selects the subtitle track shown (none: no subtitles): restarts the pictures when the
    // burnt-in track changes and starts the load of a text stream on "player-subtitles".
    // `pipes`: the panel's pipes over this media.
    void choose_subtitle(std::optional<std::size_t> index, PanelPipes pipes);
    // Installs a load's answer; a failure shows "Player.SubtitleFailed".
    void finish_subtitle(std::size_t choice, player::tracks::Loaded answer);
    // Starts the waveform once for sound without pictures (the audio-only view), and takes its
    // newest peaks.
    void follow_waveform(const shell::Waker& waker);
};

// A comparison asked for, waiting for the probe of its result.
struct Comparing {
    Receiver<std::optional<compare_view::Probed>> answer;
    fs::path ffmpeg, source, result;
    std::string command_line;
    Size source_size{0, 0};
    float source_aspect = 1.0f;
};

// The markers saved one after another on a short-lived writer thread.
struct MarkersWriter;

// What the pane leaves for the application during its frame, which takes it whole once a pass,
// right after the pane's frame (`PlayerView::take_outbox`), and routes each part: a file just
// opened (its findings go on the position slider), the notices to show, the preview to leave
// and the pickers asked for. A part raised again before it is taken is asked once.
struct Outbox {
    bool just_opened = false;                   // a file's answer was installed
    std::optional<std::string> marker_notice;   // a marker refused
    std::optional<std::string> sound_notice;    // videos play without sound (once a run)
    std::optional<std::string> compare_notice;  // why the comparison's probe opened nothing
    bool leave_preview = false;                 // the preview banner's button
    bool open_requested = false;                // the empty pane's Open: the video picker
    bool subtitle_pick_requested = false;       // a subtitle file to load: its picker
    bool choose_ffmpeg_folder = false;          // the FFmpeg setup's "Choose a folder…"
};

struct PlayerView final : chat::player_commands::PlayerPort {
    Sound sound = SoundReady{};
    std::optional<Media> media;
    std::optional<ImTextureID> frame_texture;  // "player-frame": the picture without the GPU surface
    std::optional<Receiver<OpenAnswer>> opening;
    FfmpegSetup ffmpeg_setup;
    transport::Bar bar;
    std::optional<compare_view::CompareView> comparison;  // open in place of the panel
    std::optional<Comparing> comparing;                   // its probe awaited
    std::vector<Transport> queued;
    std::vector<Transport> after_open;
    std::vector<std::pair<fs::path, fs::path>> waiting_subtitles;  // (video, subtitle)
    std::optional<fs::path> opening_path;
    std::optional<fs::path> waiting_for_ffmpeg;
    std::optional<i18n::Text> refusal;  // drawn in the frame's language
    std::optional<ffmpeg::locate::Tools> tools;
    std::optional<player::markers::MarkersStore> markers_store;
    // No sound output could be opened: the user is told once a run, when a video is open
    // (the application's notice), and the volume shows as unavailable until an output opens.
    bool no_sound_output = false;
    bool no_sound_told = false;
    std::optional<fs::path> return_to;
    std::uint64_t generation_floor = 0;
    std::shared_ptr<const video_surface::Picture> picture;
    std::optional<std::uint8_t> volume;  // percent; unset plays at 80
    std::shared_ptr<std::atomic<std::uint32_t>> pictures_shown = std::make_shared<std::atomic<std::uint32_t>>(0);
    bool sound_lost = false;
    bool sound_renewed = false;  // a new output was asked for at an open and has not answered
    bool start_pending = false;
    bool previewing = false;
    bool transport_shown = false;  // the bar was drawn this frame
    // The scrub preview: its service (made at the first picture, kept across media), the sheet
    // of the open media, and whether the open media's first picture is still to come.
    std::optional<player::ScrubPreview> scrub;
    std::shared_ptr<const player::scrub_preview::SpriteSheet> scrub_sheet;
    bool first_picture = false;
    std::optional<ffmpeg::locate::Tools> gallery_tools;  // the tools last handed to the browser
    // The window's repaint handle, for the pane's threads; the GPU surface cell the pane draws
    // through; the time without a sound answer after which the video plays muted.
    shell::Waker waker;
    const video_surface::Cell* surface_cell = &video_surface::SURFACE;
    std::chrono::nanoseconds sound_wait = kSoundWait;
    // The clock a new decode size is held on before the pipe restarts.
    wait_clock::WaitClock* resize_clock = &wait_clock::steady();
    std::shared_ptr<MarkersWriter> markers_writer;

    // What the pane leaves for the application until it is taken.
    Outbox outbox;
    // The outbox taken whole, the FFmpeg setup's folder request with it.
    Outbox take_outbox();

    // Empty, with the settings' volume (capped at 100).
    static PlayerView empty(std::uint8_t volume);

    // Opening and its answer.
    // `started`: the answer of an open of this file already under way (the launch's head
    // start), taken instead of starting one.
    void open(const fs::path& path, const std::optional<fs::path>& ffmpeg_folder,
              std::optional<Receiver<OpenAnswer>> started = std::nullopt);
    // Whether an open waits for its answer: the application's commands for after it go to
    // `after_open` only then.
    bool opening_under_way() const { return opening.has_value() || (waiting_for_ffmpeg && opening_path); }
    void take_opened();
    void close_media();
    // The picture shown last, on the surface and in the texture, let go.
    void drop_picture();
    void refuse(i18n::Text text);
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
    // An open found the output gone (or the last new one opened none), and no new output was
    // handed over since: the application opens one before the pane's next frame. A state, not
    // a part of the outbox, since `open` raises it in the application's own calls too, after
    // the outbox was taken.
    bool wants_sound() const;
    // The notice that videos play without sound, the first time in the run.
    void tell_no_sound();

    // One frame of the pane inside the current window region: `frame`, then `draw`.
    void show();
    void show_in(ImVec2 min, ImVec2 max);
    // The frame's work for a pane in [min, max]: the workers' answers, the decode size, the
    // queued commands, the pictures taken from the feed, the clock, failures and the next repaint.
    // Without a panel (no window), the first pipe starts at the picture's own size.
    void frame(std::optional<std::pair<ImVec2, ImVec2>> panel = std::nullopt);
    void draw(ImVec2 min, ImVec2 max);
    // The scrub preview asked for the open media (its service made first).
    void start_scrub();
    // The finished sprite sheets, kept when they are the open media's.
    void take_sheets();

    // Before / after: the result of an edit of the open video beside it, once its probe
    // answers. `command_line` is the edit's ffmpeg arguments. Gives the notice of a refusal
    // now; a probe that opens nothing leaves its notice in the outbox.
    [[nodiscard]] std::optional<std::string> compare(const fs::path& result, const std::string& command_line);
    // The probe's answer taken: the comparison opened, or the notice left in the outbox.
    void take_comparison();
    // How the probe thread starts.
    thread::Launch launch = thread::launch_detached;

    // The dispatcher's view of the pane.
    chat::player_commands::PlayerFacts facts() const override;
    void queue(chat::player_commands::Transport command) override;
    void set_volume(std::uint8_t percent) override;

    // The gain the clock takes: (volume / 100)³, 0.512 without a volume.
    float gain() const;
};

// Hands the located tools to the file browser's thumbnails (none: they are forgotten).
using HandTools = std::function<void(const std::optional<ffmpeg::locate::Tools>&)>;
// The player card: `card` is its rectangle, inset by 18 on every side; with media open the
// picture above the transport bar, whose requests are carried out. Called by the main window
// every frame inside the window the card is drawn in.
void show_with_transport(ImVec2 card_min, ImVec2 card_max, PlayerView& view, const HandTools& hand_tools = {});

// The decode size the first frame gives the pictures of `opened` in a player card at
// [card_min, card_max] points at one pixel a point (none for no picture): the size the
// launch's pipe is begun at.
std::optional<Size> first_decode_size(ImVec2 card_min, ImVec2 card_max, const Opened& opened);

// The picture rectangle: the picture at its display aspect (a sample aspect that is not
// positive and finite counts as 1), centred in [min, max]; none without a size.
std::optional<std::pair<ImVec2, ImVec2>> picture_rect(ImVec2 min, ImVec2 max, std::uint32_t width, std::uint32_t height,
                                                      float sample_aspect);
// The pipe's decode size for a picture rectangle of `size` points at `scale` pixels a point,
// at most `largest` a side, even; none below 2 pixels.
std::optional<Size> decode_target(ImVec2 size, float scale, float largest);
// Whether a new decode size is worth a new pipe: it differs from `current` by 16 pixels and
// 5 % or more in width or height.
bool resize_matters(Size target, Size current);

// The cue's font size for a picture `reference` points high: 5 %, within 14 and 40.
float cue_size(float reference);
// Cue text as painted: cleaned of controls, at most 1,000 code points and 8 lines.
std::string bounded_cue(std::string_view text);
// Paints the cue shown at the player's position over `rect`, then the subtitle note.
void paint_cues(ImDrawList* painter, Media& media, ImVec2 min, ImVec2 max, float reference);
// The waveform's bars in [min, max] and the play line at `fraction` of the width.
void paint_waveform(ImDrawList* painter, const theme::Palette& palette, ImVec2 min, ImVec2 max,
                    std::span<const float> peaks, float fraction);
void paint_audio_only(ImVec2 min, ImVec2 max, PlayerView& view);
void preview_banner(ImVec2 min, ImVec2 max, PlayerView& view);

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
i18n::Text unreadable(std::string_view detail);
// The frame rate the panel plays a probed rate at.
player::frame::Rate frame_rate_of(std::optional<double> fps);
// The rate the picture pipe is timed at: the average rate, or the stream's base rate (at
// most 120) when that is more than 1 % above it. A stream whose rate changes (60, then 30,
// then 10 pictures a second) averages below its fast parts, and a pipe at the average would
// leave pictures out there; at the base rate every picture comes out once, the slower parts'
// pictures repeated. A base rate below the average says nothing more and is not taken.
player::frame::Rate pipe_rate_of(std::optional<double> fps, std::optional<double> base_fps);
// denominator / numerator seconds, to the nanosecond.
Duration picture_period(player::frame::Rate rate);
// The empty pane's message, centred in [min, max], and its Open button.
void prompt(ImVec2 min, ImVec2 max, PlayerView& view, std::string_view message, ImU32 colour);

}  // namespace cw::app::ui::player_view

namespace cw::app::ui {
using player_view::PlayerView;
}
