// Progress of an ffmpeg run read from its progress pipe ("-progress pipe:1"): fraction
// done, position reached, speed and remaining time; the speeds each video encoder last
// ran at; the media length an output covers; the card's pace text.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cw::ffmpeg::progress {

using Duration = std::chrono::nanoseconds;

struct Progress {
    std::optional<double> fraction;  // 0 to 1
    std::optional<Duration> reached;
    bool done = false;
};

struct Pace {
    double speed = 0;  // media seconds per wall-clock second
    Duration remaining{};

    // "×1.5 — 3:07 remaining" in the interface language.
    std::string text() const;
};

struct Tracked {
    Progress progress;
    std::optional<Pace> pace;
};

struct Parsed {
    std::optional<double> fraction;
    std::optional<Duration> position;
    bool done = false;
};

// One progress line: "out_time_us=" gives a position, "progress=end" the end; nothing else.
std::optional<Parsed> parse_line(std::string_view line, std::optional<Duration> expected);

inline constexpr std::size_t kKept = 12;

// The reading state of one run, owned by its progress reader.
struct Tracker {
    std::deque<std::pair<Duration, Duration>> samples;  // (wall-clock since start, position)
    std::deque<double> reported_speeds;                 // ffmpeg's own "speed=" values
    Duration latest{};
    std::optional<Duration> expected;
    std::optional<Duration> furthest;

    explicit Tracker(std::optional<Duration> expected_length = std::nullopt) : expected(expected_length) {}

    // A report for a position line or the end line; nothing for any other line.
    std::optional<Tracked> observe(std::string_view line, Duration elapsed);
    std::optional<double> speed() const;
};

// The process-wide record of the speed each video encoder last ran at.
void record_speed(std::string_view encoder, double speed);
std::optional<double> observed_speed(std::string_view encoder);

// The media length an output covers: the input's remaining length `base` cut by the
// output words' -ss, -t and -to.
std::optional<Duration> expected_duration(std::optional<Duration> base, const std::vector<std::string>& words);

// "90", "1:30" or "0:01:30.5" as a duration; nothing for another form or a negative time.
std::optional<Duration> timestamp(std::string_view text);

}  // namespace cw::ffmpeg::progress
