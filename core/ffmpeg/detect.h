// Measurements through ffmpeg's detection filters: silences, scene changes, black and
// frozen passages, loudness and crop. A request becomes one ffmpeg command; its standard
// error is read into a report, which is written as a bounded text for the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::ffmpeg::detect {

using Duration = std::chrono::nanoseconds;

enum class Kind : std::uint8_t { Silences, Scenes, Black, Freeze, Loudness, Crop };

std::string_view kind_name(Kind k);

// Kind::parse: trims white space, then accepts exactly one of the six lower-case names.
std::optional<Kind> parse_kind(std::string_view text);

// The latest start or end a request may name: far beyond any media file, and low enough
// that a time within the range plus the start always fits a Duration.
inline constexpr Duration kLatestTime = std::chrono::hours(1'000'000);

struct Request {
    Kind kind = Kind::Silences;
    std::optional<Duration> start;  // absent: the beginning
    std::optional<Duration> end;    // absent: the end of the file
    std::optional<double> threshold;
    std::optional<double> min_duration;  // seconds

    // A start or end below zero or past kLatestTime is refused (makers convert asked
    // seconds with saturating_cast, so a number too large for a Duration lands here), then
    // "end must come after start" for an empty or reversed range.
    std::optional<std::string_view> check() const;
};

// One parameter as used: how it relates to what was asked, and its bounds.
struct Bounded {
    enum class State { AsAsked, Adjusted, NotApplicable };
    State state = State::NotApplicable;
    std::optional<double> asked;
    double value = 0, lower = 0, upper = 0;

    std::string describe(std::string_view unit) const;
};

Bounded threshold_of(const Request& r);
Bounded min_duration_of(const Request& r);

// Four decimals, trailing zeros and point removed, no negative zero.
std::string number(double v);

// The words after the ffmpeg program name.
std::vector<std::string> arguments(const std::filesystem::path& video, const Request& r, bool has_scdet);

// ---- Reading ffmpeg's output ----------------------------------------------------------

struct Point {
    Duration time{};
    std::optional<double> score;
    bool operator==(const Point&) const = default;
};
struct Span {
    Duration start{};
    std::optional<Duration> end;
    bool operator==(const Span&) const = default;
};
using Event = std::variant<Point, Span>;

struct Crop {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    bool operator==(const Crop&) const = default;
};
struct Size {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Loudness {
    std::optional<double> integrated;  // LUFS
    std::optional<double> range;       // LU
    std::optional<double> true_peak;   // dBFS
    std::optional<double> mean_volume; // dB
    std::optional<double> max_volume;  // dB
    bool any() const { return integrated || range || true_peak || mean_volume || max_volume; }
};

struct Report {
    std::optional<Loudness> loudness;
    std::vector<Event> events;
    std::optional<Duration> analysed_to;
    std::uint64_t dropped = 0;
    std::optional<Crop> crop;
    std::optional<Size> source;
    std::optional<Duration> stopped_after;
};

inline constexpr std::size_t kMaxEvents = 2000;
inline constexpr std::size_t kTailLines = 3;

struct Parser {
    Kind kind = Kind::Silences;
    Duration offset{};
    Loudness loudness;
    std::vector<Event> events;
    std::uint64_t dropped = 0;
    std::optional<Duration> analysed_to;
    std::optional<Crop> crop;
    std::optional<Size> source;
    std::vector<std::string> tail;  // oldest first
    std::optional<Duration> open;
    bool summary = false;

    Parser(Kind k, Duration off) : kind(k), offset(off) {}

    void feed(std::string_view line);
    // A time as read, shifted by the offset; false (nothing changed) when the shifted time
    // does not fit a Duration.
    bool open_span(Duration t);
    bool close_span(Duration t);
    Report report() const;

private:
    std::optional<Duration> shifted(std::optional<Duration> t) const;
    void add(Event e);
    void later(Duration t);
    void to_tail(std::string_view line);
};

std::optional<std::string_view> value_after(std::string_view line, std::string_view key);
std::optional<Duration> time_after(std::string_view line, std::string_view key);

// ---- Running --------------------------------------------------------------------------

struct DetectError {
    enum class Kind { Spawn, Follow, Cancelled, Failed };
    Kind kind = Kind::Failed;
    IoError error;     // Spawn, Follow
    std::string text;  // Failed
    std::string message() const;
};

// Runs the request's ffmpeg command; `cancelled` is asked every 50 ms. A run stopped by
// `limit` still gives the report measured so far, with stopped_after set.
Result<Report, DetectError> run_with_timeout(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                             const Request& r, bool has_scdet,
                                             const std::function<bool()>& cancelled, Duration limit);

// ---- Report text ----------------------------------------------------------------------

inline constexpr std::size_t kMaxListed = 60;
inline constexpr std::size_t kMaxTextBytes = 3840;

std::string render(const Request& r, const Report& report, std::optional<Duration> stopped);

// 01:02:03.045, and the whole-second form 01:02:03.
std::string clock(Duration d);
std::string clock_seconds(Duration d);

}  // namespace cw::ffmpeg::detect
