// Reading ffprobe's JSON: tables of small fixtures.
#include "core/ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace cw::ffmpeg::probe;
using nlohmann::json;

namespace {

// A failed parse is recorded but does not end the test: the caller goes on with an empty Metadata,
// so its own comparisons may fail too. The JSON text in the message tells which row it was.
Metadata parsed(const std::string& text, const std::string& path = "/m/clip.mp4") {
    auto r = parse(text, path);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
    return r ? r.value() : Metadata{};
}

// A file whose only stream is `video` (a JSON object text).
std::string with_video(const std::string& video) {
    // `video` holds the members without their braces, such as "width":320, because the braces are
    // added here. It needs at least one member, or the comma before it would make the JSON
    // invalid.
    return R"({"format":{},"streams":[{"codec_type":"video",)" + video + "}]}";
}

Duration d(std::uint64_t s, std::uint32_t ns = 0) { return {s, ns}; }

}  // namespace

TEST(ProbeParse, ErrorsAndTheirTexts) {
    // There are two stages of failure. Text that is not JSON gives Json; valid JSON gives NoFormat
    // unless it is an object whose "format" is itself an object, so [] and {"format":1} both end
    // there.
    struct Case {
        std::string text;
        ProbeError::Kind kind;
    } cases[] = {
        {"", ProbeError::Kind::Json},
        {"{", ProbeError::Kind::Json},
        {"not json", ProbeError::Kind::Json},
        {"[]", ProbeError::Kind::NoFormat},
        {"{}", ProbeError::Kind::NoFormat},
        {R"({"format":1})", ProbeError::Kind::NoFormat},
        {R"({"format":[]})", ProbeError::Kind::NoFormat},
        {R"({"streams":[]})", ProbeError::Kind::NoFormat},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text, "x");
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        // parse_video_end makes the same demand for a format, although it returns just a time.
        auto end = parse_video_end(c.text);
        ASSERT_FALSE(end.has_value()) << c.text;
        EXPECT_EQ(end.error().kind, c.kind) << c.text;
    }
    EXPECT_EQ(ProbeError::no_format().message(), "no format in ffprobe's JSON");
    EXPECT_EQ(ProbeError::failed().message(), "ffprobe answered with a failure");
    EXPECT_EQ(ProbeError::run_error(cw::process::RunError::timed_out()).message(),
              "ffprobe did not answer: did not answer in time");
    // The brackets balance, so depth alone makes this fail. It must come back as an ordinary Json
    // error, however deep the input is.
    const std::string deep = R"({"format":{"tags":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
    EXPECT_EQ(parse(deep, "x").error().message(), "not ffprobe's JSON: nesting deeper than 128");
    auto bad = parse("{", "x");
    // The wording after the prefix is left open; only its presence is checked.
    EXPECT_TRUE(bad.error().message().starts_with("not ffprobe's JSON: ")) << bad.error().message();
    EXPECT_GT(bad.error().message().size(), std::string("not ffprobe's JSON: ").size());

    // No format needed here; not JSON is still an error.
    EXPECT_EQ(parse_first_video_duration("[]").value(), std::nullopt);
    EXPECT_EQ(parse_first_video_duration("nope").error().kind, ProbeError::Kind::Json);
}

TEST(ProbeParse, Seconds) {
    // A value may be a number or a string that is a float from its first to its last character.
    // The fraction is rounded to whole nanoseconds, and rounding may carry: 0.9999999999 s is
    // 999999999.9 ns, which becomes 1 s and 0 ns, so that the nanoseconds stay below one billion.
    struct Case {
        std::string value;  // one JSON value
        std::optional<Duration> expected;
    } cases[] = {
        {"12.5", d(12, 500'000'000)},
        {"3", d(3)},
        {R"("12.5")", d(12, 500'000'000)},
        {R"("+12.5")", d(12, 500'000'000)},
        {R"("1e2")", d(100)},
        {R"("0")", d(0)},
        {R"(" 12.5")", std::nullopt},   // no trimming
        {R"("12.5 ")", std::nullopt},
        {R"("N/A")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("inf")", std::nullopt},
        {R"("nan")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {"-1", std::nullopt},
        {R"("-0.5")", std::nullopt},
        {R"("1e400")", std::nullopt},
        {R"("1e-400")", d(0)},            // below the smallest double: zero, not a failure
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        // ties to even: 1/1024 s is 976562.5 ns, 3/1024 s is 2929687.5 ns
        {"0.0009765625", d(0, 976'562)},
        {"0.0029296875", d(0, 2'929'688)},
        {"1.0000000004", d(1, 0)},
        {"1.0000000006", d(1, 1)},
        {"0.9999999999", d(1, 0)},
        // 2^64 s and more fail; the largest double below it does not
        {"18446744073709551616", std::nullopt},
        {"1.8446744073709552e19", std::nullopt},
        {"18446744073709549568", d(18446744073709549568ull)},
        {"18446744073709551615", std::nullopt},  // an integer that becomes 2^64 as a float
    };
    for (const auto& c : cases) EXPECT_EQ(seconds(json::parse(c.value)), c.expected) << c.value;
}

TEST(ProbeParse, DurationFromFormatOrStreams) {
    // The format's duration wins whenever it can be read, even if a stream is longer (2 against
    // 40). Otherwise the longest readable stream duration counts: of 10.5, 12.0 and N/A that is
    // 12. If nothing can be read the result is zero and not an error, so callers cannot tell an
    // unknown length from an empty file.
    struct Case {
        std::string text;
        Duration expected;
    } cases[] = {
        {R"({"format":{"duration":"12.500000"}})", d(12, 500'000'000)},
        {R"({"format":{},"streams":[{"duration":"10.5"},{"duration":"12.0"},{"duration":"N/A"}]})", d(12)},
        {R"({"format":{"duration":" 12.5"},"streams":[{"duration":"4"}]})", d(4)},
        {R"({"format":{"duration":" 12.5"}})", d(0)},
        {R"({"format":{"duration":"2"},"streams":[{"duration":"40"}]})", d(2)},
        {R"({"format":{},"streams":[1,"x",{"duration":7}]})", d(7)},
        {R"({"format":{},"streams":{"duration":"7"}})", d(0)},  // streams not a list
        {R"({"format":{}})", d(0)},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text).duration, c.expected) << c.text;
}

TEST(ProbeParse, VideoStreamSkipsCoverPictures) {
    // A stream is a cover only if attached_pic is the integer 1. The values 1.0 and "1", or a
    // disposition that is no object, leave it an ordinary video stream. The codec_type is matched
    // with its case, so "Video" is not one.
    struct Case {
        std::string streams;
        std::optional<std::string> codec;
    } cases[] = {
        {R"([{"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}},
             {"codec_type":"video","codec_name":"h264","disposition":{"attached_pic":0}}])", "h264"},
        {R"([{"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}}])", std::nullopt},
        {R"([{"codec_type":"video","codec_name":"a","disposition":{"attached_pic":1.0}}])", "a"},
        {R"([{"codec_type":"video","codec_name":"b","disposition":{"attached_pic":"1"}}])", "b"},
        {R"([{"codec_type":"video","codec_name":"c","disposition":1}])", "c"},
        {R"([{"codec_type":"audio","codec_name":"aac"},{"codec_type":"video","codec_name":"vp9"}])", "vp9"},
        {R"([{"codec_type":"Video","codec_name":"x"}])", std::nullopt},
        {R"([{"codec_type":"video","codec_name":7}])", std::nullopt},  // a video stream without codec text
    };
    for (const auto& c : cases) {
        auto streams = json::parse(c.streams);
        auto m = parsed(R"({"format":{},"streams":)" + c.streams + "}");
        EXPECT_EQ(m.video_codec, c.codec) << c.streams;
        // A missing codec has two causes: no video stream, or a stream whose codec_name is not
        // text. The second still has a resolution ("0x0"), so the check applies only where
        // video_stream finds nothing.
        if (!c.codec && !video_stream(streams)) {
            EXPECT_FALSE(m.resolution) << c.streams;
        }
    }
    // The only video stream is a cover: no video fields at all.
    auto m = parsed(R"({"format":{},"streams":[{"codec_type":"video","width":64,"height":64,
        "avg_frame_rate":"25/1","disposition":{"attached_pic":1}}]})");
    EXPECT_FALSE(m.resolution);
    EXPECT_FALSE(m.fps);
    // Without a video stream these two hold neutral values: square pixels and no turn.
    EXPECT_EQ(m.sample_aspect, 1.0f);
    EXPECT_EQ(m.rotation, 0);
}

TEST(ProbeParse, Resolution) {
    // Each side is read on its own and becomes 0 unless it is a non-negative JSON integer. So
    // 320.0 by 240 gives "0x240", and a video stream without any size gives "0x0" instead of no
    // resolution.
    struct Case {
        std::string fields;
        std::string resolution;
    } cases[] = {
        {R"("width":1920,"height":1080)", "1920x1080"},
        {R"("width":321,"height":241)", "321x241"},
        {R"("codec_name":"h264")", "0x0"},
        {R"("width":-5,"height":"240")", "0x0"},
        {R"("width":320.0,"height":240)", "0x240"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(with_video(c.fields)).resolution, c.resolution) << c.fields;
}

TEST(ProbeParse, SampleAspect) {
    // The text is split at the first colon and blanks around the parts are allowed. The ratio
    // counts only from 0.1 to 10, both included: 1:10 is kept, while 1:11 (about 0.09) falls back
    // to 1.0, as do zero, negative and unreadable ratios.
    struct Case {
        std::string value;
        float expected;
    } cases[] = {
        {R"("1:1")", 1.0f},
        {R"("0:1")", 1.0f},
        {R"("1:0")", 1.0f},
        {R"("32:27")", 32.0f / 27.0f},
        {R"("1 : 2")", 0.5f},
        {R"("1:10")", 0.1f},
        {R"("10:1")", 10.0f},
        {R"("1:11")", 1.0f},
        {R"("11:1")", 1.0f},
        {R"("-1:2")", 1.0f},
        {R"("1/2")", 1.0f},
        {R"("a:b")", 1.0f},
        {R"("4:3:1")", 1.0f},  // "3:1" after the first colon is no number
        {"1.5", 1.0f},
    };
    for (const auto& c : cases) {
        float got = parsed(with_video(R"("sample_aspect_ratio":)" + c.value)).sample_aspect;
        // Allows a few units in the last place, since ratios such as 1/10 and 32/27 have no exact
        // float.
        EXPECT_FLOAT_EQ(got, c.expected) << c.value;
    }
    EXPECT_NEAR(parsed(with_video(R"("sample_aspect_ratio":"32:27")")).sample_aspect, 1.185f, 0.001f);
}

TEST(ProbeParse, FrameRate) {
    // Stricter than the sample aspect: blanks are not trimmed, a plain number without a slash is
    // refused, and a bad value gives no rate at all instead of a default. "50/2/1" fails because
    // "2/1", the part after the first slash, is no number.
    struct Case {
        std::string value;
        std::optional<double> expected;
    } cases[] = {
        {R"("30000/1001")", 30000.0 / 1001.0},
        {R"("25/1")", 25.0},
        {R"("0/0")", std::nullopt},
        {R"("25")", std::nullopt},
        {R"(" 25/1")", std::nullopt},  // not trimmed
        {R"("25/ 1")", std::nullopt},
        {R"("-25/1")", std::nullopt},
        {R"("25/0")", std::nullopt},
        {R"("50/2/1")", std::nullopt},
        {"25", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both fields follow the same reading rules, but avg_frame_rate fills fps and r_frame_rate
        // fills base_fps.
        EXPECT_EQ(parsed(with_video(R"("avg_frame_rate":)" + c.value)).fps, c.expected) << c.value;
        EXPECT_EQ(parsed(with_video(R"("r_frame_rate":)" + c.value)).base_fps, c.expected) << c.value;
    }
    EXPECT_NEAR(*parsed(with_video(R"("avg_frame_rate":"30000/1001")")).fps, 29.97, 0.001);
    // The two rates may differ widely, here about 33.80 against 60, and neither replaces the
    // other.
    const auto both = parsed(with_video(R"("avg_frame_rate":"3200000/94667","r_frame_rate":"60/1")"));
    EXPECT_NEAR(*both.fps, 33.80, 0.01);
    EXPECT_EQ(both.base_fps, 60.0);
}

TEST(ProbeParse, Rotation) {
    // Side data entries are tried in order until one holds an integer, or text that is one after
    // trimming; 90.0 is a float and is passed over. The rotate tag steps in when none does. The
    // extremes of a signed 64-bit integer are valid angles: the largest leaves 7 modulo 360 and
    // the smallest 352, and both round to 0. An angle must therefore be reduced before anything is
    // added to it, or the sum could overflow. One past the largest counts as unreadable.
    struct Case {
        std::string fields;
        std::uint16_t rotation;
    } cases[] = {
        {R"("side_data_list":[{"rotation":-90}])", 270},
        {R"("tags":{"rotate":"90"})", 90},
        {R"("side_data_list":[{"rotation":90.0}],"tags":{"rotate":"180"})", 180},
        {R"("side_data_list":[{"rotation":90.0},{"rotation":90}])", 90},
        {R"("side_data_list":[7,{"rotation":" -45 "}])", 0},
        {R"("side_data_list":[{"side_data_type":"x"},{"rotation":"+270"}])", 270},
        {R"("side_data_list":[{"rotation":"+"}],"tags":{"rotate":"-"})", 0},
        {R"("side_data_list":{"rotation":90},"tags":{"rotate":180})", 180},  // not a list; tag may be a number
        {R"("side_data_list":[{"rotation":9223372036854775808}],"tags":{"rotate":"90"})", 90},
        {R"("tags":{"rotate":"9223372036854775807"})", 0},
        {R"("tags":{"rotate":"-9223372036854775808"})", 0},
        {R"("tags":{"rotate":"9223372036854775808"})", 0},
        {R"("tags":{"rotate":"90.0"})", 0},
        {R"("tags":{"rotate":"\u3000 90\n"})", 90},  // trimmed of Unicode white space
        {R"("tags":{"rotate":"0x5A"})", 0},
        {"\"tags\":{}", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(with_video(c.fields)).rotation, c.rotation) << c.fields;

    // An angle is first brought into 0 to 359, then moved to the nearest quarter turn, with halves
    // going up. So -45 becomes 315, rounds to 360 and ends as 0, while -46 becomes 314 and ends as
    // 270.
    struct Round {
        long long degrees;
        std::uint16_t rotation;
    } rounding[] = {{44, 0}, {45, 90}, {135, 180}, {-90, 270}, {315, 0}, {-45, 0}, {450, 90},
                    {-720, 0}, {225, 270}, {224, 180}, {-46, 270}, {359, 0}};
    for (const auto& r : rounding) {
        auto stream = json::parse(R"({"side_data_list":[{"rotation":)" + std::to_string(r.degrees) + "}]}");
        EXPECT_EQ(rotation_of(stream), r.rotation) << r.degrees;
    }
}

TEST(ProbeParse, Size) {
    // Accepts an unsigned 64-bit integer, or its digits as text with an optional plus. Unlike the
    // rotation, the text is not trimmed. 2^64 - 1 is still read; one more gives no size instead of
    // wrapping round to 0.
    struct Case {
        std::string value;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"1000", 1000},
        {R"("1000")", 1000},
        {R"("+1000")", 1000},
        {R"(" 1000")", std::nullopt},
        {R"("1000 ")", std::nullopt},
        {R"("-1")", std::nullopt},
        {R"("+")", std::nullopt},
        {"-1", std::nullopt},
        {"1000.0", std::nullopt},
        {R"("18446744073709551615")", 18446744073709551615ull},
        {R"("18446744073709551616")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(R"({"format":{"size":)" + c.value + "}}").size, c.size) << c.value;
}

TEST(ProbeParse, AudioAndSubtitleStreams) {
    auto m = parsed(R"({"format":{},"streams":[
        {"index":0,"codec_type":"video","codec_name":"h264"},
        {"index":1,"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000",
         "tags":{"language":"eng","title":"Main"}},
        {"index":2,"codec_type":"audio","codec_name":"opus","channels":-1,"sample_rate":48000},
        {"codec_type":"audio","tags":"none"},
        {"index":4,"codec_type":"subtitle","codec_name":"subrip","channels":2,"sample_rate":"48000",
         "tags":{"language":"fra","title":7}},
        {"index":5,"codec_type":"data"},
        {"index":6,"codec_type":"attachment"},
        "junk"
    ]})");
    // An unusable field is dropped without losing its stream: channels of -1 and a sample_rate
    // given as a number are both absent for stream 2. A missing index becomes 0, and tags that are
    // no object give neither language nor title.
    std::vector<StreamInfo> audio = {
        {1, "aac", "eng", "Main", 2, "48000"},
        {2, "opus", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Channels and sample rate stay empty for subtitles even though the JSON has them. Data
    // streams, attachments and entries that are no objects appear in neither list.
    std::vector<StreamInfo> subtitles = {{4, "subrip", "fra", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(m.audio, audio);
    EXPECT_EQ(m.subtitles, subtitles);
    // The path is the one handed to parse; the JSON holds none.
    EXPECT_EQ(m.path, "/m/clip.mp4");
}

TEST(ProbeParse, VideoEnd) {
    // The end is the stream's duration plus its start, less the format's start: 10 + 1.5 - 0.5
    // gives 11. An unusable format start counts as 0, so 4 + 1 gives 5. An end before the format's
    // start (4 + 1 - 20) or a duration of zero gives no end.
    struct Case {
        std::string text;
        std::optional<Duration> end;
    } cases[] = {
        {R"({"format":{},"streams":[{"codec_type":"video","duration":"10"}]})", d(10)},
        {R"({"format":{"start_time":"0.5"},"streams":[{"codec_type":"video","duration":"10","start_time":"1.5"}]})",
         d(11)},
        // an unusable stream start takes the format's, which then cancels out
        {R"({"format":{"start_time":"0.5"},"streams":[{"codec_type":"video","duration":10,"start_time":"N/A"}]})",
         d(10)},
        {R"({"format":{"start_time":"N/A"},"streams":[{"codec_type":"video","duration":"4","start_time":1}]})", d(5)},
        {R"({"format":{"start_time":"20"},"streams":[{"codec_type":"video","duration":"4","start_time":1}]})",
         std::nullopt},
        {R"({"format":{},"streams":[{"codec_type":"video","duration":"0"}]})", std::nullopt},
        {R"({"format":{},"streams":[{"codec_type":"video","duration":" 5"}]})", std::nullopt},
        {R"({"format":{},"streams":[{"codec_type":"video"}]})", std::nullopt},
        {R"({"format":{},"streams":[{"codec_type":"audio","duration":"5"}]})", std::nullopt},
        {R"({"format":{},"streams":[{"codec_type":"video","duration":"5","disposition":{"attached_pic":1}},
             {"codec_type":"video","duration":"6"}]})", d(6)},
    };
    for (const auto& c : cases) {
        auto r = parse_video_end(c.text);
        // "No end known" is a success with an empty value; an error is kept for text that is not
        // JSON or has no format.
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r.value(), c.end) << c.text;
    }
}

TEST(ProbeParse, FirstVideoDuration) {
    // Only the video stream's own duration counts, so the format's 9 is not used in its place.
    // Zero means unknown here, and a top level that is no object just has no video.
    struct Case {
        std::string text;
        std::optional<Duration> duration;
    } cases[] = {
        {R"({"streams":[{"codec_type":"video","duration":"7.25"}]})", d(7, 250'000'000)},
        {R"({"streams":[{"codec_type":"video","duration":"0.000"}]})", std::nullopt},
        {R"({"streams":[{"codec_type":"video"}]})", std::nullopt},
        {R"({"streams":[{"codec_type":"audio","duration":"3"}]})", std::nullopt},
        {R"({"format":{"duration":"9"}})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_first_video_duration(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r.value(), c.duration) << c.text;
    }
}

TEST(ProbeSummary, Lines) {
    Metadata bare;
    bare.path = "/m/talk.wav";
    // Fractions of a second are cut off, not rounded: 3725 s and 999999999 ns still print as
    // 01:02:05. With no codec or size set, their lines are left out.
    bare.duration = d(3725, 999'999'999);
    EXPECT_EQ(bare.summary(), "File: talk.wav\nDuration: 01:02:05\n");
    // Hours start again after a day, so 25 hours and 61 seconds print as 01:01:01.
    bare.duration = d(25 * 3600 + 61);
    EXPECT_EQ(bare.summary(), "File: talk.wav\nDuration: 01:01:01\n");

    Metadata full;
    full.path = "/m/clip.mkv";
    full.duration = d(59);
    full.video_codec = "h264";
    full.resolution = "1920x1080";
    full.fps = 29.97002997;
    // One byte short of three units of 1048576 bytes: the division drops the remainder, so 2 MB is
    // printed.
    full.size = 3 * 1'048'576 - 1;
    // The number after # is the stream's index, not its place in the list. A missing language
    // prints as "unknown", while a missing codec or title leaves its separating blanks, hence the
    // two spaces at the end of that line. Channels and sample rate are not printed.
    full.audio = {{1, "aac", "eng", "Main", 2, "48000"}, {2, std::nullopt, std::nullopt, std::nullopt, 6, "44100"}};
    full.subtitles = {{3, "subrip", "fra", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(full.summary(),
              "File: clip.mkv\n"
              "Duration: 00:00:59\n"
              "Video: h264 1920x1080 30.0fps\n"
              "Size: 2 MB\n"
              "Audio tracks (2):\n"
              "  #1: eng - aac Main\n"
              "  #2: unknown -  \n"
              "Subtitle tracks (1):\n"
              "  #3: fra - subrip \n");

    Metadata odd;
    odd.path = "x";
    odd.video_codec = "vp9";
    // The codec alone decides whether there is a Video line; an absent resolution or rate leaves
    // an empty place in it.
    EXPECT_EQ(odd.summary(), "File: x\nDuration: 00:00:00\nVideo: vp9  fps\n");
}

TEST(ProbeSummary, FileName) {
    // A trailing slash or "/." is passed over to reach the last real name, while a path ending in
    // ".." has none. A byte that is not valid UTF-8, such as 0xff, turns into the replacement
    // character EF BF BD, so the name can be printed as text.
    struct Case {
        std::string path, name;
    } cases[] = {
        {"/m/clip.mp4", "clip.mp4"}, {"clip.mp4", "clip.mp4"}, {"/m/dir/", "dir"}, {"/m/dir/.", "dir"},
        {"/m/..", ""},               {"/", ""},                {"", ""},           {".", ""},
        {"/m/a\xff.mp4", "a\xEF\xBF\xBD.mp4"},
    };
    for (const auto& c : cases) {
        Metadata m;
        m.path = c.path;
        EXPECT_EQ(m.file_name(), c.name) << c.path;
    }
}

TEST(ProbeParse, DurationConversions) {
    EXPECT_EQ(d(1, 5).as_nanoseconds(), std::chrono::nanoseconds(1'000'000'005));
    // Clamped to the maximum: a signed 64-bit count of nanoseconds reaches only about 9.2e9
    // seconds, and multiplying this value out would overflow.
    EXPECT_EQ(d(18446744073709549568ull).as_nanoseconds(), std::chrono::nanoseconds::max());
    EXPECT_EQ(duration_from_seconds(std::nan("")), std::nullopt);
    // Negative zero compares equal to zero and must not be refused as negative.
    EXPECT_EQ(duration_from_seconds(-0.0), d(0));
    EXPECT_EQ(duration_from_seconds(5e-324), d(0));
}

// Numbers beyond a double: the exponent's sign decides between infinity and zero, whatever
// its length; the readers then treat infinity and NaN as an unreadable field.
TEST(ProbeParse, FloatTextsBeyondADouble) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // No value means the text is not a number; one that is too large or too small still parses, to
    // infinity or zero. The exponent cannot decide alone: 0.000001e310 is 1e304 and fits, though
    // 1e310 would not, and a mantissa of zeros stays zero under any exponent.
    struct Case {
        const char* text;
        std::optional<double> value;  // NaN stands for NaN
    } cases[] = {
        {"1e9223372036854775807", kInf},
        {"-1e9223372036854775807", -kInf},
        {"+1e9223372036854775807", kInf},
        {"0.01e-9223372036854775808", 0.0},
        {"1e-9223372036854775808", 0.0},
        {"1e99999999999999999999999", kInf},     // exponent beyond 64 bits
        {"1e-99999999999999999999999", 0.0},
        {"123456789e-400", 0.0},
        {"0.000001e-320", 0.0},
        {"1e400", kInf},
        {"1e-400", 0.0},
        {"0e99999999999999999999999", 0.0},
        {"000.000e-99999999999999999999999", 0.0},
        {"0.000001e310", 1e304},
        {"123456789012345678901234567890", 1.2345678901234568e29},  // digits only
        {"inf", kInf},
        {"-inf", -kInf},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"1e", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = parse_float(c.text);
        // Has to stop the test, because the lines below read both values without checking again.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (!v) continue;
        // NaN is unequal even to itself, so comparing with EXPECT_EQ would always fail.
        if (std::isnan(*c.value))
            EXPECT_TRUE(std::isnan(*v)) << c.text;
        else
            EXPECT_EQ(*v, *c.value) << c.text;
    }

    // The same texts in ffprobe's JSON: a duration beyond any duration is absent (the
    // streams' one is used), a tiny one is zero; ratios and rates that become infinite or
    // NaN fall back as unreadable ones do.
    struct Doc {
        std::string json;
        Duration duration;
        std::optional<double> fps;
        float sample_aspect;
    } docs[] = {
        {R"({"format":{"duration":"1e9223372036854775807"},"streams":[{"codec_type":"audio","duration":"4"}]})",
         d(4), std::nullopt, 1.0f},
        {R"({"format":{"duration":"0.01e-9223372036854775808"},"streams":[{"codec_type":"audio","duration":"4"}]})",
         d(0), std::nullopt, 1.0f},
        {R"({"format":{"duration":"nan"},"streams":[{"codec_type":"audio","duration":"inf"}]})", d(0), std::nullopt,
         1.0f},
        {with_video(R"("avg_frame_rate":"1e9223372036854775807/1","sample_aspect_ratio":"1e400:1")"), d(0),
         std::nullopt, 1.0f},
        {with_video(R"("avg_frame_rate":"inf/inf","sample_aspect_ratio":"nan:1")"), d(0), std::nullopt, 1.0f},
        {with_video(R"("avg_frame_rate":"25/1e-9223372036854775808","sample_aspect_ratio":"1:1e-400")"), d(0),
         std::nullopt, 1.0f},
        {with_video(R"("avg_frame_rate":"25e0/1","sample_aspect_ratio":"2e0:1")"), d(0), 25.0, 2.0f},
    };
    // In "25/1e-9223372036854775808" the denominator reads as zero, so there is no rate, just as
    // with "25/0". The last row shows that exponents themselves are fine: "25e0/1" gives 25 and
    // "2e0:1" gives 2.
    for (const auto& doc : docs) {
        const auto m = parsed(doc.json);
        EXPECT_EQ(m.duration, doc.duration) << doc.json;
        EXPECT_EQ(m.fps, doc.fps) << doc.json;
        EXPECT_EQ(m.sample_aspect, doc.sample_aspect) << doc.json;
    }

    // The video end: an infinite start counts as none.
    const auto end = parse_video_end(
        R"({"format":{"start_time":"1e9223372036854775807"},"streams":[{"codec_type":"video","duration":"10",)"
        R"("start_time":"-1e9223372036854775807"}]})");
    ASSERT_TRUE(end.has_value());
    // The format's start falls back to 0 and the stream's start to the format's, which leaves 10 +
    // 0 - 0.
    EXPECT_EQ(end.value(), d(10));
}
