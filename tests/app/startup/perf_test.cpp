/*
 * Checks the age of the process, the spelling of a requested measurement, the rounding of elapsed
 * time, and the idle run. The parsing tests are tables in which nullopt marks input that must be
 * refused. The idle tests give Idle its counters, sleep, close action and output stream, so no
 * real time passes and the report lands in memory. The last test runs such an object on its own
 * thread and gets the failure back through the panic hook and a channel.
 */
#include "app/startup/perf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/panic.h"
#include "support/refused_threads.h"

using cw::app::perf::Idle;
using cw::app::perf::Perf;
using cw::app::perf::parse;

// The process's age read from its stat line: the start is the 22nd field, after a name in
// parentheses that may hold spaces and parentheses of its own.
TEST(Perf, ProcessAgeFromItsStatLine) {
    using namespace std::chrono;
    // Nineteen fields with a trailing space, so whatever a case appends starts as field 22. Adding
    // or dropping one would make the parser read the wrong number.
    const std::string fields_3_to_21 = "S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    struct Case {
        std::string line;
        // Ticks per second, the unit of field 22. At 100, 12345 ticks are 123.45 s after boot, so
        // 200 s after boot the age is 76.55 s; at 1000 they are 12.345 s, which leaves 0.655 s of
        // 13. Zero must give no age.
        long ticks;
        seconds since_boot;
        std::optional<milliseconds> age;
    } cases[] = {
        {"42 (Clipwright) " + fields_3_to_21 + "12345 99 0\n", 100, seconds(200), milliseconds(76'550)},
        {"42 (a) (b c)) " + fields_3_to_21 + "12345 99 0", 100, seconds(200), milliseconds(76'550)},
        {"42 (Clipwright) " + fields_3_to_21 + "12345", 100, seconds(124), milliseconds(550)},
        {"42 (Clipwright) " + fields_3_to_21 + "12345 1", 1000, seconds(13), milliseconds(655)},
        {"42 (Clipwright) " + fields_3_to_21 + "12345 99", 100, seconds(100), std::nullopt},  // ahead of now
        {"42 (Clipwright) " + fields_3_to_21, 100, seconds(200), std::nullopt},                 // cut short
        {"42 (Clipwright) " + fields_3_to_21 + "12x45 99", 100, seconds(200), std::nullopt},
        {"42 (Clipwright) " + fields_3_to_21 + "+12345 99", 100, seconds(200), std::nullopt},
        {"42 Clipwright " + fields_3_to_21 + "12345 99", 100, seconds(200), std::nullopt},     // no name
        {"42 (Clipwright) " + fields_3_to_21 + "12345 99", 0, seconds(200), std::nullopt},
        {"42 (Clipwright) " + fields_3_to_21 + "99999999999999999999999 99", 100, seconds(200), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto age = cw::app::perf::age_from_stat(c.line, c.ticks, c.since_boot);
        ASSERT_EQ(age.has_value(), c.age.has_value()) << c.line;
        if (age) {
            EXPECT_EQ(duration_cast<milliseconds>(*age), *c.age) << c.line;
        }
    }
    // This process began before the test did, by its loading and the tests run before it.
    const auto now = std::chrono::steady_clock::now();
    EXPECT_LT(cw::app::perf::process_started(), now);
}

// A count is decimal digits after at most one plus, from 1 to 2^64 - 1. Leading zeros pass, so 007
// is 7, while one above the maximum is refused instead of wrapping to 0.
TEST(Perf, Values) {
    struct Case {
        const char* value;
        std::optional<Perf> perf;
    } cases[] = {
        {"first-frame", Perf::first_frame()},
        {"first-picture", Perf::first_picture()},
        {"idle:5", Perf::idle(5)},
        {"idle:+7", Perf::idle(7)},
        {"playing:10", Perf::playing(10)},
        {"playing:0", std::nullopt},
        {"playing", std::nullopt},
        {"idle:007", Perf::idle(7)},
        {"idle:18446744073709551615", Perf::idle(18446744073709551615ull)},
        {"idle:18446744073709551616", std::nullopt},
        {"idle:99999999999999999999", std::nullopt},
        {"idle:0", std::nullopt},
        {"idle:+0", std::nullopt},
        {"idle:", std::nullopt},
        {"idle:+", std::nullopt},
        {"idle:++1", std::nullopt},
        {"idle:-3", std::nullopt},
        {"idle:5x", std::nullopt},
        {"idle: 5", std::nullopt},
        {"idle:5 ", std::nullopt},
        {"first-frame ", std::nullopt},
        {"first-picture:1", std::nullopt},
        {"First-frame", std::nullopt},
        {"IDLE:5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.value), c.perf) << c.value;
}

TEST(Perf, ElapsedMillisRoundDownAndNeverGoNegative) {
    using namespace std::chrono;
    auto t = steady_clock::now();
    EXPECT_EQ(cw::app::perf::elapsed_millis(t, t + microseconds(1999)), 1u);
    EXPECT_EQ(cw::app::perf::elapsed_millis(t, t + seconds(3) + nanoseconds(999'999)), 3000u);
    // A start later than its end gives 0, where an unsigned subtraction would wrap to a huge
    // number.
    EXPECT_EQ(cw::app::perf::elapsed_millis(t + seconds(1), t), 0u);
}

// Settle, zero both counters (frames drawn while settling do not count), idle, report, close.
TEST(Perf, IdleCountsOnlyTheIdleTime) {
    auto passes = std::make_shared<std::atomic<std::uint32_t>>(40);
    auto pictures = std::make_shared<std::atomic<std::uint32_t>>(9);
    std::vector<std::uint64_t> slept;
    bool closed = false;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    Idle idle{passes, pictures, 5, [&] { closed = true; }, out, [&](std::uint64_t s) {
                  EXPECT_FALSE(closed);
                  slept.push_back(s);
                  // Frames drawn meanwhile.
                  passes->fetch_add(s == 5 ? 12 : 3);
                  pictures->fetch_add(s == 5 ? 4 : 1);
              }};
    idle();
    // Closing flushes the stream and makes text and size final; the buffer then has to be freed by
    // the test.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "idle-passes 12\npictures-shown 4\n");
    std::free(text);
    EXPECT_EQ(slept, (std::vector<std::uint64_t>{2, 5}));
    EXPECT_TRUE(closed);
}

// The measurement's thread ends at the panic boundary like every other: a throw is reported
// and the process goes on; a thread that cannot start is a warning and a false.
TEST(Perf, TheMeasurementsThreadReportsAPanicAndARefusedStart) {
    auto [tx, rx] = cw::make_channel<cw::panic::Report>();
    // Set before the thread starts, so that its panic cannot miss the hook.
    auto previous = cw::panic::set_hook([tx = tx](const cw::panic::Report& r) { (void)tx.send(r); });
    auto counter = [] { return std::make_shared<std::atomic<std::uint32_t>>(0); };
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(cw::app::perf::start_idle(Idle{
        counter(), counter(), 1, [] { throw std::runtime_error("no window to close"); }, out, [](std::uint64_t) {}}));
    // Blocks until the hook has sent, so the stream is not closed before the run has reached its
    // throwing close action.
    auto report = rx.recv();
    cw::panic::set_hook(std::move(previous));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value->thread, "<unnamed>");
    EXPECT_EQ(report.value->message, "no window to close");
    // The exception is thrown by the lambda in this test, yet the location names perf.cpp.
    EXPECT_NE(report.value->location.find("perf.cpp:"), std::string::npos) << report.value->location;
    std::fclose(out);
    std::free(text);

    cw::test::RefusedThreads refused;
    EXPECT_FALSE(cw::app::perf::start_idle(Idle{counter(), counter(), 1, [] { ADD_FAILURE() << "never runs"; }}));
}
