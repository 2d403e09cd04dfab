// Steady output time: whether a container keeps time only for the streams in use, and the
// words that keep every usable stream of an input in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cw::ffmpeg::steady {

// False for the extensions webm, mk3d, mkv, mp4, m4v and mov (ASCII case ignored); true for
// any other extension, no extension, an extension that is not UTF-8, or no plain file name.
bool time_follows_the_streams_in_use(const std::filesystem::path& path);

// -map i:u -map -i:s -map -i:d -map -i:t
std::vector<std::string> keep_in_use(std::uint8_t input);

// A discarded second output: keep_in_use(0), the given words, then -c copy -f null -.
std::vector<std::string> throwaway(const std::vector<std::string>& words = {});

}  // namespace cw::ffmpeg::steady
