/*
 * Exercises the steps around a detection as plain data, without starting ffmpeg: a request becomes
 * an argument list, output lines become a report, and the report becomes text. Each step reads the
 * same request: its start shifts the times that the parser reads, and its effective values return
 * in the heading of the text. The parser keeps state between lines, so the order of feeding
 * matters, while report() can be taken at any point in between. Most expectations are exact
 * strings, so a change of wording or number format has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ffmpeg/detect.h"
#include "core/numeric.h"

using namespace cw::ffmpeg::detect;
using namespace std::chrono_literals;

namespace {

// Joins with single spaces and no quoting, which is enough for substring checks but cannot show
// where a word that contains a space begins or ends.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// The words between "-af"/"-vf" and "-f null -".
std::string filter_of(const std::vector<std::string>& a) {
    // Stops one short of the end so that the word after the option exists. The first filter option
    // wins, and a list without one gives an empty string.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "-af" || a[i] == "-vf") return a[i + 1];
    return {};
}

// Fills the request by position, so this order must match the order of its fields. The defaults
// leave everything but the kind absent.
Request req(Kind k, std::optional<Duration> start = {}, std::optional<Duration> end = {},
            std::optional<double> threshold = {}, std::optional<double> min_duration = {}) {
    return Request{k, start, end, threshold, min_duration};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(DetectRequest, KindNamesAndRangeCheck) {
    // Spaces around a name are trimmed, but letter case and the exact word count: "silence" is
    // refused although the kind is named Silences.
    EXPECT_EQ(parse_kind(" loudness "), Kind::Loudness);
    EXPECT_EQ(parse_kind("crop"), Kind::Crop);
    for (const char* bad : {"Loudness", "silence", "", "scene"}) EXPECT_FALSE(parse_kind(bad)) << bad;

    // check() returns the refusal text, so an empty result means the request is accepted.
    EXPECT_FALSE(req(Kind::Black).check());
    EXPECT_FALSE(req(Kind::Black, 10s).check());
    // An absent start counts as 0, so an end of 0 is not after it.
    EXPECT_EQ(req(Kind::Black, {}, 0s).check(), "end must come after start");
    EXPECT_EQ(req(Kind::Black, 5s, 5s).check(), "end must come after start");
    EXPECT_EQ(req(Kind::Black, 6s, 5s).check(), "end must come after start");
    EXPECT_FALSE(req(Kind::Black, 5200ms, 5700ms).check());
}

// Starts and ends are bounded where the request is made; seconds a maker saturated into a
// Duration land past the bound and are refused too.
TEST(DetectRequest, StartAndEndBounds) {
    constexpr const char* kStart = "start must lie between 0 and 1000000 hours";
    constexpr const char* kEnd = "end must lie between 0 and 1000000 hours";
    constexpr const char* kReversed = "end must come after start";
    // One nanosecond is the smallest step a Duration has, so this is the first value past the
    // bound.
    constexpr Duration kPast = kLatestTime + 1ns;
    // The product would be 1e309, beyond the largest double of about 1.8e308, so the cast is
    // handed infinity and has to clamp it to the largest count.
    const Duration kSaturated(cw::saturating_cast<Duration::rep>(1e300 * 1e9));
    struct Case {
        std::optional<Duration> start, end;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {kLatestTime, {}, nullptr},
        {0s, kLatestTime, nullptr},
        {kLatestTime - 1ns, kLatestTime, nullptr},
        {kPast, {}, kStart},
        {kSaturated, {}, kStart},
        {-1ns, 5s, kStart},
        {{}, kPast, kEnd},
        {1500ms, kSaturated, kEnd},
        {{}, -1s, kEnd},
        {kLatestTime, kLatestTime, kReversed},
        {kPast, kPast, kStart},
    };
    // The table also fixes the order of the checks: the start's bound, then the end's bound, then
    // their order. Two times past the limit are reported as a bad start, and an end of -1 s as out
    // of bounds rather than as coming before the start.
    for (const auto& c : cases) {
        const auto r = req(Kind::Silences, c.start, c.end);
        const auto refused = r.check();
        if (c.refusal)
            EXPECT_EQ(refused, c.refusal) << (c.start ? c.start->count() : -1) << " " << (c.end ? c.end->count() : -1);
        else
            EXPECT_FALSE(refused) << *refused;
    }
    // The words of the largest accepted range.
    EXPECT_NE(joined(arguments("/v/a.mp4", req(Kind::Black, 0s, kLatestTime), false)).find("-t 3600000000.000 -i"),
              std::string::npos);
}

TEST(DetectRequest, NumberText) {
    struct Case {
        double v;
        const char* text;
    };
    // At most four decimals are kept and trailing zeros go: 12.34567 becomes 12.3457 and 0.00001
    // becomes 0. A tiny negative value loses its sign too, so "-0" never reaches a filter.
    const Case cases[] = {{-35, "-35"},     {0.5, "0.5"},   {0.094, "0.094"}, {0.00001, "0"}, {12.34567, "12.3457"},
                          {-0.00001, "0"},  {100, "100"},   {kNaN, "NaN"},    {INFINITY, "inf"}, {-INFINITY, "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(number(c.v), c.text) << c.v;
}

TEST(DetectRequest, ArgumentListExample) {
    // ffmpeg takes a length and not an end: 120 - 60 = 60 s. Both range options stand before -i,
    // so they limit what is read from the input. Without values in the request, the defaults of
    // -35 dB and 0.5 s are written out.
    const auto a = arguments("/v/a.mkv", req(Kind::Silences, 60s, 120s), false);
    EXPECT_EQ(joined(a),
              "-hide_banner -nostdin -nostats -progress pipe:2 -loglevel info -ss 60.000 -t 60.000 -i /v/a.mkv "
              "-map 0:a:0 -vn -sn -dn -af silencedetect=noise=-35dB:d=0.5 -f null -");
}

TEST(DetectRequest, RangeWords) {
    // An open end gives no -t, so ffmpeg reads to the end of the file.
    const auto from10 = joined(arguments("/v/a.mp4", req(Kind::Black, 10s), false));
    EXPECT_NE(from10.find("-ss 10.000 -i"), std::string::npos);
    EXPECT_EQ(from10.find("-t "), std::string::npos);
    const auto short_range = joined(arguments("/v/a.mp4", req(Kind::Black, 5200ms, 5700ms), false));
    EXPECT_NE(short_range.find("-ss 5.200 -t 0.500 -i"), std::string::npos);
    // A start of 0 needs no seek and is left out, while the length is still written.
    const auto zero_start = joined(arguments("/v/a.mp4", req(Kind::Black, 0s, 2s), false));
    EXPECT_EQ(zero_start.find("-ss"), std::string::npos);
    EXPECT_NE(zero_start.find("-t 2.000"), std::string::npos);
    // A reversed range adds no length (the run refuses it anyway).
    EXPECT_EQ(joined(arguments("/v/a.mp4", req(Kind::Black, 5s, 5s), false)).find("-t "), std::string::npos);
}

TEST(DetectRequest, FiltersWithEffectiveValues) {
    struct Case {
        Request r;
        bool scdet;
        const char* filter;
    };
    // A finite value outside its range moves to the nearest limit, so a noise level of -120
    // becomes -90 and a duration of 100 becomes 60. NaN and infinity have no sensible nearest
    // limit and take the default instead. Scene thresholds run to 100, but select's scene value
    // runs from 0 to 1, hence the division: 250 is held at 100 and written as 1, and the default
    // 10 becomes 0.1. Loudness and crop ignore both values.
    const Case cases[] = {
        {req(Kind::Silences, {}, {}, -120, 0.01), false, "silencedetect=noise=-90dB:d=0.1"},
        {req(Kind::Silences, {}, {}, -5, 100), false, "silencedetect=noise=-10dB:d=60"},
        {req(Kind::Scenes, {}, {}, 250), false, "select='gt(scene,1)',showinfo"},
        {req(Kind::Scenes), false, "select='gt(scene,0.1)',showinfo"},
        {req(Kind::Scenes, {}, {}, 30), true, "scdet=threshold=30"},
        {req(Kind::Black, {}, {}, kNaN), false, "blackdetect=d=0.5:pix_th=0.1"},
        {req(Kind::Black, {}, {}, 0.2, 1.25), false, "blackdetect=d=1.25:pix_th=0.2"},
        {req(Kind::Freeze), false, "freezedetect=n=-60dB:d=2"},
        {req(Kind::Freeze, {}, {}, INFINITY, -1), false, "freezedetect=n=-60dB:d=0.5"},
        {req(Kind::Loudness, {}, {}, 5, 5), false, "ebur128=peak=true:framelog=verbose,volumedetect"},
        {req(Kind::Crop, {}, {}, 5), true, "cropdetect=limit=0.094:round=2:reset=0:skip=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_of(arguments("/v/a.mkv", c.r, c.scdet)), c.filter) << c.filter;
}

TEST(DetectRequest, StreamsCropKeyFramesAndSecondOutput) {
    const auto crop = joined(arguments("/v/a.mov", req(Kind::Crop), false));
    // Skipping all but key frames is a decoder option of the input, so it has to stand before -i.
    // The capital V in the stream choice leaves out attached pictures such as cover art.
    EXPECT_NE(crop.find("-skip_frame nokey -i /v/a.mov -map 0:V:0 -an -sn -dn -vf"), std::string::npos);
    EXPECT_TRUE(crop.ends_with("-f null -"));
    const auto loud = joined(arguments("/v/a.mp4", req(Kind::Loudness), false));
    EXPECT_NE(loud.find("-map 0:a:0 -vn -sn -dn -af"), std::string::npos);
    // Skipping frames is for crop alone; loudness needs the whole audio stream.
    EXPECT_EQ(loud.find("skip_frame"), std::string::npos);

    // For these names a second null output copies the usable streams apart from subtitles, data
    // and attachments; the .mkv list above ends after its first output. The upper-case .MTS shows
    // that letter case in the extension does not matter, and a name without an extension is
    // treated the same way.
    for (const char* p : {"/v/a.MTS", "/v/a.avi", "/v/noext"}) {
        const auto a = joined(arguments(p, req(Kind::Scenes), false));
        EXPECT_TRUE(a.ends_with("-f null - -map 0:u -map -0:s -map -0:d -map -0:t -c copy -f null -")) << a;
    }
}

TEST(DetectRequest, InputPathCannotReadAsOptionOrProtocol) {
    const auto dash = arguments("-weird.mp4", req(Kind::Black), false);
    const auto proto = arguments("concat:a.mp4|b.mp4", req(Kind::Black), false);
    // Either form is enough: an absolute path starts with neither a dash nor a protocol name, and
    // the file: prefix fixes the protocol so that the rest is read as a path.
    for (const auto* a : {&dash, &proto}) {
        auto it = std::find(a->begin(), a->end(), "-i");
        ASSERT_NE(it, a->end());
        const auto& input = *(it + 1);
        EXPECT_TRUE(input.starts_with("/") || input.starts_with("file:")) << input;
    }
}

TEST(DetectBounded, Describe) {
    const auto black = req(Kind::Black, {}, {}, 5);
    // The note appears only when the value used differs from the one asked for: 5 is held at 1. An
    // absent value or one inside the range, like -40 below, is shown without it.
    EXPECT_EQ(threshold_of(black).describe(""), "1 (asked 5, kept within 0.01..1)");
    EXPECT_EQ(min_duration_of(black).describe(" s"), "0.5 s");
    // NaN falls back to the default of -35, and the text still says what was asked.
    EXPECT_EQ(threshold_of(req(Kind::Silences, {}, {}, kNaN)).describe(" dB"), "-35 dB (asked NaN, kept within -90..-10)");
    EXPECT_EQ(threshold_of(req(Kind::Silences, {}, {}, -40)).describe(" dB"), "-40 dB");
    // A value given for a kind that has no such setting is marked as not applicable instead of
    // being clamped.
    EXPECT_EQ(threshold_of(req(Kind::Loudness, {}, {}, 3)).state, Bounded::State::NotApplicable);
    EXPECT_EQ(min_duration_of(req(Kind::Scenes, {}, {}, {}, 3)).state, Bounded::State::NotApplicable);
}

// ---- Reading ffmpeg's output ----------------------------------------------------------

TEST(DetectParser, ValueAndTimeAfter) {
    // The value is the next word after the key, so reading stops at the space before the bar. A
    // trailing comma is dropped, as in the score on the next line.
    EXPECT_EQ(value_after("a silence_end: 3.5 | silence_duration: 2", "silence_end:"), "3.5");
    EXPECT_EQ(value_after("lavfi.scd.score: 45.1, lavfi.scd.time: 2", "lavfi.scd.score:"), "45.1");
    // A key at the end of the line with nothing after it counts as no value, the same as a missing
    // key.
    EXPECT_FALSE(value_after("key:", "key:"));
    EXPECT_FALSE(value_after("other", "key:"));
    EXPECT_EQ(time_after("t: 1.5", "t:"), 1500ms);
    // A negative time is raised to 0 instead of being refused. Text that is not a finite number,
    // or one too large for a Duration, gives no time.
    EXPECT_EQ(time_after("t: -3", "t:"), 0s);
    EXPECT_FALSE(time_after("t: nan", "t:"));
    EXPECT_FALSE(time_after("t: inf", "t:"));
    EXPECT_FALSE(time_after("t: 1e300", "t:"));
    EXPECT_FALSE(time_after("t: abc", "t:"));
}

// A time read from ffmpeg plus the request's start that does not fit a Duration makes the
// line unreadable; it never wraps. Each line is fed with no start, 1.5 s and the latest start.
TEST(DetectParser, TimesPastTheStartThatDoNotFit) {
    // What a line should do to the report once it is read, which decides the events expected in
    // the loop below.
    enum class Use { Progress, Open, Close, Point, Crop };
    struct Case {
        Kind kind;
        std::string line;
        Use use;
        Duration read;      // the time in the line
        bool fits[3];       // with the start absent, 1.5 s, kLatestTime
        std::size_t tail;   // lines in the tail when it does not fit
        std::optional<double> score = {};
    };
    constexpr Duration kHuge = 9223372036s;  // just below the largest Duration
    // 5.7e9 s plus the latest start of 3.6e9 s is 9.3e9 s, past the limit of about 9.22e9 s, while
    // adding 1.5 s stays far below it.
    constexpr Duration kLarge = 5700000000s;  // fits 1.5 s later, not kLatestTime later
    // Doubles of this size lie 1024 ns apart, so the value is not exactly 9223372036.8 s. It is
    // computed here by the same rounding instead of being written as a literal.
    const Duration issue_example(std::llround(9223372036.8 * 1e9));  // read as a double
    // The largest Duration is 9223372036854775.807 microseconds: the progress value ending in 770
    // fits only without a start, and the one ending in 776 does not fit at all. Unreadable
    // progress lines leave the tail empty, unlike event lines, which are kept there. A crop line
    // stays out of it as well, because its crop was still read.
    const Case cases[] = {
        {Kind::Black, "out_time_us=9223372036854770", Use::Progress, 9223372036854770000ns, {true, false, false}, 0},
        {Kind::Loudness, "out_time_us=5700000000000000", Use::Progress, kLarge, {true, true, false}, 0},
        {Kind::Silences, "out_time_us=1500000", Use::Progress, 1500ms, {true, true, true}, 0},
        {Kind::Silences, "out_time_us=9223372036854776", Use::Progress, 0ns, {false, false, false}, 0},
        {Kind::Silences, "out_time_us=18446744073709551615", Use::Progress, 0ns, {false, false, false}, 0},
        {Kind::Silences, "[silencedetect @ 0x1] silence_start: 9223372036.8", Use::Open, issue_example, {true, false, false}, 1},
        {Kind::Silences, "[silencedetect @ 0x1] silence_start: 5700000000", Use::Open, kLarge, {true, true, false}, 1},
        {Kind::Silences, "[silencedetect @ 0x1] silence_start: 12.5", Use::Open, 12500ms, {true, true, true}, 1},
        {Kind::Silences, "[silencedetect @ 0x1] silence_end: 9223372036 | silence_duration: 1", Use::Close, kHuge,
         {true, false, false}, 1},
        {Kind::Black, "[blackdetect @ 0x1] black_start:9223372036 black_end:9223372036 black_duration:0",
         Use::Close, kHuge, {true, false, false}, 1},
        {Kind::Freeze, "[freezedetect @ 0x1] lavfi.freezedetect.freeze_start: 9223372036", Use::Open, kHuge,
         {true, false, false}, 1},
        {Kind::Freeze, "[freezedetect @ 0x1] lavfi.freezedetect.freeze_end: 5700000000", Use::Close, kLarge,
         {true, true, false}, 1},
        {Kind::Scenes, "[scdet @ 0x1] lavfi.scd.score: 12.5, lavfi.scd.time: 9223372036", Use::Point, kHuge,
         {true, false, false}, 1, 12.5},
        {Kind::Scenes, "[Parsed_showinfo_1 @ 0x1] n: 1 pts: 1 pts_time:9223372036", Use::Point, kHuge,
         {true, false, false}, 1},
        {Kind::Crop, "[Parsed_cropdetect_0 @ 0x1] pts:3 t:9223372036 crop=1920:800:0:140", Use::Crop, kHuge,
         {true, false, false}, 0},
    };
    // The order must match the three flags in fits, as both are indexed by i.
    const Duration starts[] = {0s, 1500ms, kLatestTime};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(c.line + " from " + std::to_string(starts[i].count()) + " ns");
            // A new parser for each start, so nothing carries over from the case before.
            Parser p(c.kind, starts[i]);
            p.feed(c.line);
            const auto r = p.report();
            // The sum is formed only when it is known to fit; otherwise the test itself would
            // overflow a signed count, which is undefined.
            const Duration at = c.fits[i] ? starts[i] + c.read : 0ns;
            EXPECT_EQ(r.analysed_to, c.fits[i] ? std::optional(at) : std::nullopt);
            EXPECT_EQ(p.tail.size(), c.fits[i] ? 0 : c.tail);
            std::vector<Event> events;
            if (c.fits[i] && c.use == Use::Open) events = {Span{at, std::nullopt}};
            // A closing line without an earlier start makes a span from the start of the range.
            // The black line is different: it carries its own start and end, which are equal here.
            if (c.fits[i] && c.use == Use::Close) events = {Span{c.kind == Kind::Black ? at : starts[i], at}};
            if (c.fits[i] && c.use == Use::Point) events = {Point{at, c.score}};
            EXPECT_EQ(r.events, events);
            EXPECT_EQ(r.crop.has_value(), c.use == Use::Crop);  // the crop itself needs no time
        }
    }
}

TEST(DetectParser, SilenceSpans) {
    Parser p(Kind::Silences, 60s);
    // The silence began before the range, so no start line was seen and the span begins at the
    // request's start. The end is relative to that start: 60 + 12.5 = 72.5 s.
    p.feed("[silencedetect @ 0x1] silence_end: 12.5 | silence_duration: 12.5");
    auto r = p.report();
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(std::get<Span>(r.events[0]), (Span{60s, 72500ms}));
    EXPECT_EQ(r.analysed_to, 72500ms);

    Parser two(Kind::Silences, 0s);
    two.feed("[silencedetect @ 0x1] silence_start: 1");
    // A second start without an end between them does not replace or close the first span; both
    // stay open.
    two.feed("[silencedetect @ 0x1] silence_start: 4");
    r = two.report();
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(std::get<Span>(r.events[0]), (Span{1s, std::nullopt}));
    EXPECT_EQ(std::get<Span>(r.events[1]), (Span{4s, std::nullopt}));
    EXPECT_EQ(r.analysed_to, 4s);
}

TEST(DetectParser, ProgressStreamsAndTail) {
    Parser p(Kind::Black, 10s);
    // ffmpeg prints N/A before it has a time, and that must not count as 0.
    p.feed("out_time_us=N/A");
    EXPECT_FALSE(p.report().analysed_to);
    // The spaces in front and the carriage return are stripped, and the request's start is added:
    // 10 + 1.5 = 11.5 s.
    p.feed("  out_time_us=1500000\r");
    EXPECT_EQ(p.report().analysed_to, 11500ms);
    p.feed("out_time_us=+500000");
    EXPECT_EQ(p.report().analysed_to, 11500ms);  // never moves back
    p.feed("frame=10 fps=0.0 q=-0.0");
    // The codec tag 0x31637661 has the shape of a width and height too, so the size search has to
    // pass over it to reach 1920x1080.
    p.feed("  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1], 25 fps");
    EXPECT_EQ(p.report().source, (cw::ffmpeg::detect::Size{1920, 1080}));
    // A later video stream line replaces the size that was read before.
    p.feed("  Stream #0:1: Video: png, rgb24(pc), 64x48, 90k tbr");
    EXPECT_EQ(p.report().source, (cw::ffmpeg::detect::Size{64, 48}));
    for (const char* l : {"one", "two", "three", "four"}) p.feed(l);
    // The tail keeps the last three unrecognised lines, so "one" has been pushed out. A line of
    // spaces is not added and pushes nothing out.
    EXPECT_EQ(p.tail, (std::vector<std::string>{"two", "three", "four"}));
    p.feed("   ");
    EXPECT_EQ(p.tail.size(), 3u);
}

TEST(DetectParser, ScenesKeepTwoThousandAndCountTheRest) {
    Parser p(Kind::Scenes, 0s);
    // Past 2000 events the parser only counts: 2500 - 2000 = 500 dropped. Their times still move
    // analysed_to on, up to 2499 s.
    for (int i = 0; i < 2500; ++i) p.feed("[scdet @ 0x1] lavfi.scd.score: 34.2, lavfi.scd.time: " + std::to_string(i));
    auto r = p.report();
    EXPECT_EQ(r.events.size(), 2000u);
    EXPECT_EQ(r.dropped, 500u);
    EXPECT_EQ(r.analysed_to, 2499s);
    EXPECT_EQ(std::get<Point>(r.events[1]), (Point{1s, 34.2}));

    Parser s(Kind::Scenes, 2s);
    // showinfo prints a time but no score: 0.5 + 2 = 2.5 s. The next line comes from the same
    // filter without a time, so it goes to the tail.
    s.feed("[Parsed_showinfo_1 @ 0x1] n:   0 pts:  12800 pts_time:0.5   duration: 512");
    s.feed("[Parsed_showinfo_1 @ 0x1] color_range:tv");
    r = s.report();
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(std::get<Point>(r.events[0]), (Point{2500ms, std::nullopt}));
    EXPECT_EQ(s.tail.size(), 1u);
}

TEST(DetectParser, BlackAndFreeze) {
    Parser b(Kind::Black, 0s);
    b.feed("[blackdetect @ 0x1] black_start:1 black_end:2.5 black_duration:1.5");
    EXPECT_EQ(std::get<Span>(b.report().events.at(0)), (Span{1s, 2500ms}));

    Parser f(Kind::Freeze, 0s);
    f.feed("[freezedetect @ 0x1] lavfi.freezedetect.freeze_start: 3");
    // The duration line is recognised but adds nothing, since the end line gives the time. It must
    // not land in the tail, which is checked to be empty at the end.
    f.feed("[freezedetect @ 0x1] lavfi.freezedetect.freeze_duration: 2");
    f.feed("[freezedetect @ 0x1] lavfi.freezedetect.freeze_end: 5");
    f.feed("[freezedetect @ 0x1] lavfi.freezedetect.freeze_start: 7");
    auto r = f.report();
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(std::get<Span>(r.events[0]), (Span{3s, 5s}));
    EXPECT_EQ(std::get<Span>(r.events[1]), (Span{7s, std::nullopt}));
    EXPECT_TRUE(f.tail.empty());
}

TEST(DetectParser, LoudnessSummaryAndVolumes) {
    Parser none(Kind::Loudness, 0s);
    // A running measurement has an "I:" value as well, but it is no final result. Loudness values
    // count only after the "Summary:" line, so this one goes to the tail.
    none.feed("[Parsed_ebur128_0 @ 0x1] t: 0.1 TARGET:-23 LUFS M:-120.7 S:-120.7 I: -70.0 LUFS");
    EXPECT_FALSE(none.report().loudness);
    EXPECT_EQ(none.tail.size(), 1u);

    Parser p(Kind::Loudness, 0s);
    // The summary is spread over several lines without the filter's name in front, so the parser
    // has to remember that it is inside one. The volumedetect lines that follow carry their own
    // prefix and are read one by one.
    for (const char* l : {"[Parsed_ebur128_0 @ 0x1] Summary:", "", "  Integrated loudness:", "    I:         -23.4 LUFS",
                          "    Threshold: -33.6 LUFS", "  Loudness range:", "    LRA:         1.5 LU",
                          "  True peak:", "    Peak:       -20.1 dBFS", "[Parsed_volumedetect_1 @ 0x1] n_samples: 96000",
                          "[Parsed_volumedetect_1 @ 0x1] mean_volume: -23.0 dB",
                          "[Parsed_volumedetect_1 @ 0x1] max_volume: -20.0 dB"})
        p.feed(l);
    auto l = p.report().loudness;
    ASSERT_TRUE(l);
    EXPECT_DOUBLE_EQ(*l->integrated, -23.4);
    EXPECT_DOUBLE_EQ(*l->range, 1.5);
    EXPECT_DOUBLE_EQ(*l->true_peak, -20.1);
    EXPECT_DOUBLE_EQ(*l->mean_volume, -23.0);
    EXPECT_DOUBLE_EQ(*l->max_volume, -20.0);
    // The threshold and the headings of the summary are taken as known and not kept; only the
    // sample count is left as unrecognised.
    EXPECT_EQ(p.tail, std::vector<std::string>{"[Parsed_volumedetect_1 @ 0x1] n_samples: 96000"});
}

TEST(DetectParser, CropTokens) {
    Parser p(Kind::Crop, 0s);
    p.feed("[Parsed_cropdetect_0 @ 0x1] x1:0 x2:1919 y1:140 y2:939 w:1920 h:800 x:0 y:140 pts:3 t:0.120000 "
           "limit:0.094 crop=1920:800:0:140");
    auto r = p.report();
    EXPECT_EQ(r.crop, (Crop{1920, 800, 0, 140}));
    EXPECT_EQ(r.analysed_to, 120ms);
    // A negative width is raised to 0, and the other three numbers are kept as they are.
    p.feed("[Parsed_cropdetect_0 @ 0x1] t:1.0 crop=-4:800:0:140");
    EXPECT_EQ(p.report().crop, (Crop{0, 800, 0, 140}));
    // With only three numbers the line is not read at all: the earlier crop stays, the time
    // remains at 1 s instead of moving to 2 s, and the line goes to the tail.
    p.feed("[Parsed_cropdetect_0 @ 0x1] t:2.0 crop=1920:800:0");
    EXPECT_EQ(p.report().crop, (Crop{0, 800, 0, 140}));
    EXPECT_EQ(p.tail.size(), 1u);
    EXPECT_EQ(p.report().analysed_to, 1s);
}

// ---- Report text ----------------------------------------------------------------------

TEST(DetectRender, HeadingsAndEmptyFindings) {
    Report empty;
    // The heading shows the values really used, here the defaults, because the request gave none.
    EXPECT_EQ(render(req(Kind::Silences, 60s), empty, std::nullopt),
              "silences from 00:01:00.000 to the end (noise -35 dB, min_duration 0.5 s): none found");
    // 3,723,045 ms are 1 h, 2 min, 3 s and 45 ms.
    EXPECT_EQ(render(req(Kind::Black, {}, 3723045ms, 5), empty, std::nullopt),
              "black from 00:00:00.000 to 01:02:03.045 (pixel threshold 1 (asked 5, kept within 0.01..1), "
              "min_duration 0.5 s): none found");
    EXPECT_EQ(render(req(Kind::Scenes), empty, std::nullopt), "scenes from 00:00:00.000 to the end (threshold 10): none found");
    EXPECT_EQ(render(req(Kind::Loudness), empty, std::nullopt),
              "loudness from 00:00:00.000 to the end: nothing measured (no audio decoded)");
    // The same empty report reads differently once a stop time is given: the summary comes only at
    // the end of a range, so a run cut short says nothing about whether there is audio. With no
    // time read, the point reached is unknown.
    EXPECT_EQ(render(req(Kind::Loudness), empty, 20s),
              "loudness from 00:00:00.000 to the end: nothing measured before the deadline (the loudness summary "
              "comes at the end of the range); call again on a shorter range with start/end\npartial: analysed up "
              "to an unknown point, stopped after 20 s");
    EXPECT_EQ(render(req(Kind::Crop), empty, std::nullopt),
              "crop from 00:00:00.000 to the end: no frame measured (the range may hold no key frame)");
    // Hours are not wrapped into days and may grow past two digits.
    EXPECT_EQ(clock(100h + 1ms), "100:00:00.001");
}

TEST(DetectRender, SpansPointsAndOpenEnds) {
    Report r;
    // Each line is formed from the type of its event and not from the request's kind, so one
    // report can cover all the forms. 34.25 lies exactly between two tenths and is shown as 34.2.
    r.events = {Span{1s, 3500ms}, Point{4s, 34.25}, Point{5s, std::nullopt}, Span{100s, std::nullopt}};
    r.analysed_to = 110s;
    EXPECT_EQ(render(req(Kind::Silences), r, std::nullopt),
              "silences from 00:00:00.000 to the end (noise -35 dB, min_duration 0.5 s): 4 found\n"
              "00:00:01.000 → 00:00:03.500 (2.500 s)\n00:00:04.000 (score 34.2)\n00:00:05.000\n"
              "00:01:40.000 → the end");
    // An open span is closed at the requested end: 120 - 100 = 20 s. Without a requested end it
    // runs to "the end", as above.
    const auto with_end = render(req(Kind::Silences, {}, 120s), r, std::nullopt);
    EXPECT_TRUE(with_end.ends_with("\n00:01:40.000 → 00:02:00.000 (20.000 s)")) << with_end;
    // After a stop, an open span is shown as reaching the last analysed time, 110 s or 00:01:50,
    // and no length is given because its end is unknown.
    const auto stopped = render(req(Kind::Silences), r, 120s);
    EXPECT_TRUE(stopped.ends_with("\n00:01:40.000 → still going at 00:01:50.000 (analysis stopped)\n"
                                  "partial: analysed up to 00:01:50.000, stopped after 120 s"))
        << stopped;
}

TEST(DetectRender, ListIsBoundedWithAHint) {
    Report r;
    for (int i = 0; i < 2000; ++i) r.events.push_back(Span{std::chrono::seconds(i * 2), std::chrono::seconds(i * 2 + 1)});
    r.dropped = 500;
    const auto text = render(req(Kind::Silences), r, std::nullopt);
    // The heading counts the dropped events too: 2000 + 500 = 2500.
    EXPECT_NE(text.find(": 2500 found\n"), std::string::npos);
    const auto lines = std::count(text.begin(), text.end(), '\n');
    // A heading, 60 events and the hint make 62 lines, joined by 61 line breaks.
    EXPECT_EQ(lines, 61);
    // The last of the 60 listed spans starts at 59 * 2 = 118 s, which is 00:01:58, and 2500 - 60 =
    // 2440 are left. The suggested start drops the milliseconds.
    EXPECT_TRUE(text.ends_with("\n… 2440 more after 00:01:58.000; call again with start=00:01:58 or a larger "
                               "min_duration"))
        << text.substr(text.size() - 120);
    // The byte bound covers the list; the hint after it gets an allowance of 200 bytes.
    EXPECT_LE(text.size(), kMaxTextBytes + 200);

    Report scenes;
    for (int i = 0; i < 75; ++i) scenes.events.push_back(Point{std::chrono::milliseconds(i * 7980 + 12480), 34.2});
    const auto s = render(req(Kind::Scenes), scenes, std::nullopt);
    EXPECT_NE(s.find("scenes from 00:00:00.000 to the end (threshold 10): 75 found\n00:00:12.480 (score 34.2)"),
              std::string::npos);
    EXPECT_NE(s.find("\n… 15 more after "), std::string::npos);
    // Scenes have no minimum duration, so the hint names the threshold as the way to get fewer
    // results.
    EXPECT_TRUE(s.ends_with(" or a larger threshold"));

    // Nothing listed at all: the hint counts from the request's start.
    Report none_listed;
    none_listed.dropped = 3;
    EXPECT_TRUE(render(req(Kind::Black, 90s), none_listed, std::nullopt)
                    .ends_with(": 3 found\n… 3 more after 00:01:30.000; call again with start=00:01:30 or a larger "
                               "min_duration"));
}

TEST(DetectRender, LongRequestsStayWithinTheByteBound) {
    Report r;
    // Sixty events are within the count limit seen above, so a hint can appear here only because
    // the byte bound was reached. Open spans in a stopped run make the longest lines.
    for (int i = 0; i < 60; ++i) r.events.push_back(Span{std::chrono::hours(i * 10), std::nullopt});
    r.analysed_to = std::chrono::hours(1000);
    const auto text = render(req(Kind::Freeze), r, 120s);
    const auto more = text.find("\n… ");
    ASSERT_NE(more, std::string::npos);
    // The position of the hint is the size of everything before it, which is the part the bound
    // applies to. Each arrow takes three bytes in UTF-8.
    EXPECT_LE(more, kMaxTextBytes);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 62);
}

TEST(DetectRender, LoudnessAndCrop) {
    Report l;
    // Missing measurements are left out of the text without a placeholder, and the others are
    // rounded to one decimal: -1.06 becomes -1.1.
    l.loudness = Loudness{-23.04, std::nullopt, -1.06, -20.0, std::nullopt};
    EXPECT_EQ(render(req(Kind::Loudness), l, std::nullopt),
              "loudness from 00:00:00.000 to the end:\nintegrated loudness: -23.0 LUFS\ntrue peak: -1.1 dBFS\n"
              "mean volume: -20.0 dB");

    Report c;
    // Without a source size the bars cannot be worked out, so only the crop itself is given.
    c.crop = Crop{1920, 800, 0, 140};
    EXPECT_EQ(render(req(Kind::Crop), c, std::nullopt), "crop from 00:00:00.000 to the end: crop=1920:800:0:140");
    // The bottom bar is what remains below the crop: 1080 - 140 - 800 = 140.
    c.source = cw::ffmpeg::detect::Size{1920, 1080};
    EXPECT_EQ(render(req(Kind::Crop), c, std::nullopt),
              "crop from 00:00:00.000 to the end: black bars found, crop=1920:800:0:140 keeps 1920x800 of the source "
              "1920x1080 (top 140 px, bottom 140 px, left 0 px, right 0 px)");
    c.crop = Crop{1280, 720, 0, 0};
    c.source = cw::ffmpeg::detect::Size{1280, 720};
    EXPECT_EQ(render(req(Kind::Crop), c, std::nullopt), "crop from 00:00:00.000 to the end: no black bars (source 1280x720)");
    // The plain differences would be 1280 - 1300 = -20 at the right and 720 - 40 - 700 = -20 at
    // the bottom; both are held at 0.
    c.crop = Crop{1300, 700, 0, 40};  // larger than the source: no negative bars
    EXPECT_NE(render(req(Kind::Crop), c, std::nullopt).find("bottom 0 px, left 0 px, right 0 px"), std::string::npos);
}
