// The sound and subtitle tracks of the open media, the user's choice among them, and the
// subtitle text shown at a playback position. Used on the window's thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ffmpeg/probe.h"
#include "core/player/media_time.h"
#include "core/result.h"
#include "core/subtitles/subtitles.h"

namespace cw::player::tracks {

namespace fs = std::filesystem;
using media_time::Duration;

inline constexpr std::string_view kTarget = "clipwright_core::player::tracks";

struct AudioTrack {
    std::string label;
    std::uint32_t stream = 0;  // ordinal among the file's sound streams
    bool operator==(const AudioTrack&) const = default;
};

// A text subtitle stream, a picture subtitle stream (ordinals among the file's subtitle
// streams), or a subtitle file.
struct Stream {
    std::uint32_t ordinal = 0;
    bool operator==(const Stream&) const = default;
};
struct Picture {
    std::uint32_t ordinal = 0;
    bool operator==(const Picture&) const = default;
};
struct Companion {
    fs::path path;
    bool operator==(const Companion&) const = default;
};
using SubtitleSource = std::variant<Stream, Picture, Companion>;

struct SubtitleTrack {
    std::string label;
    SubtitleSource source;
    bool operator==(const SubtitleTrack&) const = default;
};

// Cues cleaned for display, sorted by start; only start, end and text are kept.
struct SubtitleText {
    std::vector<subtitles::Cue> cues;

    static SubtitleText from_cues(const std::vector<subtitles::Cue>& cues);
    // Every cue with start <= position < end among those starting at or before the
    // position, joined by line feeds; allocates only when a cue is shown.
    std::optional<std::string> cue_at(Duration position) const;
};

// The outcome of a load: the text, or the error to show.
using Loaded = Result<SubtitleText, std::string>;

std::string stream_label(std::uint32_t ordinal, const ffmpeg::probe::StreamInfo& stream);
// folder / name, or the folder entry whose lossy UTF-8 name equals `name`.
fs::path companion_path(const fs::path& folder, std::string_view name);

struct Tracks {
    std::optional<std::size_t> selected_subtitle;
    std::vector<AudioTrack> audio;
    std::vector<SubtitleTrack> subtitles;
    std::vector<std::optional<SubtitleText>> texts;  // as long as `subtitles`
    std::size_t selected_audio = 0;                  // changed by the owner only

    // `names`: the folder's media files as companions::list_media_files gives them.
    static Tracks create(const ffmpeg::probe::Metadata& probe, const std::vector<std::string>& names);

    std::optional<std::size_t> add_companion(const fs::path& path);
    std::optional<std::size_t> default_subtitle(const fs::path& video) const;
    // The source to load now, or none when nothing needs loading.
    std::optional<SubtitleSource> select_subtitle(std::optional<std::size_t> index);
    // The error text to show, if any.
    std::optional<std::string> finish_subtitle(std::size_t index, Loaded outcome);
    std::optional<std::string> cue_at(Duration position) const;
};

}  // namespace cw::player::tracks
