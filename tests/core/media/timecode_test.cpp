/*
 * Checks the conversion between time texts and a duration of whole seconds plus nanoseconds.
 * Tables of texts go through parse, which must give the exact value or nullopt. Durations go
 * through format and format_short and back through parse, which pins down how much each form
 * drops. digits, which reads a bare unsigned 64-bit number, is checked by itself at its upper
 * bound.
 */
#include <gtest/gtest.h>

#include "core/media/timecode.h"

using namespace cw::media::timecode;

namespace {

TEST(Timecode, ParseAccepts) {
    struct Case {
        std::string text;
        std::uint64_t secs;
        std::uint32_t nanos;
    };
    // Without a day part the fields after the first may pass 59: 1:75 is 60 + 75 = 135 s. A point
    // before the colons marks days, so 1.2:03:04 is 86,400 + 7,200 + 180 + 4 = 93,784 s.
    const Case cases[] = {
        {"90", 90, 0},
        {"1:30", 90, 0},
        {"00:01:30", 90, 0},
        {"  00:01:30\n", 90, 0},
        {"\xE2\x80\x83" "90", 90, 0},  // Unicode white space
        {"1:30.5", 90, 500'000'000},
        {"1:30,5", 90, 500'000'000},
        {"0.000000001", 0, 1},
        {"1.25", 1, 250'000'000},
        {"1.040", 1, 40'000'000},
        {"1.123456789", 1, 123'456'789},
        {"1.2:03:04", 93'784, 0},
        {"2.03:04:05", 183'845, 0},
        {"1:75", 135, 0},
        {"90:00", 5'400, 0},
        {"0:0:3600", 3'600, 0},
        {"1:60:00", 7'200, 0},
        {"01:02:03", 3'723, 0},
        {"0007", 7, 0},
        {"922337203685", 922'337'203'685, 0},
        {"922337203685.999999999", 922'337'203'685, 999'999'999},
        {"0.23:59:59", 86'399, 0},
    };
    for (const auto& c : cases) {
        const auto d = parse(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->secs, c.secs) << c.text;
        EXPECT_EQ(d->nanos, c.nanos) << c.text;
    }
}

TEST(Timecode, ParseRefuses) {
    // With a day part, hours stop at 23 and minutes and seconds at 59. The last entry guards the
    // arithmetic: its hours times 3,600 wrap round 64 bits to 2,640 s, which would look valid if
    // the overflow went unnoticed.
    const std::string refused[] = {
        "5.", ".5", "", "   ", "+5", "-5", "1:-30", "1: 30", "1:30s", "1:2:3:4", ":30", "1::30", "1:30:",
        "1.0000000001", "1.5.5", "1.5,5", "1.24:00:00", "1.02:60:00", "1.02:00:60", ".02:00:00", "1.:00:00",
        "1.5:30", "922337203686", "18446744073709551616", "99999999999999999999:00",
        "\xEF\xBC\x91\xEF\xBC\x92",  // fullwidth digits
        "1\xC2\xB7" "5", "abc", "1 2", "5e3", "0x10", "307445734561825861:00:00",
    };
    for (const auto& t : refused) EXPECT_EQ(parse(t), std::nullopt) << t;
}

TEST(Timecode, FormatAndReadBack) {
    struct Case {
        Duration d;
        std::string full, short_form;
    };
    const Case cases[] = {
        {{0, 0}, "00:00:00.000", "00:00:00"},
        {{3'723, 500'000'000}, "01:02:03.500", "01:02:03"},
        {{59, 999'900'000}, "00:00:59.999", "00:00:59"},
        {{360'000, 0}, "100:00:00.000", "100:00:00"},
        {{86'399, 999'000'000}, "23:59:59.999", "23:59:59"},
        {{86'400, 0}, "24:00:00.000", "24:00:00"},
        {{3'599, 900'000'000}, "00:59:59.900", "00:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.d), c.full);
        EXPECT_EQ(format_short(c.d), c.short_form);
        // format cuts and does not round: 999,900,000 ns becomes 999 ms and reads back as
        // 999,000,000 ns.
        EXPECT_EQ(parse(format(c.d)), (Duration{c.d.secs, c.d.nanos / 1'000'000 * 1'000'000}));
        EXPECT_EQ(parse(format_short(c.d)), (Duration{c.d.secs, 0}));
    }
    const Duration largest{kMaxSeconds, 999'999'999};
    EXPECT_EQ(parse(format(largest)), (Duration{kMaxSeconds, 999'000'000}));
    EXPECT_EQ(parse(format(Duration{kMaxSeconds + 1, 0})), std::nullopt);
}

TEST(Timecode, Digits) {
    EXPECT_EQ(digits("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(digits("18446744073709551616"), std::nullopt);
    EXPECT_EQ(digits(""), std::nullopt);
    EXPECT_EQ(digits("+1"), std::nullopt);
    EXPECT_EQ(digits("007"), 7u);
}

}  // namespace
