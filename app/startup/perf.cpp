/*
 * Times the program's start and its idle or playing work. An environment variable's text becomes a
 * Perf, and the process's beginning is worked out from /proc/self/stat and carried over to the
 * steady clock. An idle or playing measurement runs on a detached thread and reads two atomic
 * counters it shares with the code that counts frames and pictures. A reading that cannot be had
 * gives no value or the present moment, not an error.
 */
#include "app/startup/perf.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "core/cancel.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app::perf {

namespace {

constexpr const char* kTarget = "Clipwright::app";
// The longest single sleep: far inside what a signed 64-bit count of nanoseconds holds.
constexpr std::uint64_t kSliceSeconds = 3600;

std::optional<std::uint64_t> whole_seconds(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap. At the last digit of
        // 18446744073709551615, n is 1844674407370955161, equal to (UINT64_MAX - 5) / 10, so a 5
        // passes and a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

std::optional<Perf> parse(std::string_view value) {
    if (value == "first-frame") return Perf::first_frame();
    if (value == "first-picture") return Perf::first_picture();
    constexpr std::string_view kIdle = "idle:", kPlaying = "playing:";
    const bool playing = value.starts_with(kPlaying);
    if (!playing && !value.starts_with(kIdle)) return std::nullopt;
    auto n = whole_seconds(value.substr(playing ? kPlaying.size() : kIdle.size()));
    if (!n || *n == 0) return std::nullopt;
    return playing ? Perf::playing(*n) : Perf::idle(*n);
}

std::optional<Perf> from_environment() {
    const char* v = std::getenv(kVariable);
    if (!v || !utf8::is_valid(v)) return std::nullopt;
    return parse(v);
}

std::optional<Clock::duration> age_from_stat(std::string_view stat, long ticks_per_second, Clock::duration since_boot) {
    // The name between parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
    std::string_view rest = stat.substr(name_end + 1);
    std::string_view word;
    // The first word after the name is field 3, so the word left when the loop ends is field 22. A
    // line that runs out earlier gives none.
    for (int field = 3; field <= 22; ++field) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (word.empty()) return std::nullopt;
    }
    while (!word.empty() && (word.back() == '\n')) word.remove_suffix(1);
    const auto ticks = whole_seconds(word);
    // whole_seconds takes a leading "+", which the variable may carry but a stat field may not.
    if (!ticks || word.front() == '+') return std::nullopt;
    const auto tps = static_cast<std::uint64_t>(ticks_per_second);
    constexpr std::uint64_t kBillion = 1'000'000'000;
    // Whole seconds are split off first, so that only a remainder smaller than one second's ticks
    // is multiplied by a billion. 250 ticks at 100 a second give 2 s and 500000000 ns; with 10 s
    // since boot the age is 7.5 s.
    const std::uint64_t secs = *ticks / tps, rest_ns = *ticks % tps * kBillion / tps;
    // Compared as seconds before the conversion below, where a huge tick count would overflow the
    // nanoseconds.
    if (secs > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_boot).count()))
        return std::nullopt;
    const auto start = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(rest_ns));
    if (start > since_boot) return std::nullopt;
    return since_boot - start;
}

Clock::time_point process_started() {
    const Clock::time_point now = Clock::now();
    timespec boot{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line) || line.size() > 4096) return now;
    const auto age = age_from_stat(line, ::sysconf(_SC_CLK_TCK),
                                   std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(boot.tv_sec) +
                                                                               std::chrono::nanoseconds(boot.tv_nsec)));
    // Only the age crosses from one clock to the other: the boot-time clock counts suspended time
    // and Linux's steady clock does not, so their readings cannot be mixed.
    return age ? now - *age : now;
}

std::uint64_t elapsed_millis(Clock::time_point started, Clock::time_point now) {
    if (now <= started) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

void sleep_seconds(std::uint64_t seconds) {
    while (seconds > 0) {
        std::uint64_t slice = seconds < kSliceSeconds ? seconds : kSliceSeconds;
        sleep_steady(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(slice)));
        seconds -= slice;
    }
}

void Idle::operator()() const {
    sleep(static_cast<std::uint64_t>(kSettling.count()));
    // Zeroed after the settling, so that frames drawn during start-up are not counted.
    passes->store(0);
    pictures->store(0);
    if (playing) {
        std::fprintf(out, "playing-start\n");
        std::fflush(out);
    }
    sleep(seconds);
    std::uint32_t p = passes->load();
    std::uint32_t q = pictures->load();
    std::fprintf(out, "%s-passes %u\npictures-shown %u\n", playing ? "playing" : "idle", p, q);
    std::fflush(out);
    // Comes after the flush, so the report is out before closing the window can end the program.
    // It runs on the measurement's thread.
    if (close) close();
}

bool start_idle(Idle idle) {
    // Unnamed, as the measurement does not belong to any module's work.
    if (auto started = thread::start_detached({}, std::move(idle)); !started) {
        log::warn(kTarget, "the idle measurement did not start ({}): nothing is reported", started.error().message());
        // Nothing will call the measurement's close in this case, so a caller cannot count on it
        // to end the run.
        return false;
    }
    return true;
}

}  // namespace cw::app::perf
