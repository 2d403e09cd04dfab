// Time and size estimates: word lists read for length, size and speed; df's answer; texts.
#include <gtest/gtest.h>

#include <chrono>

#include "core/chat/estimate.h"
#include "core/ffmpeg/progress.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::chat::estimate;
using namespace std::chrono_literals;
using cw::test::TempDir;
using Words = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace cw::chat::estimate {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Estimate; elsewhere a failed comparison would not print through it.
void PrintTo(const Estimate& e, std::ostream* os) {
    *os << (e.size_unknown ? "unknown" : std::to_string(e.bytes) + " bytes") << ", " << e.time.count() << " ns";
}
}  // namespace cw::chat::estimate

// The length is the end minus the start, with the end bounded by the input. A value that cannot be
// read counts as absent, so the full length or an earlier readable value stands.
TEST(Estimate, OutputLengthFromStartLengthAndEnd) {
    struct Case {
        Words words;
        Duration input;
        Duration expected;
    };
    // 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5 s, which leaves 276.5 s of the 4000 s input. With -ss
    // 5 and -to 30 on a 20 s input the end becomes 20 s, so 15 s remain.
    const Case cases[] = {
        {{"-ss", "10", "-t", "20"}, 100s, 20s},
        {{"-ss", "5"}, 20s, 15s},
        {{"-ss", "5", "-to", "30"}, 20s, 15s},              // the end is cut to the input
        {{"-ss", "1:02:03.5"}, 4000s, 4000s - 3723500ms},
        {{"-t", "1500ms"}, 10s, 1500ms},
        {{"-t", "250000us"}, 10s, 250ms},
        {{"-t", "90s"}, 100s, 90s},
        {{"-t", "abc"}, 100s, 100s},                        // unreadable: absent
        {{"-t", "10", "-t", "zz"}, 100s, 10s},               // the last readable one
        {{"-ss", "30", "-to", "10"}, 100s, 0s},              // end before start
        {{"-t", "-5"}, 100s, 5s},                           // one leading "-" dropped
        {{"-t", "2000000000"}, 100s, 100s},                 // beyond a billion seconds
        {{"-t"}, 100s, 100s},
        {{"-ss", "10"}, 0s, 0s},                            // unknown input duration
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(output_duration(c.words, c.input), c.expected);
    }
}

// Stream copies scale the size of the input, while encodes multiply the given bitrates by the
// length. The fields of Estimate are, in order, whether the size is unknown, the bytes and the
// time.
TEST(Estimate, SizeAndTimeByEncodeKind) {
    struct Case {
        Words words;
        InputFacts input;
        Duration length;
        Estimate expected;
    };
    // A copy of 20 s out of 100 s takes a fifth of 100000000 bytes; from a bit rate, 8000000 * 5 /
    // 8 gives 5000000. An encode at 2M plus 128k for 60 s gives 2128000 * 60 / 8 = 15960000 bytes
    // and takes three times its length. A quality setting without a video bitrate leaves the size
    // unknown, even with -b:a given. In the last case 50 s is cut to 10 s, so 8000 * 10 / 8 =
    // 10000.
    const Case cases[] = {
        // Stream copy: the input's share, a sixtieth of the time.
        {{"-c:v", "copy", "-ss", "10", "-t", "20"}, {100000000, std::nullopt, 100s}, 20s, {false, 20000000, Duration(20s) / 60}},
        {{"-c:v", "copy"}, {std::nullopt, 8000000, 10s}, 5s, {false, 5000000, Duration(5s) / 60}},  // from the bit rate
        {{"-c:v", "copy"}, {std::nullopt, std::nullopt, 10s}, 5s, {true, 0, Duration(5s) / 60}},
        {{"-c:v", "copy"}, {1000, std::nullopt, 0s}, 5s, {true, 0, 0s}},
        // Bitrates, video and audio alike.
        {{"-c:v", "libx264", "-b:v", "2M", "-b:a", "128k"}, {1, std::nullopt, 60s}, 60s, {false, 15960000, 180s}},
        {{"-vn", "-b:a", "192k"}, {1, std::nullopt, 10s}, 10s, {false, 240000, 30s}},
        {{"-c:v", "libx264", "-crf", "23"}, {1, std::nullopt, 10s}, 10s, {true, 0, 30s}},
        {{"-c:v", "libx264", "-crf", "23", "-b:v", "1M"}, {1, std::nullopt, 10s}, 10s, {false, 1250000, 30s}},
        {{"-c:v", "libx264", "-q:v:0", "3", "-b:a", "1M"}, {1, std::nullopt, 10s}, 10s, {true, 0, 30s}},
        {{"-c:v", "libx264"}, {1, std::nullopt, 10s}, 10s, {true, 0, 30s}},  // no bitrate at all
        // The length never goes past the input.
        {{"-b:v", "8000"}, {1, std::nullopt, 10s}, 50s, {false, 10000, 30s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // With an empty encoder list no case can come out as Listed, so the times expected above
        // are those of a copy or of an ordinary encode.
        const auto speed = speed_of(c.words, {});
        EXPECT_EQ(of_length(c.words, c.input, speed, c.length), c.expected);
    }
    // Relies on the first case staying the 20 s copy: a sixtieth of it is a third of a second,
    // which the cast cuts to 0.
    EXPECT_EQ(time_text(std::chrono::duration_cast<std::chrono::seconds>(cases[0].expected.time).count()), "< 1 s");
    const Words listed = {"-c:v", "h264_vaapi"};
    // An encoder found in the list is reckoned at the length itself, 10 s here, where the ordinary
    // encodes above take 30 s.
    EXPECT_EQ(speed_of(listed, {"h264_nvenc", "h264_vaapi"}), EncodeSpeed::Listed);
    EXPECT_EQ(of_length(listed, {1, std::nullopt, 10s}, EncodeSpeed::Listed, 10s).time, 10s);
}

// A recorded speed outlives the call that records it and is looked up by encoder name. Each case
// therefore has an invented name of its own, and the name in the last check must stay unrecorded
// for the default of three times the length to show.
TEST(Estimate, ObservedSpeedShortensOrBoundsTheTime) {
    const InputFacts input{1, std::nullopt, 60s};
    struct Case {
        const char* encoder;
        double speed;
        Duration time;
    };
    // 60 s at speed 2 takes 30 s and at 0.5 takes 120 s. At 120 it would be half a second, which
    // is raised to 1 s.
    const Case cases[] = {{"enc-two", 2, 30s}, {"enc-fast", 120, 1s}, {"enc-half", 0.5, 120s}};
    for (const auto& c : cases) {
        cw::ffmpeg::progress::record_speed(c.encoder, c.speed);
        EXPECT_EQ(of_length({"-c:v", c.encoder}, input, EncodeSpeed::Other, 60s).time, c.time) << c.encoder;
    }
    EXPECT_EQ(of_length({"-c:v", "enc-never-seen"}, input, EncodeSpeed::Other, 60s).time, 180s);
}

TEST(Estimate, EncoderWordsAndBitrates) {
    // The last video codec option decides. An audio codec does not count, nor does an option whose
    // value is missing.
    EXPECT_TRUE(is_copy({"-c:v", "libx264", "-c:v", "copy"}));
    EXPECT_FALSE(is_copy({"-c:v", "copy", "-c:v", "libx264"}));
    EXPECT_FALSE(is_copy({"-c:a", "copy"}));
    EXPECT_FALSE(is_copy({"-c:v"}));
    EXPECT_TRUE(is_copy({"-codec:v:0", "copy"}));
    EXPECT_EQ(speed_of({"-vcodec", "copy"}, {}), EncodeSpeed::Copy);
    EXPECT_EQ(speed_of({"-b:v", "1M"}, {"libx264"}), EncodeSpeed::Other);

    struct Case {
        const char* text;
        std::optional<double> bits;
    };
    // Lower-case k is accepted but lower-case m and g are refused. An exponent may precede the
    // suffix, so 1e3k is 1000 * 1000. 1e308 is a finite double, but times 1e9 it overflows and is
    // refused like "inf".
    const Case cases[] = {{"2.5M", 2500000}, {"128k", 128000},  {"128K", 128000}, {"1G", 1e9},
                          {"800000", 800000}, {"1e3k", 1e6},    {"2m", std::nullopt}, {"2g", std::nullopt},
                          {"", std::nullopt}, {"k", std::nullopt}, {"fast", std::nullopt}, {"inf", std::nullopt},
                          {"1e308G", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(bitrate(c.text), c.bits) << c.text;
}

TEST(Estimate, TextsAndTheSpaceRefusal) {
    // From an hour on the seconds are dropped: 3659 is 59 s past the hour and reads "1 h", and
    // 90061 is 25 h, 1 min and 1 s. Hours do not roll over into days.
    const std::pair<std::uint64_t, const char*> times[] = {{0, "< 1 s"},     {59, "59 s"},   {60, "1 min"},
                                                           {61, "1 min 1 s"}, {3600, "1 h"}, {3659, "1 h"},
                                                           {3660, "1 h 1 min"}, {90061, "25 h 1 min"}};
    for (auto [s, text] : times) EXPECT_EQ(time_text(s), text) << s;
    // Kilobytes are cut, not rounded, so 2047 reads 1 KB and one byte under a megabyte reads 1023
    // KB. Zero is shown as 1 KB.
    const std::pair<std::uint64_t, const char*> sizes[] = {{0, "1 KB"},           {2047, "1 KB"},
                                                           {1048575, "1023 KB"},  {1048576, "1.0 MB"},
                                                           {1610612736, "1.5 GB"}, {UINT64_MAX, "17179869184.0 GB"}};
    for (auto [n, text] : sizes) EXPECT_EQ(size_text(n), text) << n;

    // Space exactly equal to the need passes and one byte less blocks, though both figures then
    // print as 2.0 MB. The message names the last part of the folder, or "/" for the root, which
    // has none. If the need or the free space is unknown, nothing is blocked.
    const Estimate needs{false, 2097152, 1s};
    EXPECT_FALSE(why_blocked(needs, 2097152, "/videos/out"));
    EXPECT_EQ(why_blocked(needs, 2097151, "/videos/out"),
              "Not enough space: about 2.0 MB are needed and 2.0 MB are free in out.");
    EXPECT_EQ(why_blocked(needs, 1024, "/"), "Not enough space: about 2.0 MB are needed and 1 KB are free in /.");
    EXPECT_FALSE(why_blocked(needs, std::nullopt, "/videos"));
    EXPECT_FALSE(why_blocked({true, 2097152, 1s}, 0, "/videos"));
}

TEST(Estimate, DfAnswersAreRead) {
    struct Case {
        const char* answer;
        std::optional<std::uint64_t> bytes;
    };
    // 60 blocks with a plus sign give 61440 bytes. 18446744073709551616 is 2^64 and does not fit
    // the number itself, so the row is refused and not clamped. A row that stops after the
    // available figure is refused too.
    const Case cases[] = {
        {"h\n/dev/sda1 100 40 +60 40% /", 61440},
        {"h\n/dev/sda1 100 40 18446744073709551616 40% /\n", std::nullopt},
        {"h\n/dev/sda1 100 40\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_df(c.answer), c.bytes) << c.answer;
}

TEST(Estimate, FreeSpaceThroughDf) {
    // The capture has to start before the calls whose debug messages are looked for further down.
    auto& logs = cw::test::fresh_log_capture();
    TempDir dir;
    fs::create_directory(dir / "-x");
    const auto real = free_space(dir.path());
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 0u);
    {
        // A relative folder named like an option is still the folder.
        cw::test::CurrentDir here(dir.path());
        EXPECT_TRUE(free_space("-x"));
    }
    EXPECT_FALSE(free_space(dir / "missing"));
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, "clipwright_core::chat::estimate",
                         "estimate: df refused " + (dir / "missing").string()));
    EXPECT_FALSE(free_space(fs::path(std::string("/tmp/\xff"))));

    // The arguments df gets, and a df that never answers.
    const fs::path echo = dir / "df-echo";
    cw::test::write_script(echo, "printf 'h\\n'; printf '%s ' x x \"$#\" \"$@\"; printf '\\n'\n");
    EXPECT_FALSE(free_space_with(echo, "-x"));
    // Answers only if the first three arguments are -Pk, -- and -x, so getting 3 * 1024 = 3072
    // back proves what was passed. The "--" ends the options, which makes "-x" an operand.
    cw::test::write_script(echo, "[ \"$1\" = -Pk ] && [ \"$2\" = -- ] && [ \"$3\" = -x ] && printf 'h\\nd 1 2 3 4%% /\\n'\n");
    EXPECT_EQ(free_space_with(echo, "-x"), 3072u);

    const fs::path hung = dir / "df-hung";
    // exec puts sleep in place of the shell, so killing the child leaves no grandchild behind.
    cw::test::write_script(hung, "exec sleep 300\n");
    const auto start = Clock::now();
    EXPECT_FALSE(free_space_with(hung, dir.path()));
    const auto took = Clock::now() - start;
    // Giving up at once would break the lower bound. The upper one is loose enough for a busy
    // machine yet far below the 300 s of the sleep.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 60s) << "given up on, not waited for its 300 s";
    EXPECT_TRUE(logs.has_prefix(cw::log::Level::Debug, "estimate: the free space of "));
    cw::test::expect_no_children();
}
