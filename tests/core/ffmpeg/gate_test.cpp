/*
 * Tests the building blocks of the gate one by one, without starting ffmpeg: the sentences of
 * refusals, the names and suggestions shown in them, the hints for value shapes, protocol
 * prefixes, escaping and the confinement of input paths. Most tests compare whole strings or whole
 * refusals, so a change of wording shows up here. Suggestions and hints are partly drawn from the
 * real allow tables, so editing a row there can change an expected text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/gate.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using K = Refusal::Kind;

namespace {

// A sentence is built from the kind, the item, the name and the hint. A hint follows after a
// colon; without one the sentence simply ends, as the two -crf rows show.
TEST(GateRefusal, EverySentence) {
    struct Case {
        Refusal refusal;
        std::string text;
    };
    // The name can choose the sentence and not just fill it: SameFile with "output" speaks of the
    // loaded video, with "-i" of the file that option named. Value has a wording of its own, and
    // not_installed can list alternatives, joined by commas.
    const Case cases[] = {
        {Refusal::of(K::Overwrite), "overwriting is not allowed: -y is refused, ffmpeg runs with -n"},
        {Refusal::of(K::Protocol, "http"), "network and stream protocols are not allowed: http:"},
        {Refusal::of(K::Confined, "-i"),
         "the file named by -i must stay in the video's folder, or in a folder you chose to save it in"},
        {Refusal::of(K::SameFile, "output"), "the output is the loaded video, which is never written over"},
        {Refusal::of(K::SameFile, "-i"), "the output is the same file as the one named by -i, which is never written over"},
        {Refusal::of(K::StrayWord),
         "an argument that is neither an option nor the value of one is another output file for ffmpeg: the program "
         "adds the output file itself, so give each option its value and nothing more"},
        {Refusal::of(K::HiddenSeparator, "subtitles"),
         "the parameters of subtitles hide a ':' behind a quote or an escape, which ffmpeg reads as a separator once "
         "decoded: separate parameters with a plain ':'"},
        {Refusal::of(K::EscapedFilterName, "(unreadable name)"),
         "the filter name (unreadable name) carries a quote, an escape or a label, which ffmpeg decodes before running "
         "it: write the name plainly"},
        {Refusal::of(K::ArityMismatch, "-vsync"),
         "the installed ffmpeg does not read -vsync the way this program does (whether it takes a value), so it is "
         "refused"},
        {Refusal::of(K::EndlessLoop, "-stream_loop"),
         "the input loops without end (-stream_loop) and nothing bounds the output: add -t, -to, -shortest or -frames "
         "to bound the output, or give a finite -stream_loop"},
        {Refusal::of(K::EndlessGenerator, "color"),
         "the color generator has no end of its own and nothing ends the output, so ffmpeg would run for ever: give "
         "it a duration such as d=5, or end the output with -t, -to or -frames, or with -shortest while a stream of "
         "the video or of a file input goes to the output"},
        {Refusal::of(K::GraphSyntax, "a label is empty or has no closing ']'"),
         "the filtergraph is refused: a label is empty or has no closing ']'"},
        {Refusal::not_allowed(Item::Value, "-crf", "the option needs a value"),
         "the value given to -crf is refused: the option needs a value"},
        {Refusal::not_allowed(Item::Value, "-crf"), "the value given to -crf is refused"},
        {Refusal::not_allowed(Item::Option, "-pass", "x"), "option '-pass' is not allowed: x"},
        {Refusal::not_allowed(Item::Encoder, "e"), "encoder 'e' is not allowed"},
        {Refusal::not_allowed(Item::BitstreamFilter, "b"), "bitstream filter 'b' is not allowed"},
        {Refusal::not_allowed(Item::Muxer, "m"), "muxer 'm' is not allowed"},
        {Refusal::not_allowed(Item::InputFormat, "f"), "input format 'f' is not allowed"},
        {Refusal::not_allowed(Item::LavfiGenerator, ""), "lavfi generator '' is not allowed"},
        {Refusal::not_allowed(Item::OutputExtension, "xyz"), "output extension 'xyz' is not allowed"},
        {Refusal::not_allowed(Item::InputExtension, "exe"), "input extension 'exe' is not allowed"},
        {Refusal::not_allowed(Item::Filter, "movie"), "filter 'movie' is not allowed"},
        {Refusal::not_allowed(Item::FilterParameter, "scale.q"), "filter parameter 'scale.q' is not allowed"},
        {Refusal::not_installed(Item::Encoder, "libx265"),
         "encoder 'libx265' is allowed but the installed ffmpeg does not carry it"},
        {Refusal::not_installed(Item::Muxer, "webm", {".mp4", ".mkv"}),
         "muxer 'webm' is allowed but the installed ffmpeg does not carry it: use one of .mp4, .mkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.refusal.message(), c.text);
}

// Names that came from the user are shown only when short and made of plain characters; otherwise
// a fixed phrase takes their place, so a message never repeats odd bytes.
TEST(GateNames, ShownAndExtensionWord) {
    // 14 different characters and 34 times q make 48, the longest name still shown; one more q
    // tips it over. The 14 sample the letters, digits and punctuation that are let through.
    const std::string allowed48 = "abcXYZ019+-.:_" + std::string(34, 'q');
    EXPECT_EQ(shown(allowed48), allowed48);
    EXPECT_EQ(shown(allowed48 + "q"), "(unreadable name)");
    for (auto bad : {"", "a b", "a'b", "a\\b", "caf\xC3\xA9", "a/b"}) EXPECT_EQ(shown(bad), "(unreadable name)") << bad;

    // The word after the last dot of the file name, in lower case. No dot gives an empty word,
    // while a dot with nothing after it gives the unreadable phrase, so callers can tell the two
    // apart. A dot in a folder name does not count.
    EXPECT_EQ(extension_word("dir/clip.MKV"), "mkv");
    EXPECT_EQ(extension_word(".mp4"), "mp4");  // a leading dot counts
    EXPECT_EQ(extension_word("clip."), "(unreadable name)");
    EXPECT_EQ(extension_word("clip"), "");
    EXPECT_EQ(extension_word("dir.v2/clip"), "");
    EXPECT_EQ(extension_word("a.b c"), "(unreadable name)");
    // Spaces after a readable name are named with it.
    EXPECT_EQ(extension_word("out.mp4 "), "mp4 (with a trailing space)");
    // Trailing spaces are counted and described because they would be invisible in a message. A
    // leading space, or nothing but spaces, makes the name unreadable instead.
    EXPECT_EQ(shown("mkv   "), "mkv (with 3 trailing spaces)");
    EXPECT_EQ(shown("   "), "(unreadable name)");
    EXPECT_EQ(shown(" mkv"), "(unreadable name)");
}

// A near name is offered only when three times its distance fits within the length of the word, so
// short words need an exact match once normalised. For colour and color one letter differs, and 3
// x 1 is within 6.
TEST(GateNames, Suggestions) {
    // Holds views and not copies, so the table's names must outlive the vector.
    std::vector<std::string_view> encoders;
    for (const auto& e : cw::ffmpeg::allow::codecs::table()) encoders.push_back(e.name);
    EXPECT_EQ(suggestion("libx246", encoders), "did you mean 'libx264'?");
    // Answered with advice of its own rather than a near name, even though the list searched is
    // one of encoders.
    EXPECT_EQ(suggestion("-pass", encoders), "two-pass encoding is not supported: encode in one pass with -crf");
    EXPECT_EQ(suggestion("LIBX-264", encoders), "did you mean 'libx264'?");  // equal once normalised
    EXPECT_EQ(suggestion("zz", encoders), "");
    const std::vector<std::string_view> short_names = {"ac", "-an"};
    EXPECT_EQ(suggestion("ab", short_names), "");   // 3 x 1 exceeds the length 2
    EXPECT_EQ(suggestion("AC", short_names), "did you mean 'ac'?");
    const std::vector<std::string_view> gens = {"anullsrc", "color"};
    EXPECT_EQ(suggestion("testsrc", gens), "");
    EXPECT_EQ(suggestion("colour", gens), "did you mean 'color'?");
    // Option names carry their leading hyphen in the table, unlike the encoder names above.
    std::vector<std::string_view> options;
    for (const auto& r : cw::ffmpeg::allow::options::table()) options.push_back(r.name);
    EXPECT_EQ(suggestion("-crff", options), "did you mean '-crf'?");
}

// The shapes come from the real option table, looked up by name and by role, so these texts also
// pin the ranges and words of those rows. The words are compared as one string, which makes their
// order count.
TEST(GateShapes, Hints) {
    using cw::ffmpeg::allow::options::lookup;
    using cw::ffmpeg::allow::options::Role;
    EXPECT_EQ(shape_hint(*lookup("-ac", Role::Output)->shape), "expected a whole number from 1 to 64");
    EXPECT_EQ(shape_hint(*lookup("-fps_mode", Role::Output)->shape),
              "expected one of: auto, passthrough, cfr, vfr, drop, -1, 0, 1, 2");
    EXPECT_EQ(shape_hint(*lookup("-movflags", Role::Output)->shape),
              "expected flags among: faststart, frag_keyframe, empty_moov, default_base_moof");
    EXPECT_EQ(shape_hint(*lookup("-i", Role::Input)->shape),
              "expected one file of the video's folder: no '%' pattern, no '|', not starting with '-'");
}

TEST(GateProtocols, StripProtocol) {
    struct Case {
        std::string in;
        std::optional<std::string> out;  // none: refused with `protocol`
        std::string protocol;
    };
    // The protocol name ends at the first comma or colon, so a,b:c is refused as a. A single
    // letter straight before the colon, as in C:clip.mp4, stays part of the file name, and so does
    // a prefix that starts with a digit, holds a space or comes after a slash. With a comma even
    // an odd prefix is refused, under the unreadable phrase.
    const Case cases[] = {
        {"file:///clip.mp4", "/clip.mp4", ""},
        {"FILE:clip.mp4", "clip.mp4", ""},
        {"file:file:a.mp4", "a.mp4", ""},
        {"file:http://x", std::nullopt, "http"},
        {"http:x", std::nullopt, "http"},
        {"HTTPS://host/x.mp4", std::nullopt, "https"},
        {"concat:a.mp4|b.mp4", std::nullopt, "concat"},
        {"a,b:c", std::nullopt, "a"},
        {"subfile,,start,0,end,0,,:x", std::nullopt, "subfile"},
        {"C:clip.mp4", "C:clip.mp4", ""},
        {"clip.mp4", "clip.mp4", ""},
        {"", "", ""},
        {"./a:b.mp4", "./a:b.mp4", ""},
        {"1a:b", "1a:b", ""},
        {"caf\xC3\xA9:x", "caf\xC3\xA9:x", ""},
        {"a b:x", "a b:x", ""},
        {"x y,z:w", std::nullopt, "(unreadable name)"},
        // From the root a path is a file whatever its folders are named.
        {"/media/Talk, Part 2: Intro/clip.mp4", "/media/Talk, Part 2: Intro/clip.mp4", ""},
        {"/a,b/at 12:30.mp4", "/a,b/at 12:30.mp4", ""},
        {"file:/a,b:c.mp4", "/a,b:c.mp4", ""},
    };
    for (const auto& c : cases) {
        auto r = strip_protocol(c.in);
        if (c.out) {
            // Ends the test before the value is read, as a refused result has none.
            ASSERT_TRUE(r) << c.in;
            EXPECT_EQ(*r, *c.out) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error(), Refusal::of(K::Protocol, c.protocol)) << c.in;
        }
    }
    // strip_protocol leaves C:x.mp4 as it is; here ./ is put in front so that the colon can no
    // longer be taken for the end of a protocol name. Paths that already start with a slash, a
    // backslash or a dot folder, or have no colon, need no prefix.
    EXPECT_EQ(file_protocol_path("C:x.mp4"), "./C:x.mp4");
    for (auto kept : {"/a:b", "\\a:b", "./a:b", ".\\a:b", "ab"}) EXPECT_EQ(file_protocol_path(kept), kept);
    EXPECT_TRUE(has_percent("a%b"));
    EXPECT_FALSE(has_percent("ab"));
}

// The second argument lists the characters to escape; whitespace is escaped whatever the list
// says, as the empty list shows for newline and carriage return.
TEST(GateEscapes, EscapeBytes) {
    // Space, tab, colon, backslash and quote each gain one backslash, the backslash included, or
    // decoding would swallow the character after it.
    EXPECT_EQ(escape_bytes("a b\tc:d\\e'f", "\\':"), "a\\ b\\\tc\\:d\\\\e\\'f");
    EXPECT_EQ(escape_bytes("[x],y;", "[],;"), "\\[x\\]\\,y\\;");
    EXPECT_EQ(escape_bytes("\n\r", ""), "\\\n\\\r");
    EXPECT_EQ(filter_read_path("subtitles.filename", "why"),
              Refusal::not_allowed(Item::FilterParameter, "subtitles.filename", "why"));
}

// A name is resolved against the folder of the loaded video. Parent steps, absolute paths
// elsewhere and the lack of a loaded video all give the same confinement refusal.
TEST(GateInputs, InputPath) {
    cw::test::TempDir tmp("cw-gate");
    const fs::path video = tmp / "clip.mp4";
    cw::test::write_bytes(video, "v");
    cw::test::write_bytes(tmp / "-x.mp4", "x");
    const auto confined = Refusal::of(K::Confined, "-i");
    EXPECT_EQ(input_path(video, "../x.mp4").error(), confined);
    EXPECT_EQ(input_path(video, "sub/../x.mp4").error(), confined);  // wherever it would lead
    EXPECT_EQ(input_path(video, "/etc/passwd").error(), confined);
    EXPECT_EQ(input_path(std::nullopt, "x.mp4").error(), confined);
    // This file was never created, so the function settles where a path lies and leaves its
    // existence to others. native() compares the exact text, while comparing two paths goes part
    // by part and would overlook a doubled separator.
    EXPECT_EQ(input_path(video, "other.mp4")->native(), (tmp / "other.mp4").native());
    // The result is absolute, so the leading hyphen ends up inside the path and cannot be read as
    // an option.
    EXPECT_EQ(input_path(video, "-x.mp4")->native(), (tmp / "-x.mp4").native());
    EXPECT_EQ(input_path(video, "C:x.mp4")->native(), (tmp / "C:x.mp4").native());
    EXPECT_EQ(input_path(video, "./clip.mp4")->native(), video.native());
}

}  // namespace
