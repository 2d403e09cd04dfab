/*
 * Turns the text lines of an ffmpeg run into progress reports and estimates remaining time from
 * how fast the position advances. A Tracker is fed one line at a time along with the elapsed
 * wall-clock time; it parses the line, clamps the position, stores a sample and then derives the
 * pace from the samples kept so far. Tracker state has no lock, whereas the per-encoder speed map
 * is shared by the whole process and guarded by a mutex. The expected length that fractions and
 * pace depend on can be worked out beforehand from the output's command words.
 */
#include "core/ffmpeg/progress.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::ffmpeg::progress {

namespace {

using Seconds = std::chrono::duration<double>;

double secs(Duration d) { return std::chrono::duration_cast<Seconds>(d).count(); }

// Seconds as a duration, nothing when negative, not finite or too long for one.
std::optional<Duration> from_seconds(double s) {
    // Written as a negated comparison so that NaN is rejected along with negative values.
    if (!(s >= 0)) return std::nullopt;
    const double ns = std::round(s * 1e9);
    // The maximum count becomes 2^63 as a double, so the strict comparison keeps the cast below in
    // range and also turns away infinity.
    if (!(ns < static_cast<double>(std::numeric_limits<Duration::rep>::max()))) return std::nullopt;
    return Duration(static_cast<Duration::rep>(ns));
}

Duration from_micros(std::uint64_t us) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1000);
    // Saturates, since multiplying a larger count by 1000 would overflow the signed nanosecond
    // count.
    if (us > kMax) return Duration::max();
    return Duration(static_cast<Duration::rep>(us) * 1000);
}

std::optional<double> fraction_of(Duration position, std::optional<Duration> expected) {
    if (!expected) return std::nullopt;
    // An expected length of zero counts as complete, which avoids dividing by zero.
    if (expected->count() == 0) return 1.0;
    return std::min(secs(position) / secs(*expected), 1.0);
}

template <class T>
void push_bounded(std::deque<T>& list, T value) {
    list.push_back(std::move(value));
    while (list.size() > kKept) list.pop_front();
}

constexpr std::string_view kOutTime = "out_time_us=";
constexpr std::string_view kSpeed = "speed=";

}  // namespace

std::optional<Parsed> parse_line(std::string_view line, std::optional<Duration> expected) {
    const std::string_view t = utf8::trim(line);
    // Both recognised forms need at least 12 characters, the length of "progress=end".
    if (t.size() <= 11) return std::nullopt;
    if (t.starts_with(kOutTime)) {
        const std::string_view rest = utf8::trim(t.substr(kOutTime.size()));
        if (rest.empty() || rest[0] == '-') return std::nullopt;
        const auto us = decimal::parse<std::uint64_t>(rest);
        if (!us) return std::nullopt;
        const Duration position = from_micros(*us);
        return Parsed{fraction_of(position, expected), position, false};
    }
    if (t == "progress=end") return Parsed{1.0, std::nullopt, true};
    return std::nullopt;
}

std::optional<Tracked> Tracker::observe(std::string_view line, Duration elapsed) {
    // Keeps the clock from running backwards if a caller passes a smaller elapsed time, so sample
    // times never decrease.
    latest = std::max(latest, elapsed);
    const std::string_view t = utf8::trim(line);
    // A usable speed line only feeds the fallback average and yields no report. One without a
    // positive finite number before the "x" falls through to parse_line, which ignores it.
    if (t.size() > 5 && t.starts_with(kSpeed)) {
        const std::string_view rest = utf8::trim(t.substr(kSpeed.size()));
        if (!rest.empty() && rest.back() == 'x') {
            const auto v = probe::parse_float(rest.substr(0, rest.size() - 1));
            if (v && std::isfinite(*v) && *v > 0) {
                push_bounded(reported_speeds, *v);
                return std::nullopt;
            }
        }
    }
    const auto parsed = parse_line(line, expected);
    if (!parsed) return std::nullopt;
    if (!parsed->position) return Tracked{Progress{parsed->fraction, std::nullopt, true}, std::nullopt};

    Duration position = *parsed->position;
    // The order matters: the position is first capped at the expected length, then raised to the
    // furthest one reached, so reports never move backwards.
    if (expected && *expected < position) position = *expected;
    if (furthest && *furthest > position) position = *furthest;
    furthest = position;
    std::optional<double> fraction = fraction_of(position, expected);
    // Holds a position report just below 1, so a fraction of exactly 1 comes only from the end
    // line.
    if (fraction) fraction = std::min(*fraction, std::nextafter(1.0, 0.0));
    // Stored before speed() is called below, so the estimate includes this newest position.
    push_bounded(samples, std::pair{latest, position});

    std::optional<Pace> pace;
    if (expected) {
        if (const auto s = speed()) {
            const Duration left = std::max(*expected - position, Duration::zero());
            // With 100 s expected, 40 s reached and a speed of 1.5, 60 / 1.5 leaves 40 s. A
            // remainder too long for a duration gives no pace.
            if (const auto remaining = from_seconds(secs(left) / *s)) pace = Pace{*s, *remaining};
        }
    }
    return Tracked{Progress{fraction, position, false}, pace};
}

// Prefers the measured rate between the oldest and newest kept samples: from 20 s of media at 10 s
// to 26 s at 14 s is 6 / 4 = 1.5. When they are under 3 s apart or the position has not advanced,
// it falls back to the mean of ffmpeg's reported speeds.
std::optional<double> Tracker::speed() const {
    using namespace std::chrono_literals;
    if (latest < 3s) return std::nullopt;
    if (!samples.empty()) {
        const auto& [t0, p0] = samples.front();
        const auto& [t1, p1] = samples.back();
        if (t1 - t0 >= 3s) {
            const double v = secs(std::max(p1 - p0, Duration::zero())) / secs(t1 - t0);
            if (v > 0) return v;
        }
    }
    if (reported_speeds.empty()) return std::nullopt;
    double sum = 0;
    for (double s : reported_speeds) sum += s;
    const double mean = sum / static_cast<double>(reported_speeds.size());
    if (mean > 0) return mean;
    return std::nullopt;
}

namespace {

std::mutex g_speeds_mu;
// Callers must hold g_speeds_mu while they use the returned reference. The transparent comparator
// lets lookups take a string_view without building a string.
std::map<std::string, double, std::less<>>& observed_speeds() {
    static std::map<std::string, double, std::less<>> speeds;
    return speeds;
}

}  // namespace

void record_speed(std::string_view encoder, double speed) {
    // A rejected value leaves the encoder's earlier record in place.
    if (!std::isfinite(speed) || speed < 0.01) return;
    std::lock_guard lk(g_speeds_mu);
    observed_speeds().insert_or_assign(std::string(encoder), speed);
}

std::optional<double> observed_speed(std::string_view encoder) {
    std::lock_guard lk(g_speeds_mu);
    const auto& speeds = observed_speeds();
    if (auto it = speeds.find(encoder); it != speeds.end()) return it->second;
    return std::nullopt;
}

namespace {

// The value of the last adjacent pair whose first word is `option`.
const std::string* last_value(const std::vector<std::string>& words, std::string_view option) {
    // Scans from the end so that a repeated option takes its last value; stopping at 2 keeps the
    // unsigned index from wrapping on short lists. The result points into `words`.
    for (std::size_t i = words.size(); i >= 2; --i)
        if (words[i - 2] == option) return &words[i - 1];
    return nullptr;
}

}  // namespace

// With a base of 100 s, "-ss 10" leaves 90 s, and either "-t 30" or "-to 40" then cuts that to 30
// s. An option whose value can't be read is treated as absent.
std::optional<Duration> expected_duration(std::optional<Duration> base, const std::vector<std::string>& words) {
    std::optional<Duration> seek;
    if (const auto* v = last_value(words, "-ss")) seek = timestamp(*v);
    std::optional<Duration> result = base;
    if (seek && base) result = *base > *seek ? *base - *seek : Duration::zero();

    // A readable -t returns here, so it takes precedence over -to.
    if (const auto* v = last_value(words, "-t"))
        if (const auto t = timestamp(*v)) return result ? std::min(*result, *t) : *t;

    const auto* v = last_value(words, "-to");
    if (!v) return result;
    const auto to = timestamp(*v);
    if (!to) return result;
    // -to is an end position rather than a length, so the seek is subtracted; an end at or before
    // the seek gives zero.
    const Duration from = seek.value_or(Duration::zero());
    const Duration length = *to > from ? *to - from : Duration::zero();
    return result ? std::min(*result, length) : length;
}

std::optional<Duration> timestamp(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto colon = t.find(':', start);
        parts.push_back(t.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return std::nullopt;
    double total = 0;
    for (const auto part : parts) {
        const auto v = probe::parse_float(part);
        if (!v) return std::nullopt;
        // Each further field shifts the total up by a factor of 60: "0:01:30.5" goes 0, 1, 90.5.
        // Fields are not limited to 59, so "1:90" is 150 s.
        total = total * 60 + *v;
    }
    return from_seconds(total);
}

std::string Pace::text() const {
    const std::string speed_text = i18n::tf("Card.Speed", {fmt::format("{:.1f}", speed)});
    // Drops the fraction of a second: 187.9 s shows as 3:07, and 3725 s as 1:02:05.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    const std::string time = whole >= 3600 ? fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60)
                                           : fmt::format("{}:{:02}", whole / 60, whole % 60);
    return fmt::format("{} — {}", speed_text, i18n::tf("Card.Remaining", {time}));
}

}  // namespace cw::ffmpeg::progress
