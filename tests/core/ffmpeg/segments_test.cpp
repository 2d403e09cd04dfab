// Cut lists: kept spans, their checks and the words that cut and join them.
#include <gtest/gtest.h>

#include "core/ffmpeg/segments.h"

using namespace cw::ffmpeg::segments;
using namespace std::chrono_literals;
using K = SegmentError::Kind;

namespace {

// Duration is finer than a millisecond, as the sub-millisecond case below needs.
Duration ms(std::int64_t n) { return std::chrono::milliseconds(n); }
Span span(std::int64_t a, std::int64_t b) { return {ms(a), ms(b)}; }

}  // namespace

TEST(CutList, PlansKeptSpans) {
    // A cut list and the spans that must remain of a 60 s video, in time order. For Remove these
    // are the pieces between and around the given spans.
    struct Case {
        const char* what;
        SegmentMode mode;
        std::vector<Span> spans;
        std::vector<Span> kept;
    };
    // Spans are joined when they overlap or lie at most 1 ms apart: 20000 and 20001 join, 20000
    // and 20002 do not. An end past the video is pulled back to 60000. Fractions of a millisecond
    // are cut off, so 1000.999 to 2000.5 becomes 1000 to 2000.
    const Case cases[] = {
        {"overlap", SegmentMode::Keep, {span(10000, 20000), span(19900, 30000)}, {span(10000, 30000)}},
        {"1 ms apart", SegmentMode::Keep, {span(10000, 20000), span(20001, 30000)}, {span(10000, 30000)}},
        {"2 ms apart", SegmentMode::Keep, {span(10000, 20000), span(20002, 30000)},
         {span(10000, 20000), span(20002, 30000)}},
        {"out of order", SegmentMode::Keep, {span(30000, 40000), span(1000, 2000)},
         {span(1000, 2000), span(30000, 40000)}},
        {"past the end", SegmentMode::Keep, {span(50000, 90000)}, {span(50000, 60000)}},
        {"remove the start", SegmentMode::Remove, {span(0, 5000)}, {span(5000, 60000)}},
        {"remove inside", SegmentMode::Remove, {span(10000, 20000)}, {span(0, 10000), span(20000, 60000)}},
        {"39 ms piece dropped", SegmentMode::Keep, {span(1000, 1039), span(5000, 6000)}, {span(5000, 6000)}},
        {"sub-millisecond dropped", SegmentMode::Keep, {{ms(1000) + 999us, ms(2000) + 500us}}, {span(1000, 2000)}},
    };
    for (const auto& c : cases) {
        auto r = plan_segments(c.mode, c.spans, 60s, true, true);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(*r, c.kept) << c.what;
    }
    // The spans count 1000 + 500 ms, and the reversed one counts 0 instead of taking 1000 away.
    EXPECT_EQ(total({span(0, 1000), span(5000, 5500), span(9000, 8000)}), 1500ms);
}

TEST(CutList, RefusesWithTheirTexts) {
    std::vector<Span> fifty_one;
    // The gaps of 500 ms keep the spans from being joined, so all 51 count.
    for (int i = 0; i < 51; ++i) fifty_one.push_back(span(i * 1000, i * 1000 + 500));
    std::vector<Span> fifty_removed;
    // Starting at 1000 matters: fifty removed spans leave the piece before the first, 49 gaps and
    // the piece after the last, together 51.
    for (int i = 0; i < 50; ++i) fifty_removed.push_back(span(1000 + i * 1000, 1000 + i * 1000 + 500));
    struct Case {
        SegmentMode mode;
        std::vector<Span> spans;
        Duration duration;
        bool video, audio;
        std::string text;
    };
    // Segments are counted from 1 in the texts. A length under 1 ms counts as unknown. A start
    // exactly at the end, 59960 of 59960 ms, is already too late. The last case keeps at most 50 +
    // 49 = 99 ms, just short of 0.1 s.
    const Case cases[] = {
        {SegmentMode::Keep, {span(0, 1000)}, 60s, false, false, "the loaded file has no video or audio stream to cut"},
        {SegmentMode::Keep, {span(0, 1000)}, 999us, true, true,
         "the loaded video's duration is not known: the segments cannot be checked"},
        {SegmentMode::Keep, {}, 60s, true, true, "no segment was given"},
        {SegmentMode::Keep, fifty_one, 60s, true, true, "51 segments: at most 50 may be joined in one output"},
        {SegmentMode::Remove, fifty_removed, 60s, true, true, "51 segments: at most 50 may be joined in one output"},
        {SegmentMode::Keep, {span(0, 1000), span(3000, 3000)}, 60s, true, false, "segment 2 does not end after it starts"},
        {SegmentMode::Keep, {span(0, 1000), span(59960, 61000)}, 59960ms, true, true,
         "segment 2 starts after the end of the video, which lasts 59.960"},
        {SegmentMode::Keep, {span(0, 1000), span(70000, 71000)}, 7050ms, false, true,
         "segment 2 starts after the end of the video, which lasts 7.050"},
        {SegmentMode::Remove, {span(0, 60000)}, 60s, true, true, "the output would be empty or shorter than 0.1 s"},
        {SegmentMode::Keep, {span(0, 50), span(1000, 1049)}, 60s, true, true,
         "the output would be empty or shorter than 0.1 s"},
    };
    for (const auto& c : cases) {
        auto r = plan_segments(c.mode, c.spans, c.duration, c.video, c.audio);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST(CutList, WordsForEachKindOfOutput) {
    // The second argument of arguments() is the time the input is already sought to, and it is
    // taken off every cut. With 1500 the span 1500 to 4250 becomes 0.000 to 2.750.
    const std::vector<Span> one = {span(1500, 4250)};
    EXPECT_EQ(*arguments(one, 1500ms, true, true, "out.mp4"),
              "-filter_complex \"[0:V:0]trim=start=0.000:end=2.750,setpts=PTS-STARTPTS[v0];"
              "[0:a:0]atrim=start=0.000:end=2.750,asetpts=PTS-STARTPTS[a0];[v0][a0]concat=n=1:v=1:a=1[v][a]\" "
              "-map \"[v]\" -map \"[a]\" -c:v libx264 -crf 18 -preset veryfast -c:a aac -b:a 192k");
    const std::vector<Span> two = {span(1000, 2000), span(3000, 4500)};
    // The ending is matched whatever its case. With no sound in the input there is no atrim chain,
    // and concat gets a=0.
    EXPECT_EQ(*arguments(two, 1000ms, true, false, "/v/out.MKV"),
              "-filter_complex \"[0:V:0]trim=start=0.000:end=1.000,setpts=PTS-STARTPTS[v0];"
              "[0:V:0]trim=start=2.000:end=3.500,setpts=PTS-STARTPTS[v1];[v0][v1]concat=n=2:v=1:a=0[v]\" "
              "-map \"[v]\" -c:v libx264 -crf 18 -preset veryfast");
    // An mp3 takes no picture, so the video stream is left out although it exists. The seek of
    // 2000 lies after the start at 1500, which gives 0.000 and not a negative time.
    EXPECT_EQ(*arguments(one, 2000ms, true, true, "out.mp3"),
              "-filter_complex \"[0:a:0]atrim=start=0.000:end=2.250,asetpts=PTS-STARTPTS[a0];"
              "[a0]concat=n=1:v=0:a=1[a]\" -map \"[a]\" -c:a libmp3lame -b:a 192k");
    // The same ending as the first case, but without a video stream only the sound words are left.
    EXPECT_EQ(*arguments(one, 0ms, false, true, "out.mp4"),
              "-filter_complex \"[0:a:0]atrim=start=1.500:end=4.250,asetpts=PTS-STARTPTS[a0];"
              "[a0]concat=n=1:v=0:a=1[a]\" -map \"[a]\" -c:a aac -b:a 192k");
    // For webm the streams are mapped without codec words, which leaves the choice of encoders to
    // ffmpeg.
    EXPECT_EQ(*arguments(one, 0ms, true, true, "out.webm"),
              "-filter_complex \"[0:V:0]trim=start=1.500:end=4.250,setpts=PTS-STARTPTS[v0];"
              "[0:a:0]atrim=start=1.500:end=4.250,asetpts=PTS-STARTPTS[a0];[v0][a0]concat=n=1:v=1:a=1[v][a]\" "
              "-map \"[v]\" -map \"[a]\"");
    // The ending is taken from the last path part: ".mp4" is a name without an ending, "out." has
    // an empty one, and the dot in "dir.mp4/out" belongs to the folder.
    for (const char* out : {"out.gif", "out", ".mp4", "out.", "dir.mp4/out"})
        EXPECT_EQ(arguments(one, 0ms, true, true, out).error().kind, K::NotMedia) << out;
    // A wav can hold only sound, and this input has none, so nothing is left to write.
    EXPECT_EQ(arguments(one, 0ms, true, false, "out.wav").error().kind, K::NoStreams);
    EXPECT_EQ(arguments({}, 0ms, true, true, "out.mp4").error().kind, K::TooShort);
}

TEST(CutList, ModesAndStreams) {
    // Case does not matter, but spaces around the word do, as the third check shows.
    EXPECT_EQ(parse_mode("KEEP"), SegmentMode::Keep);
    EXPECT_EQ(parse_mode("Remove"), SegmentMode::Remove);
    EXPECT_FALSE(parse_mode(" keep "));
    EXPECT_FALSE(parse_mode("cut"));

    cw::ffmpeg::probe::Metadata m;
    // Whole seconds and nanoseconds: 12 s and 500,000,000 ns make 12.5 s.
    m.duration = {12, 500'000'000};
    m.video_codec = "png";
    m.audio.resize(1);
    Streams s = Streams::of(m);
    EXPECT_EQ(s.duration, 12500ms);
    EXPECT_FALSE(s.video) << "a png cover without a frame rate is no video";
    EXPECT_TRUE(s.audio);
    // The same codec with a frame rate is a real video stream, so the codec name alone does not
    // decide.
    m.fps = 25;
    EXPECT_TRUE(Streams::of(m).video);
    m.fps.reset();
    // A codec that is not a picture format counts as video even when the frame rate is unknown.
    m.video_codec = "h264";
    m.audio.clear();
    s = Streams::of(m);
    EXPECT_TRUE(s.video);
    EXPECT_FALSE(s.audio);
}
