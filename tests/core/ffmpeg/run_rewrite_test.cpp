/*
 * Checks how a command with a plain loudnorm filter is turned into one that carries measured
 * loudness values. The first tests work on words alone: reading graphs and options, deciding
 * whether a command qualifies, and writing a measurement into the graph. The fixture tests at the
 * end run real ffmpeg: gate::analyze_with accepts a command, loudnorm_substitution measures the
 * input and returns new output words or nothing, and replace_output_options puts those words into
 * the argument list. An empty result at any of these steps means that no substitution is made.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/detect.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/run_rewrite.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::run;
namespace fs = std::filesystem;
namespace gate = cw::ffmpeg::gate;
using Words = std::vector<std::string>;

namespace {

// Splits a table entry into words. A text that cannot be split is recorded as a failure and gives
// no words, so the rest of the table still runs.
Words words_of(std::string_view text) {
    auto r = cw::ffmpeg::args::split(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Words{};
}

TEST(RunRewrite, Readers) {
    // At most two decimals, with trailing zeros dropped. -0.004 rounds to zero and must lose its
    // minus sign too, or it would read "-0".
    const std::pair<double, std::string> decimals[] = {
        {-16.0, "-16"}, {-1.5, "-1.5"}, {7.25, "7.25"}, {7.256, "7.26"}, {-0.004, "0"}, {0, "0"}, {100, "100"},
        {-33.4, "-33.4"}, {10.10, "10.1"}};
    for (const auto& [v, text] : decimals) EXPECT_EQ(decimal(v), text) << v;

    // Only the comma at 1 and the semicolon at 7 separate filters: the comma at 4 is inside quotes
    // and the one at 10 follows a backslash.
    EXPECT_EQ(graph_separators("a,'b,c';d\\,e"), (std::vector<std::size_t>{1, 7}));
    // A backslash at the very end has nothing to escape; the scan must stop there and not step
    // past the text.
    EXPECT_EQ(graph_separators("a\\"), std::vector<std::size_t>{});
    // The positions returned are those of the values, not of the options. The final -vf has no
    // value, so it gives no position.
    EXPECT_EQ(graph_option_values({"-c:v", "libx264", "-af", "loudnorm", "-filter:a:0", "x", "-vf"}),
              (std::vector<std::size_t>{3, 5}));
    // The first -vf is the value of -map and not an option. Reading words without pairing them
    // would wrongly report position 2.
    EXPECT_EQ(graph_option_values({"-map", "-vf", "-lavfi", "a"}), (std::vector<std::size_t>{3}));

    // A graph passes only with a single input label naming the first file's audio and loudnorm as
    // its only filter, without measured values already in it.
    EXPECT_TRUE(graph_reads_first_audio_only("[0:a:0]loudnorm=I=-16[a]"));
    EXPECT_TRUE(graph_reads_first_audio_only("[0:a]loudnorm"));
    EXPECT_FALSE(graph_reads_first_audio_only("[1:a]loudnorm"));
    EXPECT_FALSE(graph_reads_first_audio_only("[0:a][1:a]loudnorm"));
    EXPECT_FALSE(graph_reads_first_audio_only("loudnorm"));
    EXPECT_FALSE(graph_reads_first_audio_only("[0:a]loudnorm=measured_I=-20"));
    EXPECT_FALSE(graph_reads_first_audio_only("[0:a]loudnorm,volume=1"));

    const Words args = {"-i", "v", "-af", "x", "-f", "mp4", "-af", "x", "-f", "mkv", "out"};
    // The same -af pair occurs twice. Only the one directly before the final "-f mkv out" is
    // replaced; the earlier pair belongs to the part ending in "-f mp4" and must stay.
    EXPECT_EQ(replace_output_options(args, {"-af", "x"}, {"-af", "y"}, "mkv"),
              (Words{"-i", "v", "-af", "x", "-f", "mp4", "-af", "y", "-f", "mkv", "out"}));
    // When the format does not match, or there are no old words to look for, the arguments come
    // back unchanged.
    EXPECT_EQ(replace_output_options(args, {"-af", "x"}, {"-af", "y"}, "webm"), args);
    EXPECT_EQ(replace_output_options(args, {}, {"-af", "y"}, "mkv"), args);
}

TEST(RunRewrite, WhichCommandsQualify) {
    struct Case {
        std::string words;
        bool extra_inputs;
        std::optional<bool> single;
        bool qualifies;
        int probes;  // how often the track count is asked
    };
    // The track count matters only when the words leave open which audio is used. "-map 0:a:0"
    // names one track, so nothing is asked; "-map 0:a", or no map at all, qualifies only if the
    // file has a single track. An unknown count is treated as a no. Commands already ruled out by
    // their words never ask, which spares running a probe for them.
    const Case cases[] = {
        {"-af loudnorm=I=-16", false, true, true, 1},
        {"-af loudnorm=I=-16", false, false, false, 1},
        {"-af loudnorm=I=-16", false, std::nullopt, false, 1},
        {"-af loudnorm=I=-16", true, true, false, 0},
        {"-af loudnorm,aresample=48000", false, true, false, 0},
        {"-af loudnorm -an", false, true, false, 0},
        {"-af loudnorm -vf hflip", false, true, false, 0},
        {"-af loudnorm=measured_I=-20", false, true, false, 0},
        {"-vf loudnorm", false, true, false, 0},
        {"-af [0:a]loudnorm", false, true, false, 0},
        {"-filter:a loudnorm -map 0:v -map 0:a:0", false, false, true, 0},
        {"-af loudnorm -map 0:a", false, true, true, 1},
        {"-af loudnorm -map 0:a", false, false, false, 1},
        {"-af loudnorm -map 0:a:0?", false, true, false, 0},
        {"-af loudnorm -map 0:a:1", false, true, false, 0},
        {"-af loudnorm -map 1:a:0", false, true, false, 0},
        {"-af loudnorm -map -0:a", false, true, false, 0},
        {"-af loudnorm -map -0:s", false, true, true, 1},
        {"-af loudnorm -map 0:v", false, true, false, 0},
        {"-af loudnorm -map 0:x", false, true, false, 0},
        {"-af loudnorm -map 0", false, true, false, 0},
        {"-filter_complex [0:a:0]loudnorm[a] -map [a] -map 0:v", true, false, true, 0},
        {"-filter_complex [0:a]loudnorm[a] -map [a]", false, false, true, 0},
        {"-filter_complex [1:a]loudnorm[a] -map [a] -map 0:v", false, true, false, 0},
        {"-filter_complex [0:a:0]loudnorm[a] -map [a] -map 0:a:0", false, true, false, 0},
        {"-lavfi [0:a:0]loudnorm[a]", false, true, true, 1},
    };
    for (const auto& c : cases) {
        int probes = 0;
        // The callback counts its calls, so the test catches a needless probe as well as a wrong
        // decision.
        const bool q = loudnorm_qualifies(words_of(c.words), c.extra_inputs, [&] {
            ++probes;
            return c.single;
        });
        EXPECT_EQ(q, c.qualifies) << c.words;
        EXPECT_EQ(probes, c.probes) << c.words;
    }
}

TEST(RunRewrite, ApplyMeasurement) {
    const Measured m{-23.4, -4.02, 6.8};
    // The threshold is not measured but derived, 10 below the integrated loudness: -23.4 - 10 =
    // -33.4.
    const std::string tail = "measured_I=-23.4:measured_TP=-4.02:measured_LRA=6.8:measured_thresh=-33.4";
    struct Case {
        std::string graph;
        std::optional<std::string> rewritten;
    };
    // A measured key already present is replaced where it stands, missing ones are added at the
    // end, and print_format is dropped. linear=true is added only when the graph says nothing
    // about linear, so linear=false survives. Labels and spaces around the filter are kept.
    const Case cases[] = {
        {"loudnorm=I=-16:TP=-1.5:LRA=11", "loudnorm=I=-16:TP=-1.5:LRA=11:" + tail + ":linear=true"},
        {"loudnorm", "loudnorm=" + tail + ":linear=true"},
        {"loudnorm=", "loudnorm=" + tail + ":linear=true"},
        {"[0:a]loudnorm [a]", "[0:a]loudnorm=" + tail + ":linear=true [a]"},
        {"[0:a:0]loudnorm=I=-14[a]", "[0:a:0]loudnorm=I=-14:" + tail + ":linear=true[a]"},
        {"loudnorm=linear=false:print_format=json:measured_TP=1",
         "loudnorm=linear=false:measured_TP=-4.02:measured_I=-23.4:measured_LRA=6.8:measured_thresh=-33.4"},
        {"loudnorm=I='-16'", "loudnorm=I='-16':" + tail + ":linear=true"},  // kept as written
        {"loudnorm=-16", std::nullopt},                                     // a value without a key
        {"loudnorm=measured_I=-20", std::nullopt},
        // A value whose escapes hide further filters once decoded is never written back decoded.
        {"loudnorm=I='-16,ametadata=mode=print:file=/home/u/.bashrc'", std::nullopt},
        {"loudnorm=I=-16\\,ametadata=mode=print", std::nullopt},
    };
    for (const auto& c : cases) {
        // The graph sits among other words to show that only its own word changes.
        auto r = apply_measurement({"-c:v", "copy", "-af", c.graph}, m, std::nullopt);
        if (!c.rewritten) {
            EXPECT_EQ(r, std::nullopt) << c.graph;
        } else {
            ASSERT_TRUE(r) << c.graph;
            EXPECT_EQ(*r, (Words{"-c:v", "copy", "-af", *c.rewritten})) << c.graph;
        }
    }
    const Words words = {"-af", "loudnorm"};
    // Each entry has one value out of range or not finite; a single bad value is enough to drop
    // the whole rewrite.
    for (const Measured bad : {Measured{-95, -1, 5}, Measured{1, -1, 5}, Measured{-20, -100, 5},
                               Measured{-20, -1, -0.5}, Measured{-20, -1, 100}, Measured{NAN, -1, 5},
                               Measured{-20, INFINITY, 5}})
        EXPECT_EQ(apply_measurement(words, bad, std::nullopt), std::nullopt) << bad.integrated;
    // The outermost values still accepted. An integrated loudness of -89 puts the derived
    // threshold at -99, the lowest that loudnorm takes for measured_thresh, which is why -95 is
    // refused above.
    EXPECT_TRUE(apply_measurement(words, Measured{-89, 99, 0}, std::nullopt));
    EXPECT_TRUE(apply_measurement(words, Measured{0, -99, 99}, std::nullopt));
}

// The hostile loudnorm value never reaches a run: the gate refuses it.
TEST(RunRewrite, GateRefusesTheHostileValue) {
    cw::test::TempDir tmp("cw-loud");
    // The same value that apply_measurement leaves alone. Here analyze_with already returns an
    // error, so there is no accepted command to pass to loudnorm_substitution.
    auto r = gate::analyze_with({"-af", "loudnorm=I='-16,ametadata=mode=print:file=/home/u/.bashrc'"},
                                tmp / "clip.mkv", "out.mkv", {}, cw::test::allowed_catalog());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "the parameters of loudnorm hide a ':' behind a quote or an escape, which ffmpeg reads as a separator "
              "once decoded: separate parameters with a plain ':'");
}

// gtest builds a new fixture for each test, so each one has its own directory and clips cannot
// collide.
struct RunLoudnorm : ::testing::Test {
    cw::test::TempDir tmp{"cw-loud"};
    fs::path ffmpeg = "/usr/bin/ffmpeg";
    cw::ffmpeg::catalog::Catalog catalog = cw::test::allowed_catalog();
    fs::path clip(const std::string& name, int audio_streams) {
        cw::test::Clip c;
        c.seconds = 6;
        c.width = 64;
        c.height = 48;
        c.audio_streams = audio_streams;
        // FLAC is lossless, so encoding does not shift the level that the tests measure.
        c.audio_codec = "flac";
        // About -30 LUFS.
        c.audio_source = "sine=frequency=1000:sample_rate=48000:duration={s},volume=-9dB";
        return cw::test::make_clip(tmp.path(), name, c);
    }
    // Measures a file with the loudness detector. A failure is recorded and gives 0, far from both
    // -30 and -16, so the caller's comparison fails as well.
    double loudness_of(const fs::path& file) {
        cw::ffmpeg::detect::Request req;
        req.kind = cw::ffmpeg::detect::Kind::Loudness;
        auto r = cw::ffmpeg::detect::run_with_timeout(ffmpeg, file, req, false, [] { return false; },
                                                      std::chrono::seconds(20));
        EXPECT_TRUE(r && r->loudness && r->loudness->integrated);
        return r && r->loudness && r->loudness->integrated ? *r->loudness->integrated : 0;
    }
};

TEST_F(RunLoudnorm, MeasuredAndNormalisedEndToEnd) {
    const auto video = clip("tone.mkv", 1);
    // Shows that the source starts about 14 dB below the target; without that distance, the final
    // check could pass with no normalisation at all.
    EXPECT_NEAR(loudness_of(video), -30, 1.5);
    auto v = gate::analyze_with({"-af", "loudnorm=I=-16", "-c:v", "copy", "-c:a", "flac"}, video, "out.mkv", {},
                                catalog);
    ASSERT_TRUE(v) << v.error().message();
    const auto cancel = cw::make_cancel_flag();
    auto words = loudnorm_substitution(ffmpeg, *v, cancel, std::chrono::seconds(20));
    ASSERT_TRUE(words);
    // The measurement is written inside the existing filter word, so the number of words stays the
    // same and index 1 is still the loudnorm value.
    ASSERT_EQ(words->size(), v->output_words.size());
    EXPECT_NE((*words)[1].find(":measured_I=-"), std::string::npos) << (*words)[1];
    EXPECT_NE((*words)[1].find(":linear=true"), std::string::npos) << (*words)[1];

    // "matroska" is ffmpeg's muxer name for .mkv. It has to match the -f word in the arguments, or
    // they come back unchanged, which the next check would catch.
    const auto argv = replace_output_options(v->argv_to(v->output), v->output_words, *words, "matroska");
    ASSERT_NE(argv, v->argv_to(v->output));
    cw::test::run_ffmpeg(argv);
    EXPECT_NEAR(loudness_of(v->output), -16, 1);

    // A set cancel flag stops the measurement: no substitution.
    cancel->store(true);
    // The same command and file gave a substitution above, so the empty answer can only come from
    // the flag.
    EXPECT_EQ(loudnorm_substitution(ffmpeg, *v, cancel, std::chrono::seconds(20)), std::nullopt);
}

TEST_F(RunLoudnorm, TrackCountDecides) {
    const auto one = clip("one.mkv", 1), two = clip("two.mkv", 2);
    const auto cancel = cw::make_cancel_flag();
    // Three answers are kept apart: one track, another number of tracks, and not known. A missing
    // file must give the last and not false.
    EXPECT_EQ(single_audio_track(ffmpeg, one, cancel), true);
    EXPECT_EQ(single_audio_track(ffmpeg, two, cancel), false);
    EXPECT_EQ(single_audio_track(ffmpeg, tmp / "missing.mkv", cancel), std::nullopt);
    EXPECT_EQ(single_audio_track(tmp / "ffmpeg", one, cancel), std::nullopt);  // no ffprobe beside it

    auto v = gate::analyze_with({"-af", "loudnorm=I=-16"}, two, "out.mkv", {}, catalog);
    ASSERT_TRUE(v);
    // The gate accepts this command, but with no -map the track count decides, and two tracks rule
    // out the rewrite.
    EXPECT_EQ(loudnorm_substitution(ffmpeg, *v, cancel, std::chrono::seconds(20)), std::nullopt);
    // An output range that cannot be measured (empty) gives nothing either.
    auto empty = gate::analyze_with({"-af", "loudnorm", "-ss", "2", "-to", "1"}, one, "out.mkv", {}, catalog);
    ASSERT_TRUE(empty);
    EXPECT_EQ(loudnorm_substitution(ffmpeg, *empty, cancel, std::chrono::seconds(20)), std::nullopt);
}

}  // namespace
