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
};

// How far ahead of the start the subtitle input begins, at most.
inline constexpr Duration kSubtitlePreroll{10, 0};

}  // namespace cw::player::video_request
