// The transport bar under the picture: play/pause, stop, ten seconds back and on, the position
// slider with its time labels, the assistant's findings marked on it, the hover preview, the
// audio-track and subtitle menus, and the mute button with the volume slider. The bar does not
// act on the player: each frame it answers the user's requests as a list of `BarRequest`s, which
// the pane carries out. Window thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "app/ui/kit/records.h"
#include "app/ui/player_view/commands.h"
#include "core/player/media_time.h"
#include "core/player/scrub_preview_service.h"

namespace cw::app::ui::transport {

using Duration = player::media_time::Duration;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::uint8_t kUnmuted = 80;  // the volume an unmute gives without a memory
inline constexpr float kButton = 34, kPitch = 40, kGap = 6, kMenuWidth = 130;
// The measures the bar's rows are planned and laid out with, in points: the space after the four
// buttons; between a time label and the slider; between the duration label and what stands to
// its right (the menus, the mute button); the volume slider at full width and at its least; the
// position slider's least room on a shared row, and what it keeps when the menus beside it
// shrink; a menu's least width.
inline constexpr float kAfterButtons = 8, kLabelGap = 10, kClusterGap = 14;
inline constexpr float kVolumeFull = 90, kVolumeLeast = 60;
inline constexpr float kSliderLeast = 200, kSliderBesideMenus = 80, kMenuLeast = 96;
inline constexpr std::chrono::milliseconds kSeekEvery{80};  // a drag seeks at most this often

// A span the assistant found: its start and, unless it is a point, its end.
struct Finding {
    Duration start;
    std::optional<Duration> end;
    bool operator==(const Finding&) const = default;
};

// The track menus' contents, given each frame.
struct TrackMenus {
    std::vector<std::string> audio;
    std::size_t selected_audio = 0;
    std::vector<std::string> subtitles;
    std::optional<std::size_t> selected_subtitle;

    // "Player.SubtitlesNone", each label, "Player.SubtitleLoad".
    static std::vector<std::string> subtitle_options(const std::vector<std::string>& labels);
};

struct Volume {
    std::uint8_t value = 0;  // 0..100
    bool operator==(const Volume&) const = default;
};
using BarRequest = std::variant<player_view::Transport, Volume>;

struct Plan {
    float volume_width = 90;
    float height = 34;
    float menu_width = kMenuWidth;
    bool audio_menu = false;
    bool subtitle_menu = false;
    bool stacked = false;   // the position slider on a second row
    bool menus_row = false;  // the menus on a row of their own
    bool operator==(const Plan&) const = default;
};

struct Times {
    std::string position, duration;
    float label_width = 0;
};

// (position text, duration text): mm:ss below an hour, else hh:mm:ss; "--:--" without a
// duration. The position is clamped to the duration.
std::pair<std::string, std::string> time_labels(Duration position, Duration duration);
// The labels, measured in the "strong" family at 13.
Times times(Duration position, Duration duration);
// How the controls fit `width` points with time labels `label_width` wide.
Plan plan_for(std::size_t audio_tracks, std::size_t subtitle_tracks, bool subtitles_offered, float width,
              float label_width);
// The plan redone for one row of 34 points, when the bar gets less height than planned.
Plan plan_one_row(std::size_t audio_tracks, std::size_t subtitle_tracks, bool subtitles_offered, float width,
                  float label_width);

// The slider's track: inset by 8 points at each end.
struct Track {
    float left = 0, right = 0;
    float x(Duration t, Duration duration) const;
};
Track track_of(ImVec2 slider_min, ImVec2 slider_max);

// The start of the finding under the pointer: the nearest start mark within 4 points (a tie
// goes to the earlier), else, 8 points or more below the slider's middle, the span reaching
// the pointer. `findings` sorted by start.
std::optional<Duration> finding_at(std::span<const Finding> findings, ImVec2 slider_min, ImVec2 slider_max,
                                   Duration duration, float x, float y);

// Where the pointer was when `button` was released this frame.
std::optional<ImVec2> button_at(int button);

enum class Icon { Play, Pause, Stop, Rewind, Forward, Speaker, SpeakerMuted };
// A 34-point square raised button with an icon; its id from "transport-button" and `id_text`.
struct Clicked {
    bool hovered = false, clicked = false;
};
// A button that is not `enabled` looks unavailable, takes no click, and shows `unavailable_note`
// as its hover note.
Clicked icon_button(ImVec2 min, std::string_view id_text, Icon icon, std::string_view tooltip, bool highlighted,
                    bool enabled = true, std::string_view unavailable_note = {});
// The kit's drop-down in the rectangle; the id from `label`. The chosen index when it changed.
std::optional<std::size_t> menu(ImVec2 min, float width, std::string_view label, std::size_t selected,
                                const std::vector<std::string>& entries);

// A texture of the kit's, freed when dropped.
struct TextureFree {
    void operator()(void* id) const;
};
using OwnedTexture = std::unique_ptr<void, TextureFree>;

// The hover tile uploaded as "scrub-preview" and which tile of which sheet it is.
struct SpriteView {
    OwnedTexture texture;
    std::string sheet;  // the sheet's file
    std::uint64_t tile = 0;
    int width = 0, height = 0;
};

// What the bar shows this frame.
struct BarInput {
    Duration position, duration;
    std::optional<Duration> in_marker, out_marker;
    bool comparing = false;
    std::uint8_t volume = kUnmuted;
    bool sound_output = true;  // false: the volume is shown unavailable
    bool playing = false;
    Plan plan;
    Times times;
};

// One RGBA tile cut from a sheet; nothing when the sheet's bytes do not fit its size.
struct Tile {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
};
std::optional<Tile> tile_of(const player::scrub_preview::SpriteSheet& sheet, std::uint64_t index);

struct Press {
    ImVec2 at;
    std::optional<Duration> finding;
};

// Where the bar's parts stand in its area: the plan it follows (redone for one row when the area
// is lower than planned), the four buttons, the mute button and the volume at the right end, the
// position row (its two time labels around the slider) after the buttons or on a row of its own,
// and the track menus beside the mute button or on a row of their own. A menu not shown has an
// empty rectangle.
struct BarLayout {
    Plan plan;
    std::array<records::Rect, 4> buttons;  // play or pause, stop, rewind, forward
    records::Rect mute, volume;
    records::Rect position_label, slider, duration_label;
    records::Rect audio_menu, subtitle_menu;
};
BarLayout bar_layout(ImVec2 min, ImVec2 max, const Plan& planned, std::size_t audio_tracks, std::size_t subtitle_tracks,
                     bool subtitles_offered, float label_width);

struct Bar {
    std::optional<SpriteView> sprite;
    std::vector<Finding> findings;  // sorted by start
    std::optional<Duration> last_seek;
    Instant last_seek_at{};
    std::optional<Press> press;
    bool volume_dragging = false;
    std::uint8_t drag_value = 0;
    bool volume_changed = false;
    std::uint8_t new_volume = 0;
    bool muted = false;
    std::uint8_t before_mute = 0;
    bool subtitles_offered = false;
    bool findings_hidden = false;
    std::uint64_t uploads = 0;  // hover tiles uploaded

    // Replaces the findings, sorted by start (stable).
    void set_findings(std::vector<Finding> list);
    // What the bar keeps of one media: its drag, press and hover tile.
    void reset_media();
    // The mute button and the main window's mute key: the new volume for `volume` (mutes when
    // above 0, else gives back the volume before muting, or 80).
    std::uint8_t toggle_mute(std::uint8_t volume);

    // Draws the bar in [min, max] of the current window; the requests of this frame in order.
    std::vector<BarRequest> show(ImVec2 min, ImVec2 max, const BarInput& in, const TrackMenus& menus,
                                 const player::scrub_preview::SpriteSheet* sheet, Instant now);
    // The bar's regions, each drawn into its rectangles of the layout; requests go to `out`.
    void button_row(const BarLayout& l, const BarInput& in, std::vector<BarRequest>& out);
    void volume_slider(const BarLayout& l, const BarInput& in, std::vector<BarRequest>& out);
    void position_slider(const BarLayout& l, const BarInput& in, Instant now, std::vector<BarRequest>& out);
    void track_marks(const BarLayout& l, const BarInput& in) const;
    void hover_preview(ImVec2 min, ImVec2 max, const BarLayout& l, const BarInput& in,
                       const player::scrub_preview::SpriteSheet* sheet);
    void track_menus(const BarLayout& l, const TrackMenus& menus, std::vector<BarRequest>& out) const;
};

}  // namespace cw::app::ui::transport
