/*
 * Checks the operations on whole documents at two levels. The first tests convert and merge
 * Subtitles values in memory, looking at markup, headers, cue order and identifiers. The last one
 * runs the file versions, which read, decode, transform and write in one call, so it also covers
 * encodings, refused outputs and the value each call returns.
 */
#include <gtest/gtest.h>

#include "core/subtitles/formats.h"
#include "core/subtitles/io.h"
#include "core/subtitles/ops.h"
#include "support/tempdir.h"

using namespace cw::subtitles;
using cw::test::read_bytes;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Lays the texts end to end, one second each: the first cue runs 0 to 1000 ms, the second 1000 to
// 2000. The vector is taken by value so that its strings can be moved out.
Subtitles doc_of(Format f, std::vector<std::string> texts) {
    Subtitles d;
    d.format = f;
    std::uint64_t t = 0;
    for (auto& text : texts) {
        d.cues.push_back(Cue{std::move(text), "", std::nullopt, std::nullopt, t, t + 1000});
        t += 1000;
    }
    return d;
}

// at(0) throws if the conversion drops the cue, which fails the test instead of reading past the
// end.
std::string converted(Format from, const std::string& text, Format to) {
    return ops::convert(doc_of(from, {text}), to).cues.at(0).text;
}

}  // namespace

TEST(SubtitleConvert, CarriesMarkupBetweenFormats) {
    struct Row {
        Format from;
        const char* text;
        Format to;
        const char* expected;
    };
    // Tags left open are closed, stray closing tags vanish, and tags the target lacks are dropped
    // with their text kept. Entities are decoded once only: "&amp;lt;" becomes "&lt;", not "<". In
    // ASS, \b takes a weight, so 700 is bold and 400 is not, while \bord must not be taken for \b,
    // and 4294967296 (2^32) must not switch italics on. A "{" from SubRip becomes the full-width
    // U+FF5B, or ASS would read what follows as an override block.
    const Row rows[] = {
        {Format::Srt, "<i>Hello</i> & <b>bye", Format::Vtt, "<i>Hello</i> &amp; <b>bye</b>"},
        {Format::Vtt, "&lt;3 <v Bob>hi</v>", Format::Srt, "<3 hi"},
        {Format::Vtt, "a&amp;lt;b&nbsp;c <c.yellow>y</c> <00:00:01.000>z", Format::Srt, "a&lt;b\u00A0c y z"},
        {Format::Ass, "{\\i1}a{\\i0} b\\hc", Format::Srt, "<i>a</i> b\u00A0c"},
        {Format::Ass, "{\\b700}x", Format::Srt, "<b>x</b>"},
        {Format::Ass, "{\\b400}x", Format::Srt, "x"},
        {Format::Ass, "{\\b1\\i1\\u1}x{\\r}y", Format::Srt, "<b><i><u>x</i></b></u>y"},
        {Format::Ass, "{\\bord2\\fs20\\rDefault\\i+1}x\\ny{\\i-1}", Format::Srt, "<i>x y</i>"},
        {Format::Ass, "{\\i4294967296}x{\\i}y{ no close", Format::Srt, "xy{ no close"},
        {Format::Srt, "a {b} c", Format::Ass, "a \uFF5Bb} c"},
        {Format::Srt, "<i>a</i><u>b", Format::Ass, "{\\i1}a{\\i0}{\\u1}b"},
        {Format::Srt, "1 < 2", Format::Vtt, "1 &lt; 2"},
        {Format::Srt, "a <\nb> <> <-x> </I>", Format::Vtt, "a &lt;\nb&gt; &lt;&gt; &lt;-x&gt; "},
        {Format::Srt, "<i><i>x</i></i></b>", Format::Vtt, "<i>x</i>"},
        {Format::Vtt, "<font color=red>red</font>", Format::Ass, "red"},
    };
    for (const Row& r : rows) EXPECT_EQ(converted(r.from, r.text, r.to), r.expected) << r.text;
}

TEST(SubtitleConvert, DocumentsAndHeaders) {
    auto ass = parse("[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                     "Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Top,,0,0,0,,a\nComment: "
                     "0,0:00:02.00,0:00:03.00,Top,,0,0,0,,note\n",
                     Format::Ass);
    ASSERT_TRUE(ass);
    // Converting to the same format changes nothing, not even the Comment event or the style.
    EXPECT_EQ(ops::convert(ass->subtitles, Format::Ass), ass->subtitles);
    Subtitles srt = ops::convert(ass->subtitles, Format::Srt);
    // Two events went in; the Comment is not shown on screen, so SubRip receives only the
    // Dialogue.
    ASSERT_EQ(srt.cues.size(), 1u);
    EXPECT_EQ(srt.cues[0].ass, std::nullopt);
    EXPECT_TRUE(srt.header.empty() && srt.columns.empty() && srt.trailer.empty());

    Subtitles back = ops::convert(srt, Format::Ass);
    std::string header;
    for (const auto& l : back.header) header += l + "\n";
    // The loop ends each of the twelve lines with a newline, so the sum is one more than the 469
    // bytes of the header with newlines between lines only.
    EXPECT_EQ(header.size(), 469u + 1);
    EXPECT_EQ(back.header.size(), 12u);
    EXPECT_EQ(back.columns, formats::default_ass_columns());
    // The style "Top" was lost on the way through SubRip, so the event returns with "Default".
    EXPECT_NE(render(back).find("\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\n"), std::string::npos);
}

TEST(SubtitleMerge, SortsAndRenamesIdentifiers) {
    // value() throws on a parse error, so a mistake in the sample text cannot pass for a merge
    // result.
    auto read = [](const char* text) { return parse(text, Format::Vtt).value().subtitles; };
    Subtitles a = read("WEBVTT\n\nintro\n00:00:02.000 --> 00:00:03.000\nA1\n\nintro-2\n00:00:05.000 --> "
                       "00:00:06.000\nA2\n");
    Subtitles b = read("WEBVTT\n\nintro\n00:00:02.000 --> 00:00:04.000\nB1\n\nintro\n00:00:01.000 --> "
                       "00:00:01.500\nB2\n");
    Subtitles m = ops::merge(a, b);
    ASSERT_EQ(m.cues.size(), 4u);
    std::vector<std::string> order, ids;
    for (const auto& c : m.cues) {
        order.push_back(c.text);
        ids.push_back(c.id.value_or("-"));
    }
    // B2 starts first, at 1 s. A1 and B1 both start at 2 s, and the cue of the first document,
    // which also ends sooner, goes first.
    EXPECT_EQ(order, (std::vector<std::string>{"B2", "A1", "B1", "A2"}));
    // The first document keeps its identifiers. The second one's are renamed in its own file
    // order, before sorting: B1 finds intro and intro-2 taken and becomes intro-3, then B2 becomes
    // intro-4, although B2 is shown earlier.
    EXPECT_EQ(ids, (std::vector<std::string>{"intro-4", "intro", "intro-3", "intro-2"}));
    EXPECT_EQ(m.header, a.header);

    // A second document in another format is converted first (its ids and settings go).
    Subtitles srt = doc_of(Format::Srt, {"<b>s</b>"});
    Subtitles mixed = ops::merge(a, srt);
    EXPECT_EQ(mixed.format, Format::Vtt);
    EXPECT_EQ(mixed.cues.front().text, "<b>s</b>");
}

TEST(SubtitleFiles, ConvertMergeReencode) {
    TempDir dir;
    // One good cue with a single-byte é, then a block without a timing line that has to be
    // skipped.
    cw::test::write_bytes(dir / "a.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i>caf\xE9</i>\n\nbroken\n");
    cw::test::write_bytes(dir / "b.vtt", "WEBVTT\n\n00:00:00.500 --> 00:00:01.000\nfirst\n");

    // The target name is accepted with a leading space and in capitals.
    auto c = convert_file(dir / "a.srt", " VTT", dir / "a.vtt");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(*c, 1u);
    EXPECT_EQ(read_bytes(dir / "a.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<i>caf\xC3\xA9</i>\n");

    auto unknown = convert_file(dir / "a.srt", "mp4", dir / "a.mp4");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown subtitle format \"mp4\": expected srt, vtt or ass");
    EXPECT_EQ(convert_file(dir / "a.srt", "srt", dir / "a.srt").error().kind, SubtitleError::Kind::OutputIsInput);

    auto m = merge_files(dir / "a.srt", dir / "b.vtt", dir / "ab.srt");
    ASSERT_TRUE(m) << m.error().message();
    // The result counts skipped blocks, not cues: two cues are written below, yet the value is 1,
    // for the "broken" block of a.srt.
    EXPECT_EQ(*m, 1u);
    EXPECT_EQ(read_bytes(dir / "ab.srt"),
              "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n2\n00:00:01,000 --> 00:00:02,000\n<i>caf\xC3\xA9</i>\n");
    // The output's name is checked before either input is read (neither exists here).
    auto txt = merge_files(dir / "x.srt", dir / "y.srt", dir / "x.txt");
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error().kind, SubtitleError::Kind::NotSubtitleFile);
    // The second input is protected just like the first.
    EXPECT_EQ(merge_files(dir / "a.srt", dir / "b.vtt", dir / "b.vtt").error().kind,
              SubtitleError::Kind::OutputIsInput);

    cw::test::write_bytes(dir / "w.txt", "\x93quoted\x94\r\n");
    // Reencoding takes a .txt file, and text that holds no cues, because it does not parse. Bytes
    // 0x93 and 0x94 are curly quotes in windows-1252, CRLF becomes LF, and the alias cp1252 is
    // reported under its standard name.
    auto r = reencode_file(dir / "w.txt", dir / "w8.txt", std::string("cp1252"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "windows-1252");
    EXPECT_EQ(read_bytes(dir / "w8.txt"), "\xE2\x80\x9Cquoted\xE2\x80\x9D\n");
    cw::test::write_bytes(dir / "bom.srt", "\xEF\xBB\xBFx\r\n");
    auto bom = reencode_file(dir / "bom.srt", dir / "nobom.srt", std::nullopt);
    ASSERT_TRUE(bom);
    EXPECT_EQ(*bom, "UTF-8");
    EXPECT_EQ(read_bytes(dir / "nobom.srt"), "x\n");
    // An unknown encoding has to fail before the output is created, as the check after it shows.
    EXPECT_EQ(reencode_file(dir / "w.txt", dir / "w9.txt", std::string("klingon")).error().kind,
              SubtitleError::Kind::UnknownEncoding);
    EXPECT_FALSE(fs::exists(dir / "w9.txt"));
}
