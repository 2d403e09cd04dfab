/*
 * Runs whole ffmpeg commands, given as text or as words, through the gate and compares the
 * resulting refusal message or the accepted pieces with what is expected. Most tests go through a
 * fixture that splits the command, then passes the words, a video path, an output name, optional
 * seek times and a catalogue of what ffmpeg carries to analyze_with. The verdict helper turns that
 * result into one string, so tables can compare complete messages. Tests that change the catalogue
 * touch the fixture's own copy, which gtest builds anew for each test. ffmpeg itself is not
 * started here.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "support/gate_catalog.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using cw::ffmpeg::catalog::Catalog;
using cw::ffmpeg::catalog::Entry;
using Words = std::vector<std::string>;

namespace {

// A command that cannot be split is reported as a test failure with its text, and no words are
// returned. The test then goes on without reading the value of a failed result.
Words words_of(std::string_view text) {
    auto r = cw::ffmpeg::args::split(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Words{};
}

// Removes the entries with exactly this name, as if the installed ffmpeg had been built without
// them.
void drop(std::vector<Entry>& list, std::string_view name) {
    std::erase_if(list, [&](const Entry& e) { return e.name == name; });
}

// The members are initialised in the order they are declared: tmp has to stay above video, whose
// path is built from it.
struct GateAnalyze : ::testing::Test {
    cw::test::TempDir tmp{"cw-analyze"};
    fs::path video = tmp / "clip.mp4";
    Catalog catalog = cw::test::allowed_catalog();
    void SetUp() override {
        cw::test::write_bytes(video, "v");
        // The subtitles filter of a later test reads this file. Other inputs, such as music.mp3
        // and logo.png, are never created, yet commands that name them are accepted: a missing
        // extra input is not a reason for refusal here.
        cw::test::write_bytes(tmp / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nx\n");
    }
    cw::Result<Validated, Refusal> analyze(std::string_view command, std::string_view output = "out.mp4",
                                           std::vector<Duration> seeks = {}) {
        // The result is the gate's own, so callers can look at the accepted pieces. Tests that
        // must control the exact words call analyze_with themselves and skip the splitting.
        return analyze_with(words_of(command), video, output, seeks, catalog);
    }
    // Gives "valid" for an accepted command and otherwise the full refusal message. A changed word
    // in a message therefore fails the test, even when the command is still refused.
    std::string verdict(std::string_view command, std::string_view output = "out.mp4",
                        std::vector<Duration> seeks = {}) {
        auto r = analyze(command, output, std::move(seeks));
        return r ? std::string("valid") : r.error().message();
    }
};

// The tail shared by several refusals. It is compared character by character, so it has to follow
// the wording of the gate exactly.
const std::string kVideoOption =
    "the loaded video takes one input option, -ss <time>, right before its -i (a fast seek); write every other "
    "option after the last -i";
// The order of the extensions is part of the expected message, here and in the input list below.
const std::string kOutputExtensions =
    "the output's extension picks its format, one of: mp4, mov, mkv, webm, avi, ts, mxf, mp3, m4a, aac, wav, flac, "
    "ogg, opus, ac3, mka, srt, ass, vtt, png, jpg, bmp, webp, gif";
// This list is not the output list with additions: flv, wmv and jpeg are accepted as inputs alone,
// while mxf appears among the outputs and is missing here.
const std::string kInputExtensions =
    "an extra input is a file of one of these extensions: mp4, m4v, mov, mkv, webm, avi, ts, mpg, mpeg, flv, wmv, "
    "mp3, m4a, aac, wav, flac, ogg, opus, ac3, eac3, mka, wma, srt, ass, ssa, vtt, png, jpg, jpeg, bmp, webp, gif";
// Expected for both "a%d.png", which ffmpeg could read as a numbered series, and "-", which is its
// name for standard input.
const std::string kInputFileHint =
    "expected one file of the video's folder: no '%' pattern, no '|', not starting with '-'";

// A command gets one refusal, so a row with several problems also fixes which one is reported. In
// "-c:v libx264 -i clip.mp4" the encoder is allowed, and the message is about the place of the
// option before the video's -i.
TEST_F(GateAnalyze, Verdicts) {
    struct Case {
        std::string command, output, verdict;
        // Start times that the program itself applies to the loaded video. The one row that fills
        // this in has 3 seconds here and its own -ss 10 before the video's -i: two seeks of the
        // same input, so the command's is refused.
        std::vector<Duration> seeks = {};
    };
    // The least obvious rows: with "-ss 10 -i clip.mp4 -to 20" ffmpeg would count 20 seconds from
    // the seek point and stop near second 30 of the video, so -to is refused there.
    // "./CLIP.mp4/../clip.mp4" still names the loaded video once its dots are resolved. A counter
    // needs both the right form and a fitting extension: "frame_%d.png" fails on the form,
    // "sub_%02d.srt" on the extension. An empty name in "lavfi generator ''" means that the text
    // was not one plain generator, so there is no name to report.
    const Case cases[] = {
        // The walk over the words.
        {"-c copy -y", "out.mp4", "overwriting is not allowed: -y is refused, ffmpeg runs with -n"},
        {"-y:0", "out.mp4", "overwriting is not allowed: -y is refused, ffmpeg runs with -n"},
        {"-i clip.mp4 -c copy out.mp4", "out.mp4",
         "an argument that is neither an option nor the value of one is another output file for ffmpeg: the program "
         "adds the output file itself, so give each option its value and nothing more"},
        {"-c copy -", "out.mp4",
         "an argument that is neither an option nor the value of one is another output file for ffmpeg: the program "
         "adds the output file itself, so give each option its value and nothing more"},
        {"-crf", "out.mp4", "the value given to -crf is refused: the option needs a value"},
        {"-crf 23x", "out.mp4", "the value given to -crf is refused: expected a number such as 23 or 0.5"},
        {"-c:v libx246", "out.mp4", "encoder 'libx246' is not allowed: did you mean 'libx264'?"},
        {"-pass 1", "out.mp4", "option '-pass' is not allowed: two-pass encoding is not supported: encode in one pass "
                               "with -crf"},
        {"-foo 1", "out.mp4", "option '-foo' is not allowed"},
        {"-crff 23", "out.mp4", "option '-crff' is not allowed: did you mean '-crf'?"},
        {"-vcodec:v libx264", "out.mp4",
         "option '-vcodec:v' is not allowed: this option takes no stream specifier of that form"},
        {"-i:0 x.mp4", "out.mp4", "option '-i:0' is not allowed: this option takes no stream specifier of that form"},
        {"-hide_banner -loglevel a/b", "out.mp4",
         "the value given to -loglevel is refused: expected one word of letters, digits, '_', '.', '+' or '-'"},
        {"-bsf:v h264_mp4toannexb,foo", "out.mp4",
         "bitstream filter 'foo' is not allowed"},
        {"-metadata 'title=a;b'", "out.mp4",
         "the value given to -metadata is refused: expected key=value, the key one word, the value without ';'"},
        {"-vf movie=x.mp4", "out.mp4", "filter 'movie' is not allowed: open the file with -i instead"},
        {"-af 'volume=2:precision=a b'", "out.mp4",
         "filter parameter 'volume.precision' is not allowed: expected a number or one named constant, one word"},
        // The loaded video's -i.
        {"-c:v libx264 -i clip.mp4", "out.mp4", "option '-c:v' is not allowed: " + kVideoOption},
        {"-ss 1 -ss 2 -i clip.mp4", "out.mp4", "option '-ss' is not allowed: " + kVideoOption},
        {"-ss 1 -t 2 -i clip.mp4", "out.mp4", "option '-t' is not allowed: " + kVideoOption},
        {"-ss abc -i clip.mp4", "out.mp4",
         "the value given to -ss is refused: expected a time such as 90, 1.5 or 00:01:30"},
        {"-ss -5 -i clip.mp4", "out.mp4",
         "the value given to -ss is refused: expected a time from the video's start such as 90, 1.5 or 00:01:30, "
         "without a sign nor a unit"},
        {"-ss 10s -i clip.mp4", "out.mp4",
         "the value given to -ss is refused: expected a time from the video's start such as 90, 1.5 or 00:01:30, "
         "without a sign nor a unit"},
        {"-ss 10 -i clip.mp4 -to 20", "out.mp4",
         "option '-to' is not allowed: with -ss before the loaded video's -i, -to would count from that seek point, "
         "not from the video's start: give the length with -t"},
        {"-ss 10 -i clip.mp4 -t 5", "out.mp4",
         "option '-ss' is not allowed: the program seeks the loaded video itself for this command: write the start as "
         "an output -ss, after the last -i, and leave the video's -i out",
         {Duration{3, 0}}},
        // Extra inputs.
        {"-crf 23 -i music.mp3", "out.mp4",
         "option '-crf' is not allowed: an output option: write it after the last -i"},
        {"-i music.mp3 -stream_loop -1", "out.mp4",
         "option '-stream_loop' is not allowed: an option of an extra input: write it right before that input's -i; "
         "the loaded video takes -ss alone"},
        {"-stream_loop -1 -i music.mp3", "out.mp4",
         "the input loops without end (-stream_loop) and nothing bounds the output: add -t, -to, -shortest or -frames "
         "to bound the output, or give a finite -stream_loop"},
        {"-loop 1 -i logo.png -filter_complex overlay", "out.mp4",
         "the input loops without end (-loop) and nothing bounds the output: add -t, -to, -shortest or -frames to "
         "bound the output, or give a finite -stream_loop"},
        {"-stream_loop -1 -i music.mp3 -shortest", "out.mp4", "valid"},
        {"-stream_loop -1 -t 30 -i music.mp3", "out.mp4", "valid"},
        {"-stream_loop 2 -i music.mp3", "out.mp4", "valid"},
        {"-f lavfi -i testsrc", "out.mp4", "lavfi generator 'testsrc' is not allowed"},
        {"-f lavfi -i color=black", "out.mp4",
         "lavfi generator 'color' is not allowed: name every parameter with one of its keys (color, c, size, s, rate, "
         "r, duration, d, sar), a number being one word"},
        {"-f lavfi -i anullsrc=r=a/b", "out.mp4",
         "lavfi generator 'anullsrc' is not allowed: name every parameter with one of its keys (channel_layout, cl, "
         "sample_rate, r, nb_samples, n, duration, d), a number being one word"},
        {"-f lavfi -i color=c=red[out]", "out.mp4",
         "lavfi generator '' is not allowed: a lavfi input is one generator, anullsrc or color, with key=value "
         "parameters and no label"},
        {"-f lavfi -i color=c=red,hflip", "out.mp4",
         "lavfi generator '' is not allowed: a lavfi input is one generator, anullsrc or color, with key=value "
         "parameters and no label"},
        {"-f lavfi -i \"c'olor'=c=red\"", "out.mp4",
         "the filter name (unreadable name) carries a quote, an escape or a label, which ffmpeg decodes before running "
         "it: write the name plainly"},
        {"-f lavfi -i 'anullsrc=r=4\\:8'", "out.mp4",
         "the parameters of anullsrc hide a ':' behind a quote or an escape, which ffmpeg reads as a separator once "
         "decoded: separate parameters with a plain ':'"},
        {"-f lavfi -i 'movie=a.mp4'", "out.mp4", "lavfi generator 'movie' is not allowed: open the file with -i instead"},
        {"-f mp4 -i other.mkv", "out.mp4",
         "input format 'mp4' is not allowed: only -f lavfi is accepted before an extra -i, for the anullsrc or color "
         "generator; a file is opened by its own content"},
        {"-i ftp:x.mp4", "out.mp4", "network and stream protocols are not allowed: ftp: (-i 'ftp:x.mp4')"},
        {"-i concat:a.mp4", "out.mp4", "network and stream protocols are not allowed: concat: (-i 'concat:a.mp4')"},
        {"-i file:../x.mp4", "out.mp4",
         "the file named by -i must stay in the video's folder, or in a folder you chose to save it in"},
        {"-i /etc/passwd.mp4", "out.mp4",
         "the file named by -i must stay in the video's folder, or in a folder you chose to save it in"},
        {"-i other.exe", "out.mp4", "input extension 'exe' is not allowed: " + kInputExtensions},
        {"-i list.txt", "out.mp4",
         "input extension 'txt' is not allowed: text lists are not supported as an output or an input"},
        {"-i a%d.png", "out.mp4", "the value given to -i is refused: " + kInputFileHint},
        {"-i -", "out.mp4", "the value given to -i is refused: " + kInputFileHint},
        {"-i out.mp4", "out.mp4", "the output is the same file as the one named by -i, which is never written over"},
        // The output name.
        {"", "out.xyz", "output extension 'xyz' is not allowed: " + kOutputExtensions},
        {"", "", "output extension '' is not allowed: " + kOutputExtensions},
        {"", "list.txt", "output extension 'txt' is not allowed: text lists are not supported as an output or an input"},
        {"", "play.m3u8",
         "output extension 'm3u8' is not allowed: HLS is not supported: write one .mp4, or parts named part_%03d.mp4"},
        {"", "sub_%02d.srt",
         "output extension 'srt' is not allowed: a counter is %0Nd (N from 1 to 9), with .png or .jpg for an image "
         "series or a container for parts"},
        {"", "frame_%d.png",
         "output extension 'png' is not allowed: a counter is %0Nd (N from 1 to 9), with .png or .jpg for an image "
         "series or a container for parts"},
        {"", "a%b/x.mp4",
         "the value given to output is refused: a '%' belongs in the file name only, as one %0Nd counter: name the "
         "folder without it"},
        {"", "clip.mp4", "the output is the loaded video, which is never written over"},
        {"", "./CLIP.mp4/../clip.mp4", "the output is the loaded video, which is never written over"},
        {"", "../x.mp4", "the file named by output must stay in the video's folder, or in a folder you chose to save it "
                         "in"},
        {"", "http://host/x.mp4", "network and stream protocols are not allowed: http: (output 'http://host/x.mp4')"},
        {"-f mp4", "out.mkv",
         "muxer 'mp4' is not allowed: the program picks the muxer from the output's extension (matroska): leave -f "
         "out"},
        {"-f matroska", "out.mkv", "valid"},
        {"-hide_banner -loglevel error -nostdin", "out.mkv", "valid"},
        {"", "part_%03d.mp4", "valid"},
        {"", "frame_%04d.png", "valid"},
        {"", "file:out.mp4", "valid"},
        {"", "-out.mp4", "valid"},
    };
    // Both the command and the output are printed on failure, since many rows have an empty
    // command and differ in the output alone.
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.command, c.output, c.seeks), c.verdict) << c.command << " => " << c.output;
}

// Being on the gate's own list is not enough: the installed ffmpeg must carry the item too.
// Removals add up from step to step, so the order matters. Once webm is dropped, for example, the
// hint for the missing segment muxer no longer offers .webm.
TEST_F(GateAnalyze, TheCatalogueIsTheSecondAuthority) {
    // The hint names the video encoders that are left, and no audio encoder, because the option
    // was -c:v.
    drop(catalog.encoders, "libx265");
    EXPECT_EQ(verdict("-c:v libx265"),
              "encoder 'libx265' is allowed but the installed ffmpeg does not carry it: use one of libx264, libvpx-vp9, "
              "libsvtav1, libaom-av1, mpeg4, mjpeg");
    // The first filter of the list is still there, so this shows that the check goes on past the
    // first name.
    drop(catalog.bsfs, "hevc_mp4toannexb");
    EXPECT_EQ(verdict("-bsf:v h264_mp4toannexb,hevc_mp4toannexb"),
              "bitstream filter 'hevc_mp4toannexb' is allowed but the installed ffmpeg does not carry it: use one of "
              "h264_mp4toannexb, aac_adtstoasc");
    drop(catalog.muxers, "webm");
    EXPECT_EQ(verdict("", "out.webm"),
              "muxer 'webm' is allowed but the installed ffmpeg does not carry it: use one of .mp4, .mov, .mkv, .avi, "
              ".ts, .mxf");
    // The mp4 muxer is still present, but a numbered container name is written through the segment
    // muxer, so that one is needed as well.
    drop(catalog.muxers, "segment");
    EXPECT_EQ(verdict("", "part_%03d.mp4"),
              "muxer 'segment' is allowed but the installed ffmpeg does not carry it: use one of .mp4, .mov, .mkv, "
              ".avi, .ts, .mxf");
    // Generators are looked up among the filters of the catalogue. The -t 1 bounds the output,
    // which keeps the refusal for endless generators from hiding this one.
    drop(catalog.filters, "color");
    EXPECT_EQ(verdict("-f lavfi -i color=c=red -t 1"),
              "lavfi generator 'color' is allowed but the installed ffmpeg does not carry it: use one of anullsrc");
    // Unlike encoders and muxers, a missing filter gets no list of replacements.
    drop(catalog.filters, "hflip");
    EXPECT_EQ(verdict("-vf hflip"), "filter 'hflip' is allowed but the installed ffmpeg does not carry it");
    // If ffmpeg took no value for -crf, it would read the 23 as the name of another output file. A
    // disagreement about values is therefore refused rather than passed on.
    for (auto& o : catalog.options)
        if (o.name == "-crf") o.takes_value = false;
    EXPECT_EQ(verdict("-crf 23"), "the installed ffmpeg does not read -crf the way this program does (whether it "
                                  "takes a value), so it is refused");
    // An option missing from the catalogue is refused with the same message as one whose use of a
    // value differs.
    catalog.options.clear();
    EXPECT_EQ(verdict("-an"), "the installed ffmpeg does not read -an the way this program does (whether it takes a "
                              "value), so it is refused");
    EXPECT_EQ(verdict(""), "valid");  // nothing asked of the options
    // With no muxer left there is nothing to suggest, so the message ends without its "use one of"
    // part.
    catalog.muxers.clear();
    EXPECT_EQ(verdict(""), "muxer 'mp4' is allowed but the installed ffmpeg does not carry it");
}

// A generator without a duration never ends: something must end the output. -shortest does
// only while a stream of an input that ends goes to the output.
TEST_F(GateAnalyze, GeneratorsAndLoopsNeedAnEnd) {
    // Names the color generator. The row where anullsrc is the one reported spells out its own
    // message.
    const std::string endless =
        "the color generator has no end of its own and nothing ends the output, so ffmpeg would run for ever: give "
        "it a duration such as d=5, or end the output with -t, -to or -frames, or with -shortest while a stream of "
        "the video or of a file input goes to the output";
    // A looped file has its own message, as the remedy differs: it can be given a finite loop
    // count, a generator a duration.
    const std::string loops =
        "the input loops without end (-stream_loop) and nothing bounds the output: add -t, -to, -shortest or -frames "
        "to bound the output, or give a finite -stream_loop";
    struct Case {
        std::string command, verdict;
    };
    // Input 0 is the loaded video even when the command leaves out its -i, so the first extra
    // input is 1. That is why "-map 1:v -shortest" is refused: the endless color stream is the
    // sole one in the output, and adding "-map 0:v" makes it valid. The overlay row is refused
    // although the video feeds the filter, because what is mapped is the filter's result and not a
    // stream of the video. A generator with d=2 counts as an input that ends, so it can stop an
    // endless anullsrc through -shortest.
    const Case cases[] = {
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v", endless},
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v -shortest", endless},
        {"-f lavfi -i color=c=black:d=-1 -map 1:v", endless},         // a negative duration is none
        {"-f lavfi -i color=c=black:d=5:d=-1 -map 1:v", endless},     // the last one counts
        {"-f lavfi -i color=c=black -filter_complex [0:v][1:v]overlay[v] -map [v] -shortest", endless},
        {"-f lavfi -i anullsrc -f lavfi -i color -map 1:a -map 2:v -shortest",
         "the anullsrc generator has no end of its own and nothing ends the output, so ffmpeg would run for ever: "
         "give it a duration such as d=5, or end the output with -t, -to or -frames, or with -shortest while a stream "
         "of the video or of a file input goes to the output"},
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v -t 2", "valid"},
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v -to 2", "valid"},
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v -frames:v 10", "valid"},
        {"-f lavfi -i color=c=black:s=64x64 -map 1:v -vframes 10", "valid"},
        {"-f lavfi -i color=c=black:s=64x64:d=2 -map 1:v", "valid"},
        {"-f lavfi -i color=c=black:duration=00\\\\\\:00\\\\\\:02 -map 1:v", "valid"},
        {"-t 2 -f lavfi -i color=c=black -map 1:v", "valid"},
        {"-f lavfi -i color=c=black -map 0:v -map 1:v -shortest", "valid"},
        {"-f lavfi -i anullsrc -map 0:v? -map 1:a -shortest", "valid"},
        {"-f lavfi -i anullsrc -shortest", "valid"},  // ffmpeg's own choice takes the video's streams
        {"-f lavfi -i anullsrc -f lavfi -i color=d=2 -map 2:v -map 1:a -shortest", "valid"},
        {"-stream_loop -1 -i music.mp3 -map 1:a -shortest", loops},
        {"-stream_loop -1 -i music.mp3 -map 0:v -map 1:a -shortest", "valid"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.command), c.verdict) << c.command;
}

// A label that ends where ffmpeg ends it, and '|' only in pan's channel definitions.
TEST_F(GateAnalyze, HiddenFiltersAndPipes) {
    // A reader that stops at the first ']' would see the label "[a\]" followed by a
    // harmless-looking null filter with parameters. ffmpeg takes the escaped bracket as part of
    // the label, which then ends at the second ']', and runs drawtext on the named file. The two
    // readings differ, so the label is refused.
    EXPECT_EQ(verdict("-i clip.mp4 -vf [a\\]null=]drawtext=textfile=/elsewhere/secret.txt"),
              "the filtergraph is refused: a label holds a backslash or a quote, which ffmpeg decodes, so the label "
              "would not end at its first ']': write each label plainly, such as [v0]");
    // pan separates its channel definitions with '|', both in a simple filter and, in the next
    // check, inside a labelled graph.
    EXPECT_EQ(verdict("-af pan=stereo|c0=c1|c1=c0"), "valid");
    EXPECT_EQ(verdict("-filter_complex \"[0:a]pan=mono|c0=0.5*c0+0.5*c1[m]\" -map 0:v -map [m]"), "valid");
    const std::string pipe = "a '|' is accepted only in the parameters of pan, between its channel definitions";
    // The option decides, not the look of the value: this text resembles a pan filter, but it is
    // metadata.
    EXPECT_EQ(verdict("-metadata pan=mono|c0=c0"), "the value given to -metadata is refused: " + pipe);
    // The words are passed in directly, so the refusal is the gate's own and does not depend on
    // how a command line is split.
    auto r = analyze_with({"-metadata", "title=a|b"}, video, "out.mp4", {}, catalog);
    EXPECT_EQ(r.error().message(), "the value given to -metadata is refused: " + pipe);
    // aformat also separates its sample formats with '|', but the exception is for pan alone.
    r = analyze_with({"-af", "aformat=sample_fmts=s16|fltp"}, video, "out.mp4", {}, catalog);
    EXPECT_EQ(r.error().message(), "the filtergraph is refused: " + pipe);
}

TEST_F(GateAnalyze, AcceptedCommandsKeepTheirPieces) {
    // The -ss before the video's -i goes to video_words and, parsed, to seek. What follows that -i
    // becomes output_words in the order written, with -hide_banner left out and the -i itself
    // recorded as names_video.
    auto plain = analyze("-ss 10 -i clip.mp4 -t 5 -c:v libx264 -crf 23 -vf scale=1280:-2 -hide_banner");
    // Has to stop the test on a refusal, since the lines below read the accepted value.
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->video_words, (Words{"-ss", "10"}));
    EXPECT_EQ(plain->seek, (Duration{10, 0}));
    EXPECT_TRUE(plain->names_video);
    EXPECT_EQ(plain->output_words, (Words{"-t", "5", "-c:v", "libx264", "-crf", "23", "-vf", "scale=1280:-2"}));
    EXPECT_EQ(plain->output, tmp / "out.mp4");
    EXPECT_EQ(plain->format.muxer, "mp4");
    EXPECT_EQ(plain->kind, OutputKind::OneFile);

    // Three -i, but two extra inputs: the first one names the loaded video through the file:
    // prefix. The others keep the options written before them, so "-loop 1 -t 3" belongs to
    // logo.png and not to the output.
    auto extra = analyze("-i file:clip.mp4 -loop 1 -t 3 -i logo.png -f lavfi -i anullsrc=r=48000:cl=stereo "
                         "-vf subtitles=subs.srt -shortest");
    ASSERT_TRUE(extra) << extra.error().message();
    ASSERT_EQ(extra->inputs.size(), 2u);
    EXPECT_EQ(extra->inputs[0], (ExtraInput{{"-loop", "1", "-t", "3"}, FileSource{tmp / "logo.png", true}, "-loop", true}));
    // A generator keeps its text as written instead of being turned into a path.
    EXPECT_EQ(extra->inputs[1], (ExtraInput{{"-f", "lavfi"}, GeneratorSource{"anullsrc=r=48000:cl=stereo"}, {}, false}));
    // The bare value of subtitles gets its key, filename, and the video's folder in front, so the
    // filter no longer holds a relative name.
    EXPECT_EQ(extra->output_words, (Words{"-vf", "subtitles=filename=" + (tmp / "subs.srt").string(), "-shortest"}));
    EXPECT_TRUE(extra->names_video);
    // The generator is left out, as there is no file behind it.
    EXPECT_EQ(extra->extra_input_files(), (std::vector<fs::path>{tmp / "logo.png"}));

    // A second -i of the loaded video is an extra input like any other, left out of the queue's files.
    auto twice = analyze("-i clip.mp4 -i ./clip.mp4 -filter_complex hstack", "side.mkv");
    ASSERT_FALSE(twice);  // hstack is not allowed
    // The first -i stands for the loaded video as usual and just the second is counted, which
    // makes it input 1 for -map.
    auto again = analyze("-i clip.mp4 -i ./clip.mp4 -map 1:v", "again.mkv");
    ASSERT_TRUE(again) << again.error().message();
    ASSERT_EQ(again->inputs.size(), 1u);
    // "./clip.mp4" has been reduced to the same path as the loaded video, and this is how the next
    // check can leave it out.
    EXPECT_EQ(std::get<FileSource>(again->inputs[0].source).path, video);
    EXPECT_TRUE(again->extra_input_files().empty());

    // The seek holds seconds and nanoseconds: 3725 is 3600 + 120 + 5, or 01:02:05, and 250'000'000
    // nanoseconds add .250.
    auto seeks = analyze("-t 5", "out.mp4", {Duration{3725, 250'000'000}});
    ASSERT_TRUE(seeks);
    EXPECT_EQ(seeks->video_words, (Words{"-ss", "01:02:05.250"}));
    EXPECT_FALSE(seeks->names_video);
    // seek reports an -ss written in the command, not one handed in by the program, although both
    // end up in video_words.
    EXPECT_EQ(seeks->seek, std::nullopt);

    // A counter with a picture extension makes a series. The folder "shots" does not exist, and
    // the command is still accepted.
    auto series = analyze("-vf fps=1", "shots/frame_%04d.png");
    ASSERT_TRUE(series);
    EXPECT_EQ(series->kind, OutputKind::PictureSeries);
    // The same kind of counter on a container name means parts. format.muxer keeps the container's
    // muxer, matroska, and the splitting shows in kind alone.
    auto parts = analyze("-c copy -segment_time 60 -reset_timestamps 1", "part_%03d.mkv");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->kind, OutputKind::Parts);
    EXPECT_EQ(parts->format.muxer, "matroska");
}

TEST_F(GateAnalyze, NamesLoadedVideo) {
    // The link has another name, so comparing the text of the paths would not be enough: it has to
    // be followed to the video.
    fs::create_symlink(video, tmp / "alias.mp4");
    for (auto yes : {"clip.mp4", "./clip.mp4", "file:clip.mp4", "alias.mp4"}) EXPECT_TRUE(names_loaded_video(video, yes)) << yes;
    // "../clip.mp4" has the right file name in the wrong folder, and "http:clip.mp4" the right
    // name behind a protocol other than file:.
    for (auto no : {"other.mp4", "http:clip.mp4", "../clip.mp4", ""}) EXPECT_FALSE(names_loaded_video(video, no)) << no;
}

// The fixture keeps its video directly in the temporary folder, while this test needs one whose
// parent folder has a '%' in its name, so it builds its own setup.
TEST(GateAnalyzeFolders, PercentInTheVideosFolder) {
    cw::test::TempDir tmp("cw-analyze");
    const fs::path dir = tmp / "50%";
    fs::create_directory(dir);
    const auto catalog = cw::test::allowed_catalog();
    const auto verdict = [&](std::string_view out) {
        // The clip is never written to disk here, and some outputs are still found valid: the
        // check works on its path.
        auto r = analyze_with({}, dir / "clip.mp4", out, {}, catalog);
        return r ? std::string("valid") : r.error().message();
    };
    // The output name itself is plain. The '%' comes from the folder, which becomes part of the
    // path that the image2 muxer reads.
    EXPECT_EQ(verdict("still.bmp"),
              "output extension 'bmp' is not allowed: the video's folder name holds a '%', which the image2 muxer reads "
              "as a counter: write one picture as .webp, or a series named frame_%04d.png");
    EXPECT_EQ(verdict("still.png"),
              "output extension 'png' is not allowed: the video's folder name holds a '%', which the image2 muxer reads "
              "as a counter: write one picture as .webp, or a series named frame_%04d.png");
    // Accepted in the same folder because a single .webp is not written through image2.
    EXPECT_EQ(verdict("still.webp"), "valid");
    // A name with its own counter is accepted here too, for pictures as well as for the parts
    // below.
    EXPECT_EQ(verdict("frame_%04d.png"), "valid");
    EXPECT_EQ(verdict("part_%03d.mp4"), "valid");
}

}  // namespace
