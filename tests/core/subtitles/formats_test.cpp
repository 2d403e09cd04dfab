/*
 * Tests the pieces that the subtitle formats are built from, then whole SubRip and WebVTT files
 * through parse() and render(). blocks() cuts a text at blank lines and timing() looks for the
 * time line within one block; both are first tried on their own. The whole-file cases then show
 * what becomes of a block: a cue, part of the header, a dropped note or a count in skipped.
 * Expected output is written out in full, so a change in spacing or numbering shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include "core/subtitles/formats.h"
#include "core/subtitles/subtitles.h"

using namespace cw::subtitles;
namespace fs = std::filesystem;

namespace {

// After a failed parse the caller goes on with an empty Parsed, so it has to assert the number of
// cues before indexing them.
Parsed parsed(std::string_view text, Format f) {
    auto r = parse(text, f);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r).value() : Parsed{};
}

}  // namespace

TEST(SubtitleClock, AcceptsAndRefuses) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    // Minutes and seconds are required, hours are optional with at most six digits. The fraction
    // has one to three digits after a comma or a point and is scaled by its length: .5 is 500 ms
    // and .05 is 50 ms. Minutes stop at 59, and a separator with no digits after it is refused.
    const Row rows[] = {
        {"00:01:02,500", 62'500},
        {"00:01:02.500", 62'500},
        {"1:02.5", 62'500},
        {"0:00:01.00", 1'000},
        {"00:00:00.05", 50},
        {"100:00:00,000", 360'000'000},
        {"999999:59:59,999", 999'999ull * 3'600'000 + 3'599'999},
        {"1234567:00:00,000", std::nullopt},
        {"1:60:00", std::nullopt},
        {"01.500", std::nullopt},
        {"00:00:01,0000", std::nullopt},
        {"00:00:01,", std::nullopt},
        {"00:00:01", 1'000},
        {"1:2:3:4", std::nullopt},
        {"-1:00:00", std::nullopt},
        {"+1:00", std::nullopt},
        {"00:000:01", std::nullopt},
        {":00:01", std::nullopt},
        {"00:01.5.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(formats::parse_clock(r.text), r.ms) << r.text;
}

TEST(SubtitleFormat, FromNameAndPath) {
    EXPECT_EQ(Format::from_name(" .SubRip "), Format::Srt);
    EXPECT_EQ(Format::from_name("WebVTT"), Format::Vtt);
    EXPECT_EQ(Format::from_name("ssa"), Format::Ass);
    // One leading dot is dropped but not two, and inner spaces are not removed.
    for (const char* bad : {"", ".", "..srt", "mp4", "s rt"}) EXPECT_EQ(Format::from_name(bad), std::nullopt) << bad;

    EXPECT_EQ(Format::from_path("/v/movie.en.SRT"), Format::Srt);
    EXPECT_EQ(Format::from_path("a.Vtt"), Format::Vtt);
    EXPECT_EQ(Format::from_path("a.ssa"), Format::Ass);
    EXPECT_EQ(Format::from_path("a.srt/."), Format::Srt);  // the last component is a.srt
    // A name that is nothing but .srt counts as a hidden file without an extension. Long names
    // such as subrip are accepted by from_name() but not as extensions.
    for (const char* bad : {".srt", "srt", "/", "a/..", "a.subrip", "a.webvtt", "a.", "x/.srt/"})
        EXPECT_EQ(Format::from_path(bad), std::nullopt) << bad;
    EXPECT_EQ(Format::from_path(fs::path("a.\xff" "srt")), std::nullopt);
}

TEST(SubtitleError, Texts) {
    EXPECT_EQ(SubtitleError::not_subtitle_file("notes.txt").message(), "not a .srt, .vtt, .ass or .ssa file: notes.txt");
    // The name is quoted and a quote mark inside it escaped, so the end of the name stays
    // recognisable.
    EXPECT_EQ(SubtitleError::unknown_format("mp\"4").message(),
              "unknown subtitle format \"mp\\\"4\": expected srt, vtt or ass");
    EXPECT_EQ(SubtitleError::unknown_encoding("klingon").message(), "unknown text encoding \"klingon\"");
    EXPECT_EQ(SubtitleError::invalid_text("UTF-8").message(), "the subtitle file is not valid UTF-8");
    EXPECT_EQ(SubtitleError::missing_webvtt_header().message(), "a WebVTT file must start with WEBVTT");
    EXPECT_EQ(SubtitleError::bad_ass_format("Format: A").message(), "unusable ASS Format line: Format: A");
    EXPECT_EQ(SubtitleError::bad_frame_rates(25, -1.5).message(), "frame rates must be positive: 25 -> -1.5");
    EXPECT_EQ(SubtitleError::output_is_input("/a/b.srt").message(), "the output is the input file itself: /a/b.srt");
    EXPECT_EQ(SubtitleError::output_exists("b.srt").message(), "the output already exists: b.srt");
    EXPECT_EQ(SubtitleError::io_error(cw::IoError::from_errno(ENOENT)).message(),
              "subtitle file I/O failed: No such file or directory");
}

TEST(SubtitleBlocks, SplitsAtBlankLinesAndFindsTiming) {
    // A line of spaces and tabs also counts as blank, a CR before the line break is removed, and
    // runs of blank lines produce no empty blocks.
    auto b = formats::blocks("\n\na\r\nb\n \t\nc\r\n\n\n");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(b[1], (std::vector<std::string_view>{"c"}));

    // The spaces inside the settings are kept here; only the outer ones go.
    auto t = formats::timing({"7", "00:00:01,000  -->\t00:00:02,000  align:start   line:0 "});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->line, 1u);
    EXPECT_EQ(t->start_ms, 1000u);
    EXPECT_EQ(t->end_ms, 2000u);
    EXPECT_EQ(t->settings, "align:start   line:0");
    // The time line may be the first or second line of a block, leaving room for one number or
    // identifier above it.
    EXPECT_FALSE(formats::timing({"1", "2", "00:00:01,000 --> 00:00:02,000"}));
    EXPECT_TRUE(formats::timing({"00:00:05,000 --> 00:00:05,000"}));
    // A cue may have no duration, but it must not end before it starts, even by 1 ms.
    EXPECT_FALSE(formats::timing({"00:00:05,000 --> 00:00:04,999"}));
}

TEST(SubRip, ReadsSkipsAndRenders) {
    auto p = parsed(
        "1\n00:00:01,000 --> 00:00:02,500 X1:0\n<i>Hello</i>\nworld\n\n"
        "2\nnoise\n00:00:03,000 --> 00:00:04,000\nthird-line timing\n\n"
        "3\n00:00:05,000 --> 00:00:04,999\nbackwards\n\n"
        "00:00:06,000 --> 00:00:06,000\n\n"
        "100:00:00,000 --> 100:00:01,000\nlong\n",
        Format::Srt);
    // Counted are the block with its times on the third line and the one that ends 1 ms before it
    // starts. A cue without text is kept.
    EXPECT_EQ(p.skipped, 2u);
    ASSERT_EQ(p.subtitles.cues.size(), 3u);
    EXPECT_EQ(p.subtitles.cues[0].text, "<i>Hello</i>\nworld");
    EXPECT_EQ(p.subtitles.cues[0].settings, "");
    EXPECT_EQ(p.subtitles.cues[1].text, "");
    EXPECT_EQ(p.subtitles.cues[2].start_ms, 360'000'000u);
    // Cues are numbered anew from 1, so the numbers of skipped blocks leave no gaps. The X1:0
    // after the times is not written back.
    EXPECT_EQ(render(p.subtitles),
              "1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i>\nworld\n\n"
              "2\n00:00:06,000 --> 00:00:06,000\n\n"
              "3\n100:00:00,000 --> 100:00:01,000\nlong\n");
    EXPECT_EQ(render(Subtitles{}), "");
}

TEST(WebVtt, HeaderRules) {
    struct Row {
        const char* text;
        bool ok;
    };
    // After WEBVTT the first line may only end or go on with a space or a tab. The CRLF row fails
    // because the CR is taken as part of that line, so line ends have to be normalised before
    // parse(), as decode_with() does.
    const Row rows[] = {
        {"WEBVTT", true},        {"WEBVTT - title\n", true}, {"WEBVTT\tx", true},
        {"WEBVTTX", false},      {"\nWEBVTT", false},        {"WEBVTT\r\n", false},
        {"webvtt", false},       {"", false},
    };
    for (const Row& r : rows) {
        auto p = parse(r.text, Format::Vtt);
        EXPECT_EQ(p.has_value(), r.ok) << r.text;
        if (!p) {
            EXPECT_EQ(p.error().kind, SubtitleError::Kind::MissingWebVttHeader);
        }
    }
    auto alone = parsed("WEBVTT", Format::Vtt);
    EXPECT_EQ(alone.subtitles.header, std::vector<std::string>{"WEBVTT"});
    EXPECT_TRUE(alone.subtitles.cues.empty());
}

TEST(WebVtt, ReadsCuesNotesAndRenders) {
    const char* text =
        "WEBVTT\nKind: captions\n\n"
        "NOTE made by hand\nsecond line\n\n"
        "STYLE\n::cue { color: red }\n\n"
        "intro\n00:00:01.000 --> 00:00:02.000   align:start \t size:50%\nHi &amp; bye\n\n"
        "NOTE dropped after a cue\n\n"
        "NOTEBOOK\n00:00:03.000 --> 00:00:04.000\nnot a note\n\n"
        "xy\n\n"
        "00:00:05.000 --> 00:00:06.000\n\n";
    auto p = parsed(text, Format::Vtt);
    EXPECT_EQ(p.skipped, 1u);  // "xy": a short first line is a cue block without timing
    // Blocks ahead of the first cue are kept as header lines with one empty line between them. The
    // note after a cue is dropped without adding to skipped.
    EXPECT_EQ(p.subtitles.header,
              (std::vector<std::string>{"WEBVTT", "Kind: captions", "", "NOTE made by hand", "second line", "",
                                        "STYLE", "::cue { color: red }"}));
    ASSERT_EQ(p.subtitles.cues.size(), 3u);
    EXPECT_EQ(p.subtitles.cues[0].id, "intro");
    // Unlike timing(), the parsed cue has its runs of spaces and tabs reduced to single spaces.
    EXPECT_EQ(p.subtitles.cues[0].settings, "align:start size:50%");
    EXPECT_EQ(p.subtitles.cues[0].text, "Hi &amp; bye");
    // NOTE opens a note only as a whole word, so NOTEBOOK is an ordinary cue identifier.
    EXPECT_EQ(p.subtitles.cues[1].id, "NOTEBOOK");
    EXPECT_EQ(p.subtitles.cues[2].id, std::nullopt);
    EXPECT_EQ(p.subtitles.cues[1].text, "not a note");
    EXPECT_EQ(render(p.subtitles),
              "WEBVTT\nKind: captions\n\nNOTE made by hand\nsecond line\n\nSTYLE\n::cue { color: red }\n"
              "\nintro\n00:00:01.000 --> 00:00:02.000 align:start size:50%\nHi &amp; bye\n"
              "\nNOTEBOOK\n00:00:03.000 --> 00:00:04.000\nnot a note\n"
              "\n00:00:05.000 --> 00:00:06.000\n");

    // A cue right under the WEBVTT line belongs to the header block.
    auto glued = parsed("WEBVTT\n00:00:01.000 --> 00:00:02.000\nhi\n", Format::Vtt);
    EXPECT_TRUE(glued.subtitles.cues.empty());
    EXPECT_EQ(glued.subtitles.header.size(), 3u);

    Subtitles empty;
    empty.format = Format::Vtt;
    // The signature line is written even without a stored header, since parse() would refuse the
    // file otherwise.
    EXPECT_EQ(render(empty), "WEBVTT\n");
}

TEST(Subtitles, CopiesAreDeep) {
    auto p = parsed("WEBVTT\n\nid\n00:00:01.000 --> 00:00:02.000\ntext\n", Format::Vtt);
    // Both a plain string and an optional one are changed in the copy; if the cues shared storage,
    // the original would change with them.
    Subtitles copy = p.subtitles;
    copy.cues[0].text += "!";
    *copy.cues[0].id += "2";
    EXPECT_EQ(p.subtitles.cues[0].text, "text");
    EXPECT_EQ(p.subtitles.cues[0].id, "id");
}
