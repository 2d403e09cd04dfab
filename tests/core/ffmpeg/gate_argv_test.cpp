/*
 * Checks the exact words the gate hands to ffmpeg for a command it accepts. A command text is
 * split into words, analyze_with() turns them into a Validated, and argv_to() builds the final
 * words around the path to write. The GateArgv tests compare words, times and option pairs without
 * starting ffmpeg, on a catalog from the test support code. The GateArgvRun tests load the catalog
 * from the installed ffmpeg, run the words on a generated clip and probe what was written.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/allow/formats.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/probe.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

// Whole word lists are compared, so this must equal the gate's own list to the letter, order
// included. The comma that ends the first literal keeps image2 and png_pipe apart when the two
// literals are joined.
const std::string kDemuxers =
    "mov,matroska,avi,mpegts,mpeg,flv,asf,mxf,rm,dv,nut,mp3,wav,flac,ogg,aac,ac3,eac3,srt,ass,webvtt,gif,image2,"
    "png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,gif_pipe";

Words words_of(std::string_view text) {
    auto r = cw::ffmpeg::args::split(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Words{};
}

// A refusal fails the test but does not stop it: the caller goes on with an empty Validated, so
// mismatches reported after this failure may only follow from it.
Validated accepted(const fs::path& video, std::string_view command, std::string_view output,
                   const cw::ffmpeg::catalog::Catalog& catalog) {
    auto r = analyze_with(words_of(command), video, output, {}, catalog);
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().message());
    return r ? *r : Validated{};
}

TEST(GateArgv, GoldenWords) {
    cw::test::TempDir tmp("cw-argv");
    const auto video = tmp / "clip.mp4";
    const auto cat = cw::test::allowed_catalog();
    // ffmpeg applies options to the next -i, so both whitelists have to stand before the video's
    // path to cover it.
    const Words video_words = {"-protocol_whitelist", "file", "-format_whitelist", kDemuxers, "-i", video.string()};
    const auto with_video = [&](Words rest) {
        Words w = video_words;
        w.insert(w.end(), rest.begin(), rest.end());
        return w;
    };

    // The name given for analysis picks the container (out.mkv gives matroska), while the path
    // written is the one passed to argv_to(). Neither clip.mp4 nor logo.png is created in this
    // test, so these commands are accepted without the files being there.
    EXPECT_EQ(accepted(video, "", "out.mkv", cat).argv_to(tmp / "o.mkv"),
              with_video({"-f", "matroska", (tmp / "o.mkv").string()}));
    // The generator gets its own whitelist of just lavfi, and -shortest stays behind the last
    // input, where ffmpeg reads it as an output option.
    EXPECT_EQ(accepted(video, "-f lavfi -i anullsrc=r=48000:cl=stereo -shortest", "out.mp4", cat).argv_to("/o.mp4"),
              with_video({"-f", "lavfi", "-protocol_whitelist", "file", "-format_whitelist", "lavfi", "-i",
                          "anullsrc=r=48000:cl=stereo", "-shortest", "-f", "mp4", "/o.mp4"}));
    // The bare name logo.png becomes a full path in the video's folder, and -pattern_type none
    // makes ffmpeg take that path literally instead of as a numbered pattern.
    EXPECT_EQ(accepted(video, "-i logo.png -filter_complex overlay=10:10", "out.mp4", cat).argv_to("/o.mp4"),
              with_video({"-f", "image2", "-pattern_type", "none", "-protocol_whitelist", "file", "-format_whitelist",
                          kDemuxers, "-i", (tmp / "logo.png").string(), "-filter_complex", "overlay=10:10", "-f", "mp4",
                          "/o.mp4"}));
    // clip.mp4 is the loaded video itself, so no second input appears: its -ss moves in front of
    // the one -i. The output name has no number pattern, and the '%' in its folder stays single.
    EXPECT_EQ(accepted(video, "-ss 1.5 -i clip.mp4 -t 2", "still.png", cat).argv_to("/a%b/o.png"),
              (Words{"-protocol_whitelist", "file", "-format_whitelist", kDemuxers, "-ss", "1.5", "-i",
                     video.string(), "-t", "2", "-f", "image2", "/a%b/o.png"}));
    // With a numbered name ffmpeg expands '%' in the whole path, so the folder's '%' is doubled
    // and %03d is left alone: /50%/ is passed as /50%%/ and comes out as /50%/ again. The
    // container moves to -segment_format because -f now names the segment muxer.
    EXPECT_EQ(accepted(video, "", "part_%03d.mp4", cat).argv_to("/50%/x y/part_%03d.mp4"),
              with_video({"-f", "segment", "-segment_format", "mp4", "/50%%/x y/part_%03d.mp4"}));
    EXPECT_EQ(accepted(video, "", "frame_%04d.jpg", cat).argv_to("/a%/frame_%04d.jpg"),
              with_video({"-f", "image2", "/a%%/frame_%04d.jpg"}));
}

TEST(GateArgv, ThrowawayOutputForCopiedStreams) {
    const auto cat = cw::test::allowed_catalog();
    cw::test::TempDir tmp("cw-argv");
    // The second output expected after the real one: it copies the streams left after the negative
    // maps to the null muxer, so nothing is stored.
    const Words throwaway_t10 = {"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t",
                                 "-t", "10", "-c", "copy", "-f", "null", "-"};
    struct Case {
        std::string video, command;
        bool throwaway;
    };
    // In these rows a .ts or .avi video gets the second output when the command copies streams and
    // leaves out the video's picture or its sound; the extension's case does not matter.
    // Re-encoding, keeping both kinds, an .mp4 video or a filter label as the map gives none. Each
    // row has -t 10 because the expected tail repeats that bound.
    const Case cases[] = {
        {"clip.ts", "-map 0:a -c:a copy -t 10", true},
        {"clip.TS", "-vn -c copy -t 10", true},
        {"clip.mp4", "-map 0:a -c:a copy -t 10", false},
        {"clip.ts", "-map 0:a -c:a aac -t 10", false},
        {"clip.ts", "-map 0 -c copy -t 10", false},
        {"clip.ts", "-c copy -t 10", false},
        {"clip.ts", "-map 0:s -c:v copy -t 10", true},    // neither kind, another stream, a copy
        {"clip.ts", "-map 0:v -map -0:a -vcodec copy -t 10", true},
        {"clip.avi", "-map 0 -map -0:v -acodec copy -t 10", true},
        {"clip.ts", "-map [a] -c copy -t 10", false},
    };
    for (const auto& c : cases) {
        const auto v = accepted(tmp / c.video, c.command, "out.mkv", cat);
        const auto w = v.argv_to("/o.mkv");
        const auto at = std::find(w.begin(), w.end(), "/o.mkv");
        // Must stop the test here, since at + 1 below would step past the end if the path were
        // missing.
        ASSERT_NE(at, w.end());
        const Words tail(at + 1, w.end());
        EXPECT_EQ(tail, c.throwaway ? throwaway_t10 : Words{}) << c.video << " " << c.command;
    }
}

TEST(GateArgv, OutputRange) {
    const auto cat = cw::test::allowed_catalog();
    cw::test::TempDir tmp("cw-argv");
    const auto video = tmp / "clip.mp4";
    using D = Duration;
    // An absent range means a time could not be read, while an empty Range means the command sets
    // no bounds. Seeks before and after -i add up: 10 + 1 starts at 11, and -t 2 ends at 13. -to
    // is an end, not a length, so -ss 2 -to 7.5 ends at 7.5, and an end before the start is raised
    // to it, as in 2 to 2.
    struct Case {
        std::string command;
        std::optional<Range> range;
    };
    const Case cases[] = {
        {"-ss 10 -i clip.mp4 -t 5", Range{D{10, 0}, D{15, 0}}},
        {"-ss 2 -to 1", Range{D{2, 0}, D{2, 0}}},
        {"-ss 2 -to 7.5", Range{D{2, 0}, D{7, 500'000'000}}},
        {"-to 7", Range{std::nullopt, D{7, 0}}},
        {"-ss 10 -i clip.mp4 -ss 1 -t 2", Range{D{11, 0}, D{13, 0}}},
        {"-t 1:30", Range{std::nullopt, D{90, 0}}},
        {"-t 1500ms", std::nullopt},  // the shape takes it, a timecode does not
        {"-c copy", Range{}},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted(video, c.command, "o.mkv", cat).output_range(), c.range) << c.command;
    // The last of a repeated option wins, and an option with no word after it counts as absent.
    EXPECT_EQ(Validated::output_time({"-t", "1", "-t", "2"}, "-t").time, (D{2, 0}));
    EXPECT_EQ(Validated::output_time({"-t"}, "-t").state, OutputTime::State::Absent);
    EXPECT_EQ(Validated::output_time({"-c", "copy"}, "-t").state, OutputTime::State::Absent);
    // A value may itself begin with '-', as -0:s does after -map, so pairing depends on whether
    // the option takes a value. A trailing -crf is kept, without one.
    EXPECT_EQ(option_pairs({"-map", "-0:s", "-an", "-crf"}),
              (std::vector<Token>{{"-map", "-0:s"}, {"-an", std::nullopt}, {"-crf", std::nullopt}}));
}

// The final words run by the real ffmpeg on generated media, checked with ffprobe.
struct GateArgvRun : ::testing::Test {
    cw::test::TempDir tmp{"cw-argv-run"};
    // The initializer uses tmp, so tmp must stay declared above it. The name holds '%', ',',
    // brackets and spaces, which ffmpeg patterns or filter texts could misread.
    fs::path dir = tmp / "50% of it, [x]";
    fs::path video;
    cw::ffmpeg::catalog::Catalog catalog = cw::ffmpeg::catalog::load("/usr/bin/ffmpeg", std::nullopt);
    void SetUp() override {
        fs::create_directory(dir);
        cw::test::Clip clip;
        clip.seconds = 3;
        clip.width = 160;
        clip.height = 120;
        clip.output_args = {"-g", "25"};  // a key frame every second, for the parts
        video = dir / "clip.mkv";
        fs::rename(cw::test::make_clip(tmp.path(), "clip.mkv", clip), video);
        fs::rename(cw::test::make_picture(tmp.path(), "logo.png", 32, 24), dir / "logo.png");
    }
    void run(const Validated& v, const fs::path& out) {
        cw::test::run_ffmpeg(v.argv_to(out));
    }
    // The result wraps an optional, so both layers are checked before **r unwraps them. The
    // callback returns false, so the probe is never cancelled; a failed probe gives empty
    // Metadata.
    cw::ffmpeg::probe::Metadata probe(const fs::path& p) {
        auto r = cw::ffmpeg::probe::probe_with_cancel("/usr/bin/ffprobe", p, [] { return false; });
        EXPECT_TRUE(r && r->has_value()) << p;
        return r && r->has_value() ? **r : cw::ffmpeg::probe::Metadata{};
    }
};

TEST_F(GateArgvRun, SeekGeneratorAndOverlay) {
    auto v = accepted(video,
                      "-ss 1 -i clip.mkv -i logo.png -f lavfi -i color=c=red:s=160x120:d=5 "
                      "-filter_complex '[0:v][1:v]overlay=x=4:y=4[v]' -map [v] -map 0:a -t 1.5 -c:v libx264 "
                      "-preset ultrafast -c:a aac",
                      "out.mp4", catalog);
    // Two, not three: clip.mkv names the loaded video, which stays input 0, so logo.png is input 1
    // and the colour generator input 2.
    ASSERT_EQ(v.inputs.size(), 2u);
    run(v, v.output);
    const auto m = probe(v.output);
    // The seek to 1 leaves about 2 of the clip's 3 seconds, so it is -t that sets the length.
    EXPECT_NEAR(m.duration.as_seconds(), 1.5, 0.1);
    EXPECT_EQ(m.video_codec, "h264");
    EXPECT_EQ(m.resolution, "160x120");
    EXPECT_EQ(m.audio.size(), 1u);
}

// pan takes its '|' from the command text to ffmpeg; a generator given an end ends.
TEST_F(GateArgvRun, PanChannelsAndAGeneratorWithAnEnd) {
    auto words = cw::ffmpeg::args::split("-af pan=stereo|c0=c0|c1=0.5*c0 -c:v copy");
    ASSERT_TRUE(words);
    auto pan = analyze_with(*words, video, "stereo.mkv", {}, catalog);
    ASSERT_TRUE(pan) << pan.error().message();
    run(*pan, pan->output);
    const auto m = probe(pan->output);
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].channels, 2u);

    // Only the generator is mapped, so its d=1 decides the length and not the 3 second clip. The
    // next command drops d and relies on -t 0.5 to end.
    auto black = accepted(video, "-f lavfi -i color=c=black:s=64x64:d=1 -map 1:v -c:v libx264 -preset ultrafast",
                          "black.mp4", catalog);
    run(black, black.output);
    EXPECT_NEAR(probe(black.output).duration.as_seconds(), 1.0, 0.1);
    auto ended = accepted(video, "-f lavfi -i color=c=black:s=64x64 -map 1:v -t 0.5 -c:v libx264 -preset ultrafast",
                          "ended.mp4", catalog);
    run(ended, ended.output);
    EXPECT_NEAR(probe(ended.output).duration.as_seconds(), 0.5, 0.1);
}

TEST_F(GateArgvRun, ImageSeriesAndPartsInAPercentFolder) {
    // Two frames a second for 2 seconds make four pictures, numbered from 0001. Looking for 0006
    // rather than 0005 leaves room for one extra frame at the end.
    auto series = accepted(video, "-vf fps=2 -t 2", "frame_%04d.png", catalog);
    run(series, series.output);
    EXPECT_TRUE(fs::exists(dir / "frame_0001.png"));
    EXPECT_TRUE(fs::exists(dir / "frame_0004.png"));
    EXPECT_FALSE(fs::exists(dir / "frame_0006.png"));

    // Copied streams can be split only at key frames, so the one second parts depend on the key
    // frame interval set in SetUp.
    auto parts = accepted(video, "-c copy -map 0 -segment_time 1 -reset_timestamps 1", "part_%03d.mkv", catalog);
    run(parts, parts.output);
    EXPECT_TRUE(fs::exists(dir / "part_000.mkv"));
    EXPECT_TRUE(fs::exists(dir / "part_001.mkv"));
    EXPECT_EQ(probe(dir / "part_000.mkv").audio.size(), 1u);
}

TEST_F(GateArgvRun, OnePictureAndAudioOnly) {
    auto still = accepted(video, "-ss 0.5 -frames:v 1", "still.webp", catalog);
    run(still, still.output);
    EXPECT_EQ(probe(still.output).resolution, "160x120");

    // The clip has a picture track, so the missing video codec below shows that -vn took effect,
    // and the full 3 seconds that the sound was not cut.
    auto audio = accepted(video, "-vn -c:a libopus -b:a 64k", "sound.ogg", catalog);
    run(audio, audio.output);
    const auto m = probe(audio.output);
    EXPECT_EQ(m.video_codec, std::nullopt);
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].codec, "opus");
    EXPECT_NEAR(m.duration.as_seconds(), 3.0, 0.1);
}

}  // namespace

namespace {

// FFmpeg 5.1 lists these options in "-h full" without an argument name, yet reads a value
// after each: a word after them is their value, not another output file.
TEST(GateArgvFfmpeg, OptionsThatTakeAValueThoughListedBare) {
    cw::test::TempDir tmp("cw-arity");
    // A value mistaken for an output would be a relative file name such as 0, so working inside
    // the empty tmp makes the entry check in the loop catch it.
    cw::test::CurrentDir here(tmp.path());
    const std::vector<Words> cases = {{"-vsync", "0"},   {"-async", "1"},  {"-apad", "pad_dur=0"},
                                      {"-disposition", "0"}, {"-frame_drop_threshold", "0"},
                                      {"-autoscale", "1"}, {"-top", "-1"}};
    for (const auto& c : cases) {
        // One video and one audio generator give options for either kind a stream to act on, and
        // the null output writes no file.
        Words w = {"-f", "lavfi", "-i", "color=d=0.1", "-f", "lavfi", "-i", "anullsrc=d=0.1", "-t", "0.1"};
        w.insert(w.end(), c.begin(), c.end());
        w.insert(w.end(), {"-f", "null", "-"});
        EXPECT_NO_THROW(cw::test::run_ffmpeg(w)) << c[0];
        EXPECT_TRUE(cw::test::entry_names(tmp.path()).empty()) << c[0];
    }
    // With the arity FFmpeg really uses, the gate takes them.
    const auto cat = cw::test::allowed_catalog();
    auto r = analyze_with({"-vsync", "0", "-disposition:a:0", "default"}, tmp / "clip.mp4", "o.mkv", {}, cat);
    EXPECT_TRUE(r) << r.error().message();
}

}  // namespace
