// What a picture pipe decodes, and the ffmpeg words that decode it: raw pictures of one
// size and rate from a start position, with a picture subtitle stream burnt in or not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/player/frame.h"

namespace cw::player::video_request {

using frame::Rate;
using media_time::Duration;

struct VideoRequest {
    std::filesystem::path ffmpeg;
    std::filesystem::path path;
    std::optional<std::uint32_t> subtitle_stream;  // among the file's subtitle streams
    Duration start;
    Rate rate;
    std::uint64_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const VideoRequest&) const = default;

    // The argument list after the program name; the pixel format is yuv420p or rgba.
    std::vector<std::string> arguments_for(bool yuv420p) const;
    // What `arguments_for(true)` gives the filter of a request without subtitles: the rate and
    // the size.
    std::string planar_graph() const;
};

// The words of `arguments_for(true)` of a request for `path` from `start` without subtitles,
// but the filter graph read from the standard input ("-filter_script:v pipe:0"): they hold
// neither rate nor size, so that a child may start and open the file before the probe gives
// them, and then read `planar_graph()`. FFmpeg releases without the option refuse them.
std::vector<std::string> arguments_graph_later(const std::filesystem::path& path, Duration start);
// Whether a child started by `ffmpeg` with `arguments_graph_later(path, start)` decodes what
// `request` asks in planes, once given its graph.
bool graph_later_serves(const VideoRequest& request, const std::filesystem::path& ffmpeg,
                        const std::filesystem::path& path, Duration start);

// How far ahead of the start the subtitle input begins, at most.
inline constexpr Duration kSubtitlePreroll{10, 0};

}  // namespace cw::player::video_request
