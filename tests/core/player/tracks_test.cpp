// Tracks: labels, the codec table, companion files, the default and the chosen track,
// load outcomes and the text at a position.
#include <gtest/gtest.h>

#include "core/player/tracks.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::player::tracks;
using ffmpeg::probe::Metadata;
using ffmpeg::probe::StreamInfo;

namespace {

// Tracks are built from hand-made metadata and name lists, without running ffmpeg. The tests then
// follow a track's path: select_subtitle hands back a source when something has to be loaded,
// finish_subtitle stores the text or reports the error, and cue_at reads the selected track. The
// texts run parallel to the subtitle list, so the two must grow together. SubtitleText is also
// tested alone, for cleaning, order and lookup.
Duration ms(std::uint64_t v) { return {v / 1000, static_cast<std::uint32_t>(v % 1000 * 1'000'000)}; }

StreamInfo stream(std::optional<std::string> codec, std::optional<std::string> lang = {},
                  std::optional<std::string> title = {}) {
    StreamInfo s;
    s.codec = std::move(codec);
    s.language = std::move(lang);
    s.title = std::move(title);
    return s;
}

// Takes the times unchecked, so tests can pass cues that are empty or end before they start.
subtitles::Cue cue(std::uint64_t start, std::uint64_t end, std::string text) {
    subtitles::Cue c;
    c.start_ms = start;
    c.end_ms = end;
    c.text = std::move(text);
    return c;
}

}  // namespace

TEST(Tracks, LabelsAndCodecTable) {
    Metadata m;
    m.path = "/videos/clip.mkv";
    m.audio = {stream("aac", "eng", "Stereo"), stream("ac3")};
    m.subtitles = {stream("subrip", "deu"), stream("hdmv_pgs_subtitle"), stream("eia_608"), stream(std::nullopt),
                   stream("mov_text", {}, "Notes")};
    Tracks t = Tracks::create(m, {});
    EXPECT_EQ(t.audio, (std::vector<AudioTrack>{{"1 \u00b7 eng \u00b7 Stereo", 0}, {"2 \u00b7 ac3", 1}}));
    // A label is the number, the language if known, then the title, or the codec where there is no
    // title. Streams with an unlisted codec or none are left out, but the others keep their place:
    // the third entry is still number 5 and Stream{4}.
    EXPECT_EQ(t.subtitles, (std::vector<SubtitleTrack>{{"1 \u00b7 deu \u00b7 subrip", Stream{0}},
                                                        {"2 \u00b7 hdmv_pgs_subtitle", Picture{1}},
                                                        {"5 \u00b7 Notes", Stream{4}}}));
    // A picture track has a slot too, though it never gets a text, so one index serves both lists.
    EXPECT_EQ(t.texts.size(), 3u);
    EXPECT_FALSE(t.selected_subtitle);
    EXPECT_EQ(t.selected_audio, 0u);
    EXPECT_EQ(stream_label(3, stream(std::nullopt)), "4");
}

TEST(Tracks, CompanionFilesDefaultAndAdding) {
    test::TempDir dir{"cw-tracks"};
    for (const char* name : {"Holiday.MP4", "holiday.en.srt", "holiday.srt", "holiday.mp3", "holiday.txt"})
        test::write_bytes(dir / name, "x");
    // A stored name that is not UTF-8 is found again from its lossy listing name.
    const fs::path raw = dir / fs::path(std::string("holiday.\xff.ass"));
    test::write_bytes(raw, "x");

    Metadata m;
    m.path = dir / "Holiday.MP4";
    // Tracks come from this list, not from the folder: holiday.txt is on disk but not named here.
    // The .mp3 shares the stem and is still no subtitle.
    const std::vector<std::string> names = {"Holiday.MP4", "holiday.en.srt", "holiday.mp3", "holiday.srt",
                                            "holiday.\xef\xbf\xbd.ass"};
    Tracks t = Tracks::create(m, names);
    ASSERT_EQ(t.subtitles.size(), 3u);
    EXPECT_EQ(t.subtitles[0], (SubtitleTrack{"holiday.en.srt", Companion{dir / "holiday.en.srt"}}));
    EXPECT_EQ(t.subtitles[2].label, "holiday.\xef\xbf\xbd.ass");
    // The label keeps the replacement character, while the path holds the raw byte, without which
    // the file could not be opened.
    EXPECT_EQ(std::get<Companion>(t.subtitles[2].source).path, raw);
    // The stem must equal the media's, ignoring case; "holiday.en" does not.
    EXPECT_EQ(t.default_subtitle(m.path), 1u) << "holiday.srt, not holiday.en.srt";

    EXPECT_EQ(t.add_companion(dir / "notes.txt"), std::nullopt);
    // extra.vtt was never written: adding goes by the name and does not need the file to exist.
    const auto added = t.add_companion(dir / "extra.vtt");
    EXPECT_EQ(added, 3u);
    EXPECT_EQ(t.add_companion(dir.path().string() + "//extra.vtt"), 3u) << "same path, another spelling";
    EXPECT_EQ(t.subtitles.size(), 4u);
    EXPECT_EQ(t.texts.size(), 4u);
    // Adding a companion does not select it.
    EXPECT_FALSE(t.selected_subtitle);

    Tracks none = Tracks::create(m, {"Holiday.MP4", "holiday.en.srt"});
    EXPECT_EQ(none.default_subtitle(m.path), std::nullopt);
}

TEST(Tracks, SelectingAndFinishing) {
    Metadata m;
    m.path = "/v/a.mkv";
    m.subtitles = {stream("subrip"), stream("dvd_subtitle"), stream("ass")};
    Tracks t = Tracks::create(m, {});

    // An empty result means only that there is nothing to load; the track is selected all the
    // same.
    EXPECT_EQ(t.select_subtitle(1), std::nullopt) << "a picture track loads nothing";
    EXPECT_EQ(t.selected_subtitle, 1u);
    EXPECT_EQ(t.cue_at(ms(0)), std::nullopt);
    // An index past the end clears the selection instead of keeping track 1.
    EXPECT_EQ(t.select_subtitle(7), std::nullopt);
    EXPECT_FALSE(t.selected_subtitle);

    EXPECT_EQ(t.select_subtitle(0), SubtitleSource{Stream{0}});
    EXPECT_EQ(t.finish_subtitle(0, SubtitleText::from_cues({cue(0, 1000, "Hi")})), std::nullopt);
    EXPECT_EQ(t.cue_at(ms(500)), "Hi");
    EXPECT_EQ(t.select_subtitle(0), std::nullopt) << "already loaded";

    auto& logs = test::fresh_log_capture();
    // Track 0 is selected here, so the failure of track 2 is returned and logged but leaves the
    // selection alone.
    EXPECT_EQ(t.finish_subtitle(2, err(std::string("broken"))), "broken") << "another track";
    EXPECT_EQ(t.selected_subtitle, 0u);
    EXPECT_TRUE(logs.has(log::Level::Warn, kTarget, "the subtitle track 2 cannot be shown: broken"));
    // A failure is not remembered: choosing the track again hands back its source for another try.
    EXPECT_EQ(t.select_subtitle(2), SubtitleSource{Stream{2}});
    EXPECT_EQ(t.finish_subtitle(2, err(std::string("broken"))), "broken");
    EXPECT_FALSE(t.selected_subtitle) << "the failed selected track";
    EXPECT_FALSE(t.texts[2]);
    // There is no track 9, so a late result for it is dropped, error and all.
    EXPECT_EQ(t.finish_subtitle(9, err(std::string("late"))), std::nullopt);
    EXPECT_EQ(t.select_subtitle(0), std::nullopt) << "kept while another was chosen";
    EXPECT_EQ(t.cue_at(ms(500)), "Hi");
}

TEST(SubtitleText, CleaningAndOverlaps) {
    const SubtitleText text = SubtitleText::from_cues({
        cue(2000, 4000, "B"),
        cue(1000, 3000, "A"),
        cue(5000, 5000, "never"),
        cue(6000, 5000, "backwards"),
        cue(7000, 8000, "<i>Hello</i> {\\an8}world\\hagain"),
        cue(8000, 9000, "  one \r\n\r\n\t two  \n"),
        cue(9000, 9500, "<b>{}</b>"),
        cue(9500, 9600, "keep <unclosed and the rest"),
        cue(9600, 9700, "a <b <c> d"),
    });
    // Starts are inclusive and ends exclusive: at 3000 A is gone and B remains. An unclosed tag
    // swallows the rest of its cue, and a tag runs to the first closing bracket, so "a <b <c> d"
    // keeps both spaces around the gap.
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {999, std::nullopt},    {1000, "A"},         {2500, "A\nB"},
        {3000, "B"},            {4000, std::nullopt}, {5000, std::nullopt},
        {7500, "Hello world again"}, {8000, "one\ntwo"}, {9200, std::nullopt},
        {9550, "keep"},         {9650, "a  d"},
    };
    for (const auto& [at, want] : cases) EXPECT_EQ(text.cue_at(ms(at)), want) << at;
    // Of nine cues three are dropped: the one of no length, the backwards one and the one left
    // blank by cleaning.
    EXPECT_EQ(text.cues.size(), 6u);
    EXPECT_EQ(text.cues[0].text, "A") << "sorted by start";
    // This position in milliseconds does not fit in 64 bits; it has to count as past the last cue.
    EXPECT_EQ(text.cue_at(Duration{UINT64_MAX, 999'999'999}), std::nullopt) << "saturates";

    // Equal starts keep the file's order.
    EXPECT_EQ(SubtitleText::from_cues({cue(0, 10, "first"), cue(0, 10, "second")}).cue_at(ms(5)), "first\nsecond");
}

TEST(SubtitleText, CueAtTheEndOfTenThousandCues) {
    std::vector<subtitles::Cue> cues;
    // Each cue leaves a gap of 100 ms: the last runs from 9'999'000 to 9'999'900, so 9'999'950
    // falls after it.
    for (std::uint64_t i = 0; i < 10'000; ++i) cues.push_back(cue(i * 1000, i * 1000 + 900, "cue " + std::to_string(i)));
    const SubtitleText text = SubtitleText::from_cues(cues);
    EXPECT_EQ(text.cue_at(ms(9'999'500)), "cue 9999");
    EXPECT_EQ(text.cue_at(ms(9'999'950)), std::nullopt);
    EXPECT_EQ(text.cue_at(ms(20'000'000)), std::nullopt);
}
