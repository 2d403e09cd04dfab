// Start-up measurements asked for by CLIPWRIGHT_PERF: the time to the first frame, or the
// frames and video pictures drawn while the window idles, or plays the video it opened, for a
// number of seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace cw::app::perf {

using Clock = std::chrono::steady_clock;
using Counter = std::shared_ptr<std::atomic<std::uint32_t>>;

inline constexpr const char* kVariable = "CLIPWRIGHT_PERF";
inline constexpr std::chrono::seconds kSettling{2};

struct Perf {
    enum class Kind { FirstFrame, Idle, Playing, FirstPicture };
    Kind kind = Kind::FirstFrame;
    std::uint64_t idle_seconds = 0;  // Idle: at least 1

    static Perf first_frame() { return {Kind::FirstFrame, 0}; }
    static Perf idle(std::uint64_t seconds) { return {Kind::Idle, seconds}; }
    static Perf playing(std::uint64_t seconds) { return {Kind::Playing, seconds}; }
    // The opened video's first picture on screen: "first-picture {ms}" printed, the window closed.
    static Perf first_picture() { return {Kind::FirstPicture, 0}; }
    bool operator==(const Perf&) const = default;
};

// The measurement a value of the variable asks for: exactly "first-frame" or "first-picture", or "idle:" or
// "playing:" and a whole number of seconds above zero (an optional "+", digits only, at most
// 2^64 - 1).
std::optional<Perf> parse(std::string_view value);
// The variable of this process; none when absent or not valid UTF-8.
std::optional<Perf> from_environment();

// How long ago a process began, from its /proc/<pid>/stat line: its start (the 22nd field, in
// clock ticks since boot) against `since_boot`, the boot-time clock read now. None when the
// line cannot be read or the start lies ahead.
std::optional<Clock::duration> age_from_stat(std::string_view stat, long ticks_per_second, Clock::duration since_boot);
// When this process began, on the steady clock: a measurement from the start then counts the
// program's loading before `main` too, as a clock outside the process does from its exec. The
// steady clock's now when the start cannot be read.
Clock::time_point process_started();

// Whole milliseconds from `started` to `now`; 0 when the clock reads earlier.
std::uint64_t elapsed_millis(Clock::time_point started, Clock::time_point now);

// Sleeps that many seconds in bounded slices, so that no count of nanoseconds overflows: a
// number of seconds no clock can reach is never reached.
void sleep_seconds(std::uint64_t seconds);

// The idle measurement: settle, zero both counters, idle, print "idle-passes {}" and
// "pictures-shown {}" on `out`, then close the window. The playing one is the same with
// "playing-" for "idle-", and "playing-start" printed as the counted seconds begin, so that a
// benchmark can read the processor time of exactly those seconds.
struct Idle {
    Counter passes;
    Counter pictures;
    std::uint64_t seconds = 0;
    std::function<void()> close;
    std::FILE* out = stdout;
    std::function<void(std::uint64_t)> sleep = sleep_seconds;
    bool playing = false;

    void operator()() const;
};

// Runs the measurement on a thread of its own; false (and a warning) when none could start.
bool start_idle(Idle idle);

}  // namespace cw::app::perf
