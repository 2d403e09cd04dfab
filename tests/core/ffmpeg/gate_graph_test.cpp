/*
 * Feeds filtergraph text to check_graph and compares the outcome to the letter: the exact refusal,
 * or the exact graph handed back. Most tests share a fixture that rebuilds a temporary folder with
 * a video, subtitle files and a font, plus a list of installed filters, and passes its current
 * state to each check. A test may therefore change the video, the filter list or the folder first
 * and then check again. The last test does without the fixture and gives the returned graph to the
 * real ffmpeg, which shows that the escaping decodes back to the right path.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/gate.h"
#include "support/media.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using cw::ffmpeg::catalog::Entry;
using K = Refusal::Kind;

namespace {

// Has the two marks a .srt file is tested for: a number, then a timing line with an arrow.
// fake.srt in the fixture has neither, so it is refused although its extension is right.
const std::string kSrt = "1\n00:00:00,000 --> 00:00:05,000\nHello\n";
// Expected for both a backslash and a quote inside a label. Refusals are compared with their hint,
// so this must match the gate's sentence exactly.
const std::string kEscapedLabel =
    "a label holds a backslash or a quote, which ffmpeg decodes, so the label would not end at its first ']': write "
    "each label plainly, such as [v0]";

// Builds an installed list that carries each filter of the allow table by name, the other fields
// left empty. With it no allowed filter can be refused as not installed, so a refusal in these
// tests comes from the other rules.
std::vector<Entry> all_allowed_filters() {
    std::vector<Entry> out;
    for (const auto& r : cw::ffmpeg::allow::filters::table()) out.push_back({std::string(r.name), "", {}, ""});
    return out;
}

// A new fixture object is made for each test, so links, added folders and a changed video or
// filter list do not leak into the next one.
struct GateGraph : ::testing::Test {
    // Must stay declared before video, whose initialiser uses this folder; members are initialised
    // in order of declaration.
    cw::test::TempDir tmp{"cw-graph"};
    fs::path video = tmp / "clip.mkv";
    std::vector<Entry> installed = all_allowed_filters();
    // The video holds a single byte and is no real Matroska file: the graph checks go by its path,
    // and nothing in the fixture's tests decodes it. The other files cover the extension and
    // content cases, one right and one wrong for SubRip.
    void SetUp() override {
        cw::test::write_bytes(video, "v");
        cw::test::write_bytes(tmp / "subs.srt", kSrt);
        cw::test::write_bytes(tmp / "subs.vtt", "WEBVTT\n\n");
        cw::test::write_bytes(tmp / "fake.srt", "not a subtitle");
        cw::test::write_bytes(tmp / "subs.ass", "[Script Info]\n");
        // drawtext gives fontconfig, as a font pattern, a file FreeType cannot open: a real font.
        std::filesystem::copy_file("/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf", tmp / "font.ttf");
    }
    // Reads video and installed at the time of the call, so a test can reassign either and check
    // again.
    cw::Result<std::string, Refusal> check(std::string_view g) { return check_graph(g, video, installed); }
};

// Each graph must fail with one particular refusal, name and hint included. A graph refused for
// the wrong reason fails the test too, which keeps one rule from hiding the loss of another.
TEST_F(GateGraph, Refusals) {
    // The name is the filter alone when the fault lies in its unnamed values, as in hflip=1, and
    // filter.key when one parameter is at fault, as in scale.bogus.
    const auto fp = [](std::string name, std::string hint) {
        return Refusal::not_allowed(Item::FilterParameter, std::move(name), std::move(hint));
    };
    const std::string subtitles_kinds = "subtitles renders a .srt or .vtt file, or the loaded video's own subtitle track";
    struct Case {
        std::string graph;
        Refusal refusal;
    };
    // The C++ literals double each backslash. The source text file\\\\\\:/etc/passwd is the graph
    // text file\\\:/etc/passwd; the graph level decodes it to file\:/etc/passwd and the parameter
    // level to file:/etc/passwd, whose path lies outside the folder. In scale=1\:2 a single escape
    // is gone after the first level, so the second would split at the colon: a hidden separator. A
    // trailing comma leaves an empty filter name, refused like an empty graph.
    const Case cases[] = {
        {"scale=w=1280:-2", fp("scale", "scale takes at most 2 value(s) without a name, before any key=value: name the "
                                        "parameters")},
        {"hflip=1", fp("hflip", "hflip takes at most 0 value(s) without a name, before any key=value: name the "
                                "parameters")},
        {"sc'a'le=1:2", Refusal::of(K::EscapedFilterName, "(unreadable name)")},
        {"[a]sc\\ale", Refusal::of(K::EscapedFilterName, "(unreadable name)")},
        {"scale=1:2,", Refusal::not_allowed(Item::Filter, "(unreadable name)")},
        {"", Refusal::not_allowed(Item::Filter, "(unreadable name)")},
        {"movie=x.mp4", Refusal::not_allowed(Item::Filter, "movie", "open the file with -i instead")},
        {"scal=1", Refusal::not_allowed(Item::Filter, "scal", "did you mean 'scale'?")},
        {"testsrc", Refusal::not_allowed(Item::Filter, "testsrc")},
        {"subtitles='a:b.srt'", Refusal::of(K::HiddenSeparator, "subtitles")},
        {"scale=1\\:2", Refusal::of(K::HiddenSeparator, "scale")},
        {"scale=bogus=1", fp("scale.bogus", "the keys of scale are: w, width, h, height, flags, interl, size, s, "
                                            "in_color_matrix, out_color_matrix, in_range, out_range, "
                                            "force_original_aspect_ratio, force_divisible_by, reset_sar, eval, enable")},
        {"null=x=1", fp("null.x", "the keys of null are: enable")},
        {"fps=25:round=a b", fp("fps.round", "expected a number or one named constant, one word")},
        {"drawtext=textfile=t.txt", fp("drawtext.textfile", "reads the text from a file; write it in `text`")},
        {"deshake=filename=log.txt", fp("deshake.filename", "writes the motion search details to a file")},
        {"subtitles=subs.srt:fontsdir=/usr", fp("subtitles.fontsdir", "names a folder libass scans for fonts, outside "
                                                                      "the confined file")},
        {"drawtext=fontfile=../f.ttf", Refusal::of(K::Confined, "drawtext.fontfile")},
        {"drawtext=fontfile=/etc/passwd", Refusal::of(K::Confined, "drawtext.fontfile")},
        {"drawtext=fontfile=file\\\\\\:/etc/passwd", Refusal::of(K::Confined, "drawtext.fontfile")},
        {"subtitles=http\\\\\\://x/a.srt", protocol_refusal("http", "subtitles.filename", "http://x/a.srt")},
        {"subtitles=-a.srt", Refusal::not_allowed(Item::Value, "subtitles.filename",
                                                   "expected one file of the video's folder: no '%' pattern, no '|', "
                                                   "not starting with '-'")},
        {"subtitles=a%d.srt", Refusal::not_allowed(Item::Value, "subtitles.filename",
                                                    "expected one file of the video's folder: no '%' pattern, no '|', "
                                                    "not starting with '-'")},
        {"subtitles=subs.ass", fp("subtitles.filename",
                                  "an .ass or .ssa file is rendered by the ass filter: write ass=<file>.ass")},
        {"subtitles=notes.txt", fp("subtitles.filename", subtitles_kinds)},
        {"subtitles=missing.srt", fp("subtitles.filename", "the file must be an existing SubRip (a number, then a "
                                                           "timing line with -->) or WebVTT (WEBVTT) file")},
        {"subtitles=fake.srt", fp("subtitles.filename", "the file must be an existing SubRip (a number, then a timing "
                                                        "line with -->) or WebVTT (WEBVTT) file")},
        {"ass=subs.srt", fp("ass.filename", "ass renders a .ass or .ssa file")},
        {"ass=clip.mkv", fp("ass.filename", "ass renders a .ass or .ssa file")},
        {"pan=stereo|c0=FL|c1=FR",
         fp("pan", "expected a channel layout (mono, stereo, 2.1, 3.0, 4.0, 5.0, 5.1, 7.1) then cN=terms joined by + "
                   "or -, each term a number, cM or a number * cM, channels separated by '|'")},
        {"scale=1:2,null,movie=a.mp4", Refusal::not_allowed(Item::Filter, "movie", "open the file with -i instead")},
        // The label is "a]null=" for ffmpeg, and drawtext the filter after it.
        {"[a\\]null=]drawtext=textfile=/elsewhere/secret.txt", Refusal::of(K::GraphSyntax, kEscapedLabel)},
        {"null,[a']'null=]drawtext=textfile=x.txt", Refusal::of(K::GraphSyntax, kEscapedLabel)},
        {"[0:v][]null", Refusal::of(K::GraphSyntax, "a label is empty or has no closing ']'")},
        {"null[out", Refusal::of(K::GraphSyntax, "a label is empty or has no closing ']'")},
        {"scale=1:2[out]junk", Refusal::of(K::GraphSyntax, "after the parameters of scale only [label] groups may "
                                                         "follow, then ',' or ';'")},
        {"null=]drawtext=textfile=/etc/passwd", Refusal::of(K::GraphSyntax, "after the parameters of null only "
                                                                          "[label] groups may follow, then ',' or ';'")},
        {"aformat=sample_fmts=s16|fltp", Refusal::of(K::GraphSyntax, std::string(kPipeOnlyInPan))},
        {"[a|b]pan=mono|c0=c0", Refusal::of(K::GraphSyntax, std::string(kPipeOnlyInPan))},
    };
    for (const auto& c : cases) {
        auto r = check(c.graph);
        // Stops the test at a graph that was accepted, since the next line reads an error that
        // would not be there. The returned graph is printed to show what got through.
        ASSERT_FALSE(r) << c.graph << " -> " << *r;
        EXPECT_EQ(r.error(), c.refusal) << c.graph << "\n" << r.error().message();
    }
}

// None of these graphs names a file, so there is no path to make absolute and the text must come
// back byte for byte, with its quotes, escapes, labels and spaces.
TEST_F(GateGraph, AcceptedGraphs) {
    // In '10\:00, ok' the quotes carry the backslash and the comma through the graph level, and
    // the parameter level then turns \: into a colon, giving 10:00, ok. It\\\'s needs three
    // backslashes for the same two steps: first It\'s, then It's. The pipes are accepted here
    // because they stand in the arguments of pan.
    const std::string accepted[] = {
        "scale=1280:-2",
        "[0:v]scale=640:-2[a];[a][1:v]overlay=x=10:y=10[out]",
        "eq=enable='between(t,1,5)':brightness=0.1",
        "drawtext=text='10\\:00, ok':x=(w-text_w)/2:fontsize=24",
        "drawtext=text=It\\\\\\'s:x=1",
        "pan=stereo|c0=c0|c1=c1",
        "pan=mono|c0=0.5*c0+0.5*c1",
        "loudnorm=I=-16:TP=-1.5:LRA=11",
        "hflip[out]",
        "[0:a]pan=mono|c0=0.5*c0+0.5*c1[a]",
        "[a,b] null [c;d]",
    };
    for (const auto& g : accepted) {
        auto r = check(g);
        ASSERT_TRUE(r) << g << ": " << r.error().message();
        EXPECT_EQ(*r, g);  // nothing to rewrite
    }
}

// A file value comes back as an absolute path, escaped for both levels. An unnamed value gains the
// key filename, a key that was written, such as f, stays as it was, and the other filters and
// parameters are left alone.
TEST_F(GateGraph, FileValuesAreRewrittenAbsoluteAndEscaped) {
    fs::create_directory(tmp / "a b");
    cw::test::write_bytes(tmp / "a b/subs.srt", kSrt);
    // Spliced into the expected graphs without escaping, which holds only while the temporary path
    // has no character that the rewriting would escape.
    const std::string base = tmp.path().string();  // letters, digits, "-" and "/" only
    struct Case {
        std::string graph, rewritten;
    };
    const Case cases[] = {
        {"subtitles=subs.srt", "subtitles=filename=" + base + "/subs.srt"},
        {"subtitles=f=subs.vtt:si=0", "subtitles=f=" + base + "/subs.vtt:si=0"},
        {"subtitles='a b/subs.srt'", "subtitles=filename=" + base + "/a\\\\\\ b/subs.srt"},
        {"subtitles=file\\\\\\:subs.srt", "subtitles=filename=" + base + "/subs.srt"},
        {"subtitles=clip.mkv", "subtitles=filename=" + base + "/clip.mkv"},  // its own track, no file test
        {"ass=subs.ass", "ass=filename=" + base + "/subs.ass"},
        {"null,drawtext=fontfile=font.ttf:text=x", "null,drawtext=fontfile=" + base + "/font.ttf:text=x"},
    };
    for (const auto& c : cases) {
        auto r = check(c.graph);
        ASSERT_TRUE(r) << c.graph << ": " << r.error().message();
        EXPECT_EQ(*r, c.rewritten);
    }
    // A file the filters read is judged for reading: no loaded video confines nothing.
    EXPECT_EQ(check_graph("subtitles=subs.srt", std::nullopt, installed).error(),
              Refusal::of(K::Confined, "subtitles.filename"));
}

// Confinement follows links to their targets: a path that looks as if it stays in the folder is
// refused when it leads out of it.
TEST_F(GateGraph, LinksOutOfTheFolder) {
    fs::create_symlink("/etc", tmp / "etc");
    fs::create_symlink(video, tmp / "alias.srt");
    // The target is an existing, well-formed SubRip file in a second folder, so its place is the
    // only ground for refusing it.
    cw::test::TempDir elsewhere("cw-graph-out");
    cw::test::write_bytes(elsewhere / "outside.srt", kSrt);
    fs::create_symlink(elsewhere / "outside.srt", tmp / "out.srt");
    // A relative link target is resolved from the folder of the link, so this goes through out.srt
    // and then outside: two steps that must both be followed.
    fs::create_symlink("out.srt", tmp / "chain.srt");
    EXPECT_EQ(check("drawtext=fontfile=etc/passwd").error(), Refusal::of(K::Confined, "drawtext.fontfile"));
    EXPECT_EQ(check("subtitles=out.srt").error(), Refusal::of(K::Confined, "subtitles.filename"));
    EXPECT_EQ(check("subtitles=chain.srt").error(), Refusal::of(K::Confined, "subtitles.filename"));
    // A link to the loaded video counts as the loaded video: its own track.
    EXPECT_EQ(*check("subtitles=alias.srt"), "subtitles=filename=" + video.string());
}

TEST_F(GateGraph, NotInstalledAndUnreadablePaths) {
    // scale is in the allow table, so with an empty list the only thing left to refuse it is that
    // the installed ffmpeg lacks it.
    installed.clear();
    EXPECT_EQ(check("scale=1:2").error(), Refusal::not_installed(Item::Filter, "scale"));
    // Restored so that drawtext gets past the installed test and the check reaches the path.
    installed = all_allowed_filters();
    // A video in a folder whose name is not UTF-8: the rewritten path could not be written.
    const fs::path odd = tmp / "caf\xFF";
    fs::create_directory(odd);
    cw::test::write_bytes(odd / "font.ttf", "f");
    // The font is looked up in the folder of the video, so moving the video moves the whole check
    // into the oddly named folder.
    video = odd / "clip.mkv";
    cw::test::write_bytes(video, "v");
    EXPECT_EQ(check("drawtext=fontfile=font.ttf").error(),
              Refusal::not_allowed(Item::Value, "drawtext.fontfile", "the file's path must be readable text"));
}

// The rewritten graph makes the real ffmpeg open exactly the intended file, in a folder
// whose name holds every character the two escaping levels care about.
TEST(GateGraphFfmpeg, SubtitlesInAHostileFolderName) {
    cw::test::TempDir tmp("cw-graph-ff");
    // The literal's double backslash is one backslash in the name. Quote, colon, space, comma,
    // brackets, semicolon, backslash and percent sign all have to survive both decodings.
    const fs::path dir = tmp / "it's: a, [b]; c\\d 50% e";
    fs::create_directory(dir);
    cw::test::Clip clip;
    clip.seconds = 0.5;
    clip.audio = false;
    // The clip is made in the plainly named folder and then moved, so the odd name is first met by
    // the code under test.
    fs::rename(cw::test::make_clip(tmp.path(), "clip.mkv", clip), dir / "clip.mkv");
    const fs::path video = dir / "clip.mkv";
    cw::test::write_bytes(dir / "subs.srt", kSrt);
    // A decoy where a reader that stopped at the first quote or colon would look.
    cw::test::write_bytes(tmp / "it", "decoy");

    auto r = check_graph("subtitles=subs.srt", video, all_allowed_filters());
    ASSERT_TRUE(r) << r.error().message();
    // One frame into the null muxer is enough to make ffmpeg open the subtitles, and it leaves no
    // output file. The same arguments are used for both runs, so the missing subtitle file is the
    // only difference between them.
    const std::vector<std::string> run = {"-i", video.string(), "-vf", *r, "-frames:v", "1", "-f", "null", "-"};
    EXPECT_NO_THROW(cw::test::run_ffmpeg(run));
    fs::remove(dir / "subs.srt");
    EXPECT_THROW(cw::test::run_ffmpeg(run), std::runtime_error);  // it did read that file
}

}  // namespace
