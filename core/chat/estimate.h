// Time and size estimates of an action's run. For now the word test the ffmpeg run loop
// needs to find the video encoder of a command, and the free room of a folder's disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace cw::chat::estimate {

// "-c", "-codec", "-vcodec", and any word beginning with "-c:v" or "-codec:v".
bool video_encoder(std::string_view word);

// The free bytes of the file system holding `folder`, as `df -Pk` reports them (2 s at
// most); nothing when the path is not UTF-8, df fails or its answer cannot be read.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// The free bytes in an answer of `df -Pk`: the "Available" column (KiB) of its first entry.
std::optional<std::uint64_t> read_df(std::string_view answer);

}  // namespace cw::chat::estimate
