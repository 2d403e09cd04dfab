// Assemblies: joins with and without cross-fades, picture-in-picture, and their refusals.
#include <gtest/gtest.h>

#include "core/ffmpeg/assemble.h"

using namespace cw::ffmpeg::assemble;
using namespace std::chrono_literals;
using K = AssembleError::Kind;

namespace {

// A width of 0 makes a source without video, which is how the tests describe a sound file. A
// duration of 0 stands for an unknown one.
Source source(std::uint32_t w, std::uint32_t h, Duration d, bool audio = true, std::optional<double> fps = 25) {
    Source s;
    s.fps = fps;
    s.duration = d;
    s.width = w;
    s.height = h;
    s.video = w != 0;
    s.audio = audio;
    return s;
}

// A clip with a name gets its own -i in the words. A loaded clip, made by the next helper, has no
// name and is taken to be input 0, which the words do not mention.
Clip named(std::string name, Source s) { return Clip{std::move(name), s}; }
Clip loaded(Source s) { return Clip{std::nullopt, s}; }

// The filters that bring sound to one common format and restart its clock at zero. Clips must
// agree in these before they can be joined or mixed.
const std::string kAf = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS";
// The picture counterpart for a 640x360 clip in a 640x360 frame at 25 frames a second: nothing is
// left over to pad, so both offsets are 0.
const std::string kVf640 =
    "scale=w=640:h=360,setsar=sar=1,pad=width=640:height=360:x=0:y=0:color=black,fps=fps=25,format=pix_fmts=yuv420p,"
    "setpts=PTS-STARTPTS";

cw::Result<Lowered, AssembleError> join(const std::vector<Clip>& clips, std::string_view out,
                                    std::optional<Duration> transition = std::nullopt) {
    return lower_with_transition(false, Pip{}, clips, out, transition);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Assemble, PlainJoinWords) {
    auto r = join({loaded(source(640, 360, 2s)), named("b.mp4", source(640, 360, 3s))}, "out.mp4");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->expected, 5s);
    // The unnamed clip is read as input 0 and b.mp4 as input 1. The labels go into concat clip by
    // clip, picture before sound, because concat expects all streams of one segment before those
    // of the next.
    EXPECT_EQ(r->words, "-i \"./b.mp4\" -filter_complex \"[0:V:0]" + kVf640 + "[v0];[0:a:0]" + kAf + "[a0];[1:V:0]" +
                            kVf640 + "[v1];[1:a:0]" + kAf +
                            "[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]\" -map \"[v]\" -map \"[a]\" -c:v libx264 "
                            "-crf 18 -preset veryfast -c:a aac -b:a 192k");
}

TEST(Assemble, CrossFadesChainOverTheClips) {
    Source a = source(640, 360, 4s), b = source(640, 360, 5s), c = source(640, 360, 6s);
    // The picture is 100 ms shorter than the file as a whole. The cross-fade must be timed by the
    // picture, so 3.9 seconds counts below and not 4.
    a.video_duration = 3900ms;
    auto two = join({named("a.mp4", a), named("b.mp4", b)}, "out.mp4", 1000ms);
    ASSERT_TRUE(two);
    // 3.9 + 5 - 1 = 7.9 seconds, since the clips overlap during the fade. The fade starts at 3.9 -
    // 1 = 2.9.
    EXPECT_EQ(two->expected, 7900ms);
    EXPECT_TRUE(has(two->words, "[v0][v1]xfade=transition=fade:duration=1.000:offset=2.900[v]"));
    EXPECT_TRUE(has(two->words, "[a0][a1]acrossfade=d=1.000:c1=tri:c2=tri[a]"));
    // Sound is padded and then cut to the length of the picture, or the two fades would drift
    // apart. Clip 0 is read from input 1 because input 0 stays reserved for the loaded file even
    // when no clip uses it.
    EXPECT_TRUE(has(two->words, "[1:a:0]" + kAf + ",apad=whole_dur=3.900,atrim=end=3.900[a0]"));
    EXPECT_FALSE(has(two->words, "concat"));

    auto three = join({named("a.mp4", a), named("b.mp4", b), named("c.mp4", c)}, "out.mkv", 500ms);
    ASSERT_TRUE(three);
    EXPECT_TRUE(has(three->words, "[v0][v1]xfade=transition=fade:duration=0.500:offset=3.400[vx1]"));
    // The second offset counts from the start of the joined picture: the first two clips last 3.9
    // + 5 - 0.5 = 8.4 seconds, and the next fade begins half a second before that, at 7.9. The
    // label vx1 carries the result of the first fade into the second.
    EXPECT_TRUE(has(three->words, "[vx1][v2]xfade=transition=fade:duration=0.500:offset=7.900[v]"));
    EXPECT_TRUE(has(three->words, "[ax1][a2]acrossfade=d=0.500:c1=tri:c2=tri[a]"));
    EXPECT_EQ(three->expected, 3900ms + 5s + 6s - 1s);

    // A transition of zero length and an output without picture both fall back to the plain join.
    for (auto [out, d] : {std::pair{"out.mp4", 0ms}, std::pair{"out.m4a", 1000ms}}) {
        auto plain = join({named("a.mp4", a), named("b.mp4", b)}, out, d);
        ASSERT_TRUE(plain);
        EXPECT_TRUE(has(plain->words, "concat=n=2")) << out;
    }
    // The limit is inclusive: a fade as long as the shortest picture, 3900 ms, is accepted, and
    // one millisecond more is refused.
    EXPECT_TRUE(join({named("a.mp4", a), named("b.mp4", b)}, "out.mp4", 3900ms));
    EXPECT_EQ(join({named("a.mp4", a), named("b.mp4", b)}, "out.mp4", 3901ms).error().message(),
              "the transition is longer than the shortest picture: a cross-fade cannot exceed the video stream "
              "duration of any clip");
}

TEST(Assemble, SilentInputsStandInForMissingSound) {
    const Source quiet = source(640, 360, 2500ms, false);
    // q.mp4 is used twice but opened once, as input 1, so the silent source becomes input 2 and
    // serves both clips. Its length of 2.500 is that of the clips it stands in for.
    auto r = join({loaded(source(640, 360, 2s)), named("q.mp4", quiet), named("q.mp4", quiet)}, "out.mp4");
    ASSERT_TRUE(r);
    EXPECT_TRUE(has(r->words, "-i \"./q.mp4\" -f lavfi -i anullsrc=channel_layout=stereo:sample_rate=48000:duration=2.500 "
                              "-filter_complex"));
    EXPECT_EQ(r->words.find("anullsrc"), r->words.rfind("anullsrc")) << "one silent input for both clips";
    EXPECT_TRUE(has(r->words, "[2:a:0]" + kAf + "[a1]"));
    EXPECT_TRUE(has(r->words, "[2:a:0]" + kAf + "[a2]"));

    // When no clip has sound, none is made up: the output has no audio stream at all.
    auto mute = join({named("q.mp4", quiet), named("r.mp4", quiet)}, "out.mp4");
    ASSERT_TRUE(mute);
    EXPECT_TRUE(has(mute->words, "concat=n=2:v=1:a=0[v]\" -map \"[v]\" -c:v libx264"));
    EXPECT_FALSE(has(mute->words, "[a]"));
    EXPECT_FALSE(has(mute->words, "anullsrc"));

    // Silence is not a substitute when the output holds nothing but sound, so a clip without audio
    // is an error there.
    auto mp3 = join({loaded(source(640, 360, 2s)), named("q.mp4", quiet)}, "out.mp3");
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error().message(), "input 2 has no audio stream: an audio output needs one from every input");
    auto sound = join({loaded(source(0, 0, 2s)), named("s.wav", source(0, 0, 1s))}, "out.mp3");
    ASSERT_TRUE(sound);
    EXPECT_FALSE(has(sound->words, "[v"));
    EXPECT_TRUE(has(sound->words, "concat=n=2:v=0:a=1[a]\" -map \"[a]\" -c:a libmp3lame -b:a 192k"));
}

TEST(Assemble, NamesAndRefusals) {
    const Source s = source(640, 360, 2s);
    struct Case {
        bool pip;
        std::vector<Clip> clips;
        const char* out;
        std::string text;
    };
    // Input numbers in the messages count from 1 and include the loaded clip, unlike ffmpeg's own
    // numbering from 0. A picture-in-picture is timed by its background, so an unknown duration is
    // an error for the first clip only; the check after the loop shows the inset may lack one.
    const Case cases[] = {
        {false, {loaded(s)}, "o.mp4", "joining videos needs at least two files"},
        {false, std::vector<Clip>(11, loaded(s)), "o.mp4", "11 files: at most 10 may be assembled in one output"},
        {true, {loaded(s), loaded(s), loaded(s)}, "o.mp4", "picture-in-picture needs exactly two files: a background and an inset"},
        {false, {loaded(s), loaded(s)}, "o.gif", "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav\u2026)"},
        {true, {loaded(s), loaded(s)}, "o.mp3", "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav\u2026)"},
        {false, {loaded(s), named("a\"b.mp4", s)}, "o.mp4",
         "the name of input 2 cannot be passed to ffmpeg unchanged: no quote, '$', '|', '&', '`' or control character"},
        {false, {named("a$b.mp4", s), loaded(s)}, "o.mp4",
         "the name of input 1 cannot be passed to ffmpeg unchanged: no quote, '$', '|', '&', '`' or control character"},
        {false, {loaded(s), named("", s)}, "o.mp4",
         "the name of input 2 cannot be passed to ffmpeg unchanged: no quote, '$', '|', '&', '`' or control character"},
        {false, {loaded(s), named("x.mp3", source(0, 0, 2s))}, "o.mp4",
         "input 2 has no video stream: a video output needs one from every input"},
        {false, {loaded(s), named("z.mp4", source(640, 360, 0s))}, "o.mp4",
         "input 2 has no known duration: the assembly cannot be timed"},
        {true, {loaded(source(640, 360, 0s)), named("z.mp4", s)}, "o.mp4",
         "input 1 has no known duration: the assembly cannot be timed"},
    };
    for (const auto& c : cases) {
        auto r = lower_with_transition(c.pip, Pip{}, c.clips, c.out, std::nullopt);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.text);
    }
    EXPECT_TRUE(lower_with_transition(true, Pip{}, {loaded(s), named("z.mp4", source(640, 360, 0s))}, "o.mp4",
                                      std::nullopt));

    // The leading "./" keeps ffmpeg from reading "-x.mp4" as an option and "concat:a.mp4" as a
    // protocol with an address.
    auto twice = join({named("-x.mp4", s), named("concat:a.mp4", s), named("-x.mp4", s)}, "o.mp4");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(has(twice->words, "-i \"./-x.mp4\" -i \"./concat:a.mp4\" -filter_complex"));
    EXPECT_TRUE(has(twice->words, "[1:V:0]")) << "the second -x.mp4 clip reuses input 1";
    EXPECT_EQ(twice->words.find("-i \"./-x.mp4\""), twice->words.rfind("-i \"./-x.mp4\""));
}

TEST(Assemble, PictureInPicturePlacesTheInset) {
    Pip pip;
    pip.size_percent = 25;
    pip.position = Position::BottomRight;
    auto r = lower_with_transition(true, pip, {loaded(source(1920, 1080, 10s)), named("i.mp4", source(1280, 720, 4s))},
                                   "o.mp4", std::nullopt);
    ASSERT_TRUE(r);
    // The background sets the length. The inset ends after 4 seconds, and eof_action=pass then
    // lets the background go on alone.
    EXPECT_EQ(r->expected, 10s);
    // A quarter of 1920 is 480, and 1280x720 scaled to that width is 270 high.
    EXPECT_TRUE(has(r->words, "[1:V:0]scale=w=480:h=270,setsar=sar=1,pad=width=480:height=270:x=0:y=0"));
    // Distance from the right edge is 1920 - 480 - 1402 = 38 and from the bottom 1080 - 270 - 788
    // = 22. The top and left positions below use the same margins, and the centre is (1920 - 480)
    // / 2 = 720 by (1080 - 270) / 2 = 405.
    EXPECT_TRUE(has(r->words, "[base][inset]overlay=x=1402:y=788:eof_action=pass[v];[0:a:0]" + kAf + "[a]"));
    EXPECT_EQ(fit_inset({1280, 720}, {480, 1036}), (Size{480, 270}));
    // Here the height is the tighter limit: 720 * 300 / 1280 = 168.75, which becomes 170, the next
    // even number. The pixel format yuv420p needs even sizes.
    EXPECT_EQ(fit_inset({720, 1280}, {480, 300}), (Size{170, 300}));

    struct Case {
        Position position;
        const char* at;
    };
    for (const auto& c : {Case{Position::TopLeft, "x=38:y=22"}, Case{Position::TopRight, "x=1402:y=22"},
                          Case{Position::BottomLeft, "x=38:y=788"}, Case{Position::Center, "x=720:y=405"}}) {
        pip.position = c.position;
        auto placed = lower_with_transition(true, pip, {loaded(source(1920, 1080, 10s)), named("i.mp4", source(1280, 720, 4s))},
                                            "o.mp4", std::nullopt);
        EXPECT_TRUE(has(placed->words, std::string("overlay=") + c.at)) << c.at;
    }

    pip.audio = PipAudio::Mix;
    // The background is silent, so a silent source of its full 10 seconds takes its place as input
    // 2. Because amix uses duration=first, that source also sets the length of the mix, and
    // normalize=0 keeps the inset from being made quieter.
    auto mix = lower_with_transition(true, pip, {loaded(source(1920, 1080, 10s, false)), named("i.mp4", source(1280, 720, 4s))},
                                     "o.mp4", std::nullopt);
    ASSERT_TRUE(mix);
    EXPECT_TRUE(has(mix->words, "-f lavfi -i anullsrc=channel_layout=stereo:sample_rate=48000:duration=10.000"));
    EXPECT_TRUE(has(mix->words, "[2:a:0]" + kAf + "[main];[1:a:0]atrim=duration=10.000," + kAf +
                                    "[inset];[main][inset]amix=inputs=2:duration=first:normalize=0[a]"));
    pip.audio = PipAudio::Inset;
    // Asking for the inset's sound when it has none gives an output without audio; the
    // background's sound is not used instead.
    auto none = lower_with_transition(true, pip, {loaded(source(1920, 1080, 10s)), named("i.mp4", source(1280, 720, 4s, false))},
                                      "o.mp4", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(has(none->words, "[a]"));
}

TEST(Assemble, SourcesRatesAndFilters) {
    cw::ffmpeg::probe::Metadata m;
    m.duration = {3, 0};
    m.video_codec = "h264";
    m.fps = 30;
    m.resolution = "1080x1920";
    // A quarter turn swaps the sides, so a stored 1080x1920 is laid out as 1920x1080.
    m.rotation = 90;
    Source s = Source::of(m);
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.height, 1080u);
    m.rotation = 0;
    m.resolution = "+720x576";
    // Pixels that are not square are evened out in the width: 720 * 16 / 15 = 768, with the height
    // unchanged. The leading plus sign in the resolution is accepted.
    m.sample_aspect = 16.0f / 15.0f;
    s = Source::of(m);
    EXPECT_EQ(s.width, 768u);
    EXPECT_EQ(s.height, 576u);
    // A resolution that cannot be read in full gives 0 for both sides, even where one number is
    // readable, so a half-known size cannot reach the layout.
    for (const char* bad : {"720 576", "x576", "-720x576", "720x"}) {
        m.resolution = bad;
        s = Source::of(m);
        EXPECT_EQ(s.width, 0u) << bad;
        EXPECT_EQ(s.height, 0u) << bad;
    }

    // Rates close to an NTSC value become the exact fraction, as a rounded decimal would drift
    // over a long output. Others are held between 1 and 60, so 0.5 gives 1 and 144 gives 60. A
    // missing or negative rate falls back to 30, and decimals are cut to three places.
    const std::pair<std::optional<double>, const char*> rates[] = {
        {29.97, "30000/1001"}, {30.0, "30"}, {25.0, "25"}, {12.5, "12.5"}, {144.0, "60"}, {std::nullopt, "30"},
        {23.976, "24000/1001"}, {59.94, "60000/1001"}, {0.5, "1"}, {-3.0, "30"}, {14.3333, "14.333"},
    };
    for (const auto& [fps, text] : rates) EXPECT_EQ(frame_rate(fps), text) << text;

    // Half of 1280x720 fits the width at 640x360, and the remaining 120 lines are split into bars
    // of 60 above and below.
    EXPECT_EQ(video_filters({1280, 720}, {640, 480}, "25"),
              "scale=w=640:h=360,setsar=sar=1,pad=width=640:height=480:x=0:y=60:color=black,fps=fps=25,"
              "format=pix_fmts=yuv420p,setpts=PTS-STARTPTS");
    // With no known size there is no aspect ratio to keep, so the picture is stretched to the
    // whole frame and nothing is divided by zero.
    EXPECT_TRUE(video_filters({0, 0}, {640, 480}, "25").starts_with("scale=w=640:h=480,"));
    EXPECT_EQ(seconds_text(4250ms), "4.250");
}
