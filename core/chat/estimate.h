// Time and size estimates of an action's run: reading an ffmpeg word list for what decides
// size and time (the video encoder, stream copy, bitrates, quality modes, the cut range),
// the estimate itself, the free space of a folder (through df) and the texts the card shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::chat::estimate {

using Duration = std::chrono::nanoseconds;

struct InputFacts {
    std::optional<std::uint64_t> size;      // bytes
    std::optional<std::uint64_t> bit_rate;  // bits per second
    Duration duration{};                    // zero when unknown
};

struct Estimate {
    bool size_unknown = false;
    std::uint64_t bytes = 0;
    Duration time{};
    bool operator==(const Estimate&) const = default;
};

enum class EncodeSpeed { Copy, Listed, Other };

inline constexpr std::chrono::seconds kDfDeadline{2};

// "-c", "-codec", "-vcodec", and any word beginning with "-c:v" or "-codec:v".
bool video_encoder(std::string_view word);

// The word after the last video-encoder option (pairs searched from the end); none
// when the words name no video encoder.
std::optional<std::string_view> last_video_encoder(const std::vector<std::string>& words);

bool is_copy(const std::vector<std::string>& words);
EncodeSpeed speed_of(const std::vector<std::string>& words, const std::vector<std::string>& listed);

// "2.5M", "128k", "800000": bits per second; "m" and "g" are no suffixes.
std::optional<double> bitrate(std::string_view value);

// The length the output covers: the input's duration cut by -ss, -t and -to.
Duration output_duration(const std::vector<std::string>& words, Duration input);

Estimate of_length(const std::vector<std::string>& words, const InputFacts& input, EncodeSpeed speed, Duration length);

// Free bytes in the folder as df tells them, or nothing; at most two seconds.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);
// The same through another df program.
std::optional<std::uint64_t> free_space_with(const std::filesystem::path& df, const std::filesystem::path& folder);

// The free bytes in an answer of `df -Pk`: the "Available" column (KiB) of its first entry,
// found left of the "Capacity" column, since a file system's name may hold spaces.
std::optional<std::uint64_t> read_df(std::string_view answer);

// The refusal text when the estimated output does not fit in the free space.
std::optional<std::string> why_blocked(const Estimate& estimate, std::optional<std::uint64_t> free,
                                       const std::filesystem::path& folder);

// "1.5 GB", "12.0 MB", "3 KB".
std::string size_text(std::uint64_t bytes);
// "< 1 s", "59 s", "1 min 1 s", "1 h 1 min".
std::string time_text(std::uint64_t seconds);

}  // namespace cw::chat::estimate
