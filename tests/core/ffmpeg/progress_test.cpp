// Reading ffmpeg's progress pipe: positions, fraction, pace, speeds and the output length.
#include <gtest/gtest.h>

#include <cmath>

#include "core/ffmpeg/progress.h"
#include "core/i18n.h"

using namespace cw::ffmpeg::progress;
using namespace std::chrono_literals;

namespace {

// The largest double below 1. A running tracker stops here however far the position goes, so a
// fraction of exactly 1.0 comes only with progress=end.
constexpr double kBelowOne = 0.9999999999999999;

}  // namespace

TEST(ProgressLine, ReadsPositionsAndTheEnd) {
    // fraction, position and done are compared only when gives is true; on the refused lines they
    // are placeholders.
    struct Case {
        const char* line;
        std::optional<Duration> expected;
        bool gives;
        std::optional<double> fraction;
        std::optional<Duration> position;
        bool done;
    };
    // 1500000 microseconds of 3 s gives 0.5, while a length of zero gives 1.0 instead of a
    // division by zero. 18446744073709551615 is the largest unsigned 64-bit number: it is still
    // read, but held at Duration::max(), and one more is refused. Spaces, a plus sign and a
    // trailing carriage return are tolerated; a minus sign or trailing letters are not.
    const Case cases[] = {
        {"out_time_us=1500000", 3s, true, 0.5, 1500ms, false},
        {"  out_time_us= +1500000 \r", 3s, true, 0.5, 1500ms, false},
        {"out_time_us=6000000", 3s, true, 1.0, 6s, false},  // the parser alone caps at 1
        {"out_time_us=1500000", std::nullopt, true, std::nullopt, 1500ms, false},
        {"out_time_us=1500000", 0s, true, 1.0, 1500ms, false},
        {"out_time_us=18446744073709551615", std::nullopt, true, std::nullopt, Duration::max(), false},
        {"progress=end", 3s, true, 1.0, std::nullopt, true},
        {"out_time_us=N/A", 3s, false, {}, {}, false},
        {"out_time_us=-1", 3s, false, {}, {}, false},
        {"out_time_us=+", 3s, false, {}, {}, false},
        {"out_time_us=12x", 3s, false, {}, {}, false},
        {"out_time_us=18446744073709551616", 3s, false, {}, {}, false},
        {"out_time_us=", 3s, false, {}, {}, false},
        {"out_time_ms=1500000", 3s, false, {}, {}, false},
        {"progress=continue", 3s, false, {}, {}, false},
        {"progress=end2", 3s, false, {}, {}, false},
        {"frame=12", 3s, false, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto p = parse_line(c.line, c.expected);
        ASSERT_EQ(p.has_value(), c.gives);
        if (!p) continue;
        EXPECT_EQ(p->fraction, c.fraction);
        EXPECT_EQ(p->position, c.position);
        EXPECT_EQ(p->done, c.done);
    }
}

TEST(ProgressTracker, PositionsNeverPassTheLengthNorGoBack) {
    // The second argument of observe is the wall-clock time, given by the test so that nothing has
    // to wait. A position of 5 s in a 3 s output is held at 3 s.
    Tracker t(3s);
    auto r = t.observe("out_time_us=5000000", 100ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->progress.reached, 3s);
    EXPECT_EQ(r->progress.fraction, kBelowOne);
    EXPECT_FALSE(r->progress.done);

    Tracker back(10s);
    ASSERT_TRUE(back.observe("out_time_us=4000000", 1s));
    // A step back still gives a report, but with the furthest position so far: 4 s of 10 s, hence
    // 0.4.
    r = back.observe("out_time_us=2000000", 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->progress.reached, 4s);
    EXPECT_DOUBLE_EQ(*r->progress.fraction, 0.4);

    // The end line carries no position of its own, so reached and pace are empty while the
    // fraction becomes exactly 1.
    r = back.observe("progress=end", 2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->progress.fraction, 1.0);
    EXPECT_FALSE(r->progress.reached);
    EXPECT_TRUE(r->progress.done);
    EXPECT_FALSE(r->pace);

    EXPECT_FALSE(back.observe("frame=3", 3s));
}

TEST(ProgressTracker, SpeedLinesFeedOnlyTheReportedSpeeds) {
    Tracker t(10s);
    // Refused in turn: zero, no number, nothing before the x, negative, infinite, and a missing x.
    for (const char* line : {"speed=0x", "speed=N/A", "speed=x", "speed=-1x", "speed=infx", "speed=2.5"})
        EXPECT_FALSE(t.observe(line, 0s)) << line;
    EXPECT_TRUE(t.reported_speeds.empty());
    // Even a usable speed returns nothing; it is only stored for a later position line to use.
    EXPECT_FALSE(t.observe("speed= 2.5x ", 0s));
    EXPECT_EQ(t.reported_speeds, std::deque<double>{2.5});
    // Twenty more speeds after the first would make 21, but the list stops growing at kKept.
    for (int i = 0; i < 20; ++i) (void)t.observe("speed=1x", 0s);
    EXPECT_EQ(t.reported_speeds.size(), kKept);
}

TEST(ProgressTracker, PaceWaitsThreeSecondsThenPrefersMeasuredPositions) {
    Tracker t(100s);
    (void)t.observe("speed=4x", 0s);
    auto r = t.observe("out_time_us=1000000", 2900ms);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pace) << "no pace in the first three seconds";

    // At 3 s the samples span less than 3 s: ffmpeg's own speeds count.
    r = t.observe("out_time_us=2000000", 3s);
    ASSERT_TRUE(r && r->pace);
    // The two samples, at 2.9 s and 3 s, lie only 0.1 s apart, so the reported 4x is used instead
    // of a measured pace.
    EXPECT_DOUBLE_EQ(r->pace->speed, 4.0);
    EXPECT_EQ(r->pace->remaining, 24500ms);  // 98 s of media at 4x

    // Samples from 2.9 s to 6.9 s: 8 s of media in 4 s of wall clock.
    r = t.observe("out_time_us=9000000", 6900ms);
    ASSERT_TRUE(r && r->pace);
    EXPECT_NEAR(r->pace->speed, 2.0, 1e-9);
    // 100 s less the 9 s reached leaves 91 s, which takes 45.5 s at the measured speed of 2. The
    // reported 4x no longer counts.
    EXPECT_NEAR(std::chrono::duration<double>(r->pace->remaining).count(), 45.5, 1e-6);

    // Built without a length, the tracker can still follow positions, but has nothing to divide by
    // or count down to.
    Tracker no_length;
    (void)no_length.observe("speed=4x", 0s);
    r = no_length.observe("out_time_us=9000000", 10s);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pace) << "no remaining time without a length";
    EXPECT_FALSE(r->progress.fraction);
}

TEST(ProgressTracker, KeepsTwelveSamples) {
    Tracker t(1000s);
    for (int i = 0; i < 30; ++i) (void)t.observe("out_time_us=" + std::to_string(i * 1000000), std::chrono::seconds(i));
    EXPECT_EQ(t.samples.size(), kKept);
    // Thirty samples run from 0 s to 29 s; keeping the last twelve leaves 18 s as the oldest.
    EXPECT_EQ(t.samples.front().first, 18s);
}

TEST(ProgressLength, OutputWordsCutTheRemainingInput) {
    struct Case {
        std::optional<Duration> base;
        std::vector<std::string> words;
        std::optional<Duration> expected;
    };
    // The seek is taken off the input length first, then -t or -to may shorten the rest. With 100
    // s, a seek to 95 and -t 30 only 5 s are left; -to 40 after a seek to 10 gives 30 s. An end
    // before the seek gives zero, never a negative length. Without a known input length, only -t
    // or -to can supply one.
    const Case cases[] = {
        {100s, {"-ss", "10", "-t", "30"}, 30s},
        {100s, {"-ss", "10", "-to", "40"}, 30s},
        {100s, {"-ss", "10", "-to", "5"}, 0s},
        {100s, {"-t", "abc", "-to", "40"}, 40s},
        {100s, {"-ss", "95", "-t", "30"}, 5s},
        {100s, {"-ss", "120"}, 0s},
        {100s, {"-ss", "x", "-to", "40"}, 40s},       // an unreadable seek counts as none
        {100s, {"-ss", "5", "-ss", "10"}, 90s},        // the last pair decides
        {100s, {"-t", "20", "-t", "30"}, 30s},
        {100s, {"-c:v", "libx264", "-crf", "23"}, 100s},
        {100s, {"-t"}, 100s},
        {std::nullopt, {"-t", "30"}, 30s},
        {std::nullopt, {"-ss", "10", "-to", "40"}, 30s},
        {std::nullopt, {"-ss", "10"}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(expected_duration(c.base, c.words), c.expected);
    }
}

TEST(ProgressLength, TimestampsOfOneToThreeParts) {
    struct Case {
        const char* text;
        std::optional<Duration> d;
    };
    // One part is seconds, two are minutes and seconds, three add hours: 00:01:30.5 is 60 + 30.5 =
    // 90.5 s. A negative or empty part refuses the whole text, as does 1e300, which no Duration
    // can hold.
    const Case cases[] = {
        {"90", 90s},          {" 1.5 ", 1500ms},      {"1:30", 90s},  {"00:01:30.5", 90500ms},
        {"1:00:00", 3600s},   {"1:2:3:4", std::nullopt}, {"-5", std::nullopt}, {"1:-70", std::nullopt},
        {"abc", std::nullopt}, {"", std::nullopt},    {"1::2", std::nullopt}, {"1e300", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(timestamp(c.text), c.d) << c.text;
}

TEST(ProgressPace, TextInEnglishAndFrench) {
    using namespace std::chrono;
    // 3725.9 s is 1 h, 2 min and 5.9 s. The text drops the fraction of a second and does not round
    // it up, and the speed is shown to one decimal.
    const Pace long_run{1.04, duration_cast<Duration>(duration<double>(3725.9))};
    EXPECT_EQ(long_run.text(), "\u00d71.0 \u2014 1:02:05 remaining");
    EXPECT_EQ((Pace{1.5, 187s}).text(), "\u00d71.5 \u2014 3:07 remaining");
    // Below an hour the hours are left out, but the minutes stay even when they are zero.
    EXPECT_EQ((Pace{12.26, 5s}).text(), "\u00d712.3 \u2014 0:05 remaining");
    // text() takes no language, so it follows this shared setting. The French text is kept in a
    // string and English restored before any check, so a failing check cannot leave other tests in
    // French.
    cw::i18n::set_language("fr");
    const std::string fr = long_run.text();
    cw::i18n::set_language("en");
    EXPECT_NE(fr.find("1:02:05"), std::string::npos);
    EXPECT_EQ(fr.find("remaining"), std::string::npos) << fr;
}

TEST(ProgressSpeeds, RecordsUsableSpeedsPerEncoder) {
    EXPECT_FALSE(observed_speed("test-enc-a"));
    // Recorded speeds are looked up by name outside any object the test owns, so made-up encoder
    // names keep them apart from real ones.
    record_speed("test-enc-a", 2.5);
    EXPECT_EQ(observed_speed("test-enc-a"), 2.5);
    record_speed("test-enc-a", 0.5);
    // The newest speed replaces the old one; an average would have given 1.5.
    EXPECT_EQ(observed_speed("test-enc-a"), 0.5);
    // Unusable values leave the earlier 0.5 in place. 0.009 is refused, while 0.01 is accepted
    // below.
    for (double bad : {0.0, 0.009, -1.0, double(NAN), double(INFINITY)}) record_speed("test-enc-a", bad);
    EXPECT_EQ(observed_speed("test-enc-a"), 0.5);
    record_speed("test-enc-b", 0.01);
    EXPECT_EQ(observed_speed("test-enc-b"), 0.01);
}
