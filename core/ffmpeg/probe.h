// Describing a media file: one ffprobe run, its JSON read into Metadata, two narrower
// readings of the same JSON, and the summary that goes into the model's prompt.
// Blocking (at most 15 s plus the final kill); run it on a worker thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "core/result.h"

namespace cw::ffmpeg::probe {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kDeadline{15};
inline constexpr std::chrono::milliseconds kCancelPoll{25};

// A non-negative duration of up to 2^64 s, in whole seconds and nanoseconds.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below 1e9

    auto operator<=>(const Duration&) const = default;
    bool is_zero() const { return secs == 0 && nanos == 0; }
    // Saturates at the largest count std::chrono::nanoseconds holds.
    std::chrono::nanoseconds as_nanoseconds() const;
    double as_seconds() const { return static_cast<double>(secs) + nanos / 1e9; }
};

// The duration of `seconds` rounded to the nearest nanosecond (ties to even); nothing
// when it is not finite, negative, or 2^64 s or more.
std::optional<Duration> duration_from_seconds(double seconds);

// A float parsed from the whole text as it stands (no trimming); nothing when any of it
// is left over. A number beyond a double gives an infinity or zero by its exponent's sign;
// "inf" and "nan" are read as such, and every caller takes a non-finite value as absent.
std::optional<double> parse_float(std::string_view text);

struct StreamInfo {
    std::uint64_t index = 0;
    std::optional<std::string> codec;
    std::optional<std::string> language;
    std::optional<std::string> title;
    std::optional<std::uint64_t> channels;    // audio only
    std::optional<std::string> sample_rate;   // audio only, ffprobe's text

    bool operator==(const StreamInfo&) const = default;
};

struct Metadata {
    fs::path path;  // as the caller gave it
    Duration duration;
    std::optional<std::uint64_t> size;
    std::optional<std::string> video_codec;
    std::optional<std::string> resolution;  // "WxH"
    std::optional<double> fps;       // the average rate ("avg_frame_rate")
    std::optional<double> base_fps;  // the stream's base rate ("r_frame_rate"), read as `fps` is
    float sample_aspect = 1.0f;
    std::uint16_t rotation = 0;  // 0, 90, 180 or 270
    std::vector<StreamInfo> audio;
    std::vector<StreamInfo> subtitles;

    Metadata clone() const { return *this; }
    // The last component of `path` (ill-formed UTF-8 replaced) when it is a normal name.
    std::string file_name() const;
    // The few lines that describe the file in the prompt, each ending in a newline.
    std::string summary() const;
};

struct ProbeError {
    enum class Kind { Run, Json, NoFormat, Failed };
    Kind kind = Kind::Failed;
    process::RunError run;   // Run
    std::string json_error;  // Json: the reader's message

    static ProbeError run_error(process::RunError e) { return {Kind::Run, std::move(e), {}}; }
    static ProbeError json(std::string m) { return {Kind::Json, {}, std::move(m)}; }
    static ProbeError no_format() { return {Kind::NoFormat, {}, {}}; }
    static ProbeError failed() { return {Kind::Failed, {}, {}}; }

    std::string message() const;
};

// The ffprobe command for `path` (its argument from input_arg).
process::Command command(const fs::path& ffprobe, const fs::path& path);

// Runs ffprobe on the file and returns its standard output.
Result<std::string, ProbeError> probe_json(const fs::path& ffprobe, const fs::path& path);

// Reads ffprobe's JSON into a Metadata whose path is `path`.
Result<Metadata, ProbeError> parse(std::string_view output, const fs::path& path);

// The probe that stops once `cancelled` answers true: nothing then, the child killed.
// A child still running at `deadline` is killed and the probe times out.
Result<std::optional<Metadata>, ProbeError> probe_with_cancel(const fs::path& ffprobe, const fs::path& path,
                                                              const std::function<bool()>& cancelled,
                                                              std::chrono::nanoseconds deadline = kDeadline);

struct WithVideoEnd {
    Metadata metadata;
    std::optional<Duration> video_end;
};
Result<WithVideoEnd, ProbeError> probe_with_video_end(const fs::path& ffprobe, const fs::path& path);

// The video stream's duration; nothing on any failure.
std::optional<Duration> first_video_duration(const fs::path& ffprobe, const fs::path& path);

Result<std::optional<Duration>, ProbeError> parse_video_end(std::string_view output);
Result<std::optional<Duration>, ProbeError> parse_first_video_duration(std::string_view output);

// Reading steps over parsed JSON.
StreamInfo stream_info(const nlohmann::json& stream, bool audio);
// The first video stream that is not an attached picture, or null.
const nlohmann::json* video_stream(const nlohmann::json& streams);
std::optional<Duration> seconds(const nlohmann::json& value);
// The display rotation of a video stream object.
std::uint16_t rotation_of(const nlohmann::json& stream);

}  // namespace cw::ffmpeg::probe
