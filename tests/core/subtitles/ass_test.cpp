/*
 * Feeds small ASS scripts to parse() and checks both the resulting Subtitles and the text render()
 * makes of it. A parsed script falls into three parts, the header lines up to the events section,
 * the cues and the trailer, and render() joins them again. Some cases build Subtitles by hand to
 * see what render() supplies when header, columns or event fields are absent or do not fit. Input
 * given to read() must parse; input that has to be refused goes to parse() directly.
 */
#include <gtest/gtest.h>

#include "core/subtitles/formats.h"
#include "core/subtitles/subtitles.h"

using namespace cw::subtitles;

namespace {

// The comment line and the Picture line are dropped uncounted, while two Dialogue lines are
// skipped and counted: one stops after 8 of the 10 columns, the other ends a second before it
// starts.
const char* kScript =
    "[Script Info]\n"
    "Title: test\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname\n"
    "Style: Default,Arial\n"
    "\n"
    "[events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "; a comment line\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello,\\Nworld, again\n"
    "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,note {\\i1}x\n"
    "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0\n"
    "Dialogue: 0,0:00:07.00,0:00:06.00,Default,,0,0,0,,backwards\n"
    "Picture: ignored\n"
    "\n"
    "[Fonts]\n"
    "fontname: a.ttf\n"
    "\n"
    "[Graphics]\n"
    "\n"
    "\n";

// ASSERT macros need a function returning void, so a failed parse is recorded with EXPECT and an
// empty Parsed is returned.
Parsed read(std::string_view text) {
    auto r = parse(text, Format::Ass);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r).value() : Parsed{};
}

}  // namespace

TEST(Ass, ReadsEventsAndKeepsSections) {
    auto p = read(kScript);
    const Subtitles& d = p.subtitles;
    EXPECT_EQ(p.skipped, 2u);
    EXPECT_EQ(d.header.size(), 8u);
    EXPECT_EQ(d.header.back(), "[events]");
    EXPECT_EQ(d.columns, formats::default_ass_columns());
    // The blank line between the two sections is kept and those at the end of the script are not.
    // The one before [Fonts] is absent too, because render() writes it itself.
    EXPECT_EQ(d.trailer, (std::vector<std::string>{"[Fonts]", "fontname: a.ttf", "", "[Graphics]"}));
    ASSERT_EQ(d.cues.size(), 2u);
    EXPECT_EQ(d.cues[0].text, "Hello,\nworld, again");
    EXPECT_EQ(d.cues[0].start_ms, 1000u);
    EXPECT_EQ(d.cues[0].end_ms, 2500u);
    ASSERT_TRUE(d.cues[0].ass);
    // The text is the last of the 10 columns, so its own commas do not split it further.
    EXPECT_EQ(d.cues[0].ass->fields.size(), 10u);
    EXPECT_EQ(d.cues[1].ass->kind, AssKind::Comment);

    EXPECT_EQ(render(d),
              "[Script Info]\nTitle: test\n\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n[events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello,\\Nworld, again\n"
              "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,note {\\i1}x\n"
              "\n[Fonts]\nfontname: a.ttf\n\n[Graphics]\n");
}

TEST(Ass, ColumnsAndFormatLines) {
    // Events before any Format line use the default columns, and those are written back.
    auto p = read("[Events]\nDialogue: 1,0:00:00.00,0:00:01.00,Top,,0,0,0,,x\n");
    EXPECT_EQ(p.subtitles.columns, formats::default_ass_columns());
    EXPECT_NE(render(p.subtitles).find("Format: Layer, Start, End, Style, Name, MarginL"), std::string::npos);

    // Text has to be the last column, since a text may hold commas. The message quotes the line
    // without its outer spaces.
    auto bad = parse("[Events]\n  Format: Layer, Start, End, Text, Style  \n", Format::Ass);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "unusable ASS Format line: Format: Layer, Start, End, Text, Style");

    // Own column order: the times and text are found by name.
    auto own = read("[Events]\nFormat: End, Start, Text\nDialogue: 0:00:02.00,0:00:01.00,a,b\n");
    ASSERT_EQ(own.subtitles.cues.size(), 1u);
    EXPECT_EQ(own.subtitles.cues[0].start_ms, 1000u);
    EXPECT_EQ(own.subtitles.cues[0].text, "a,b");
    EXPECT_EQ(render(own.subtitles), "[Events]\nFormat: End, Start, Text\nDialogue: 0:00:02.00,0:00:01.00,a,b\n");

    EXPECT_EQ(formats::ass_positions({"Start", "END", "Text"})->end, 1u);
    EXPECT_FALSE(formats::ass_positions({"Start", "End"}));
    EXPECT_EQ(formats::default_ass_field("MARKED"), "0");
    EXPECT_EQ(formats::default_ass_field("Style"), "Default");
    EXPECT_EQ(formats::default_ass_field("Name"), "");
}

TEST(Ass, WritesRoundedTimesAndDefaults) {
    Subtitles d;
    d.format = Format::Ass;
    struct Row {
        std::uint64_t ms;
        const char* clock;
    };
    // Clocks carry centiseconds, rounded half up: 1235 ms becomes 1.24 s, and 59,999 ms carries
    // over into the minutes.
    const Row rows[] = {{1234, "0:00:01.23"}, {1235, "0:00:01.24"}, {59'999, "0:01:00.00"},
                        {36'000'000, "10:00:00.00"}};
    for (const Row& r : rows) d.cues.push_back(Cue{"line\ntwo", "", std::nullopt, std::nullopt, r.ms, r.ms});
    std::string out = render(d);
    EXPECT_EQ(out.substr(0, out.find("Format:")), "[Script Info]\nScriptType: v4.00+\n\n[Events]\n");
    for (const Row& r : rows)
        EXPECT_NE(out.find(std::string("Dialogue: 0,") + r.clock + "," + r.clock + ",Default,,0,0,0,,line\\Ntwo\n"),
                  std::string::npos)
            << r.clock;

    // Saturating: the largest time does not wrap around to zero.
    Subtitles huge;
    huge.format = Format::Ass;
    huge.cues.push_back(Cue{"x", "", std::nullopt, std::nullopt, UINT64_MAX, UINT64_MAX});
    EXPECT_EQ(render(huge).find("0:00:00.00"), std::string::npos);

    // A field count that no longer matches the columns falls back to the defaults.
    Subtitles mismatch;
    mismatch.format = Format::Ass;
    // Three fields face ten default columns, so the stored 9 is not written as the layer, while
    // the kind Comment survives. 10 ms is one centisecond.
    mismatch.cues.push_back(Cue{"t", "", std::nullopt, AssEvent{{"9", "a", "b"}, AssKind::Comment}, 0, 10});
    EXPECT_NE(render(mismatch).find("Comment: 0,0:00:00.00,0:00:00.01,Default,,0,0,0,,t\n"), std::string::npos);
}

TEST(Ass, FilesWithoutEvents) {
    auto p = read("[Script Info]\nTitle: x\n\n");
    EXPECT_TRUE(p.subtitles.columns.empty());
    // A header without events is written back as it was, with no [Events] section added.
    EXPECT_EQ(render(p.subtitles), "[Script Info]\nTitle: x\n\n");
    Subtitles empty;
    empty.format = Format::Ass;
    EXPECT_EQ(render(empty), "[Script Info]\nScriptType: v4.00+\n\n[Events]\n");
}
