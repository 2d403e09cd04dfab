/*
 * Covers three steps that lead from a video to readable subtitle text: choosing a subtitle file
 * beside the video, stripping markup from a cue, and rendering the matching cues within a byte
 * budget. File choice is tested with empty files, since names and file types decide it. The
 * rendering tests build their parsed documents by hand and need no disk.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/subtitles/transcript.h"
#include "core/utf8.h"
#include "support/tempdir.h"

using namespace cw::subtitles;
using namespace std::chrono_literals;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

Cue cue(std::uint64_t start, std::uint64_t end, std::string text) {
    return Cue{std::move(text), "", std::nullopt, std::nullopt, start, end};
}

Parsed doc(std::vector<Cue> cues, std::uint64_t skipped = 0) {
    Parsed p;
    p.subtitles.cues = std::move(cues);
    p.skipped = skipped;
    return p;
}

}  // namespace

TEST(TranscriptFile, ChoosesTheVideosSubtitles) {
    struct Row {
        std::vector<const char*> files;
        const char* expected;  // "" for none
    };
    // The bare stem beats one with a language, English beats French even with .vtt against .srt,
    // and .vtt beats .ssa. Capitals in the suffix are accepted after a middle part but not
    // directly after the stem. An empty middle part, as in "movie..srt", does not count.
    const Row rows[] = {
        {{"movie.srt", "movie.en.srt"}, "movie.srt"},
        {{"movie.fr.srt", "movie.en.vtt"}, "movie.en.vtt"},
        {{"movie.SRT"}, ""},
        {{"movie.ssa", "movie.vtt"}, "movie.vtt"},
        {{"movie..srt", "movie.forced.fr.ASS"}, "movie.forced.fr.ASS"},
        {{"movies.en.srt", "movie.en.txt", "movie.srt.bak"}, ""},
    };
    for (const Row& r : rows) {
        // A new directory for each row, or files from earlier rows would join the choice.
        TempDir dir;
        write_bytes(dir / "movie.mp4", "");
        for (const char* f : r.files) write_bytes(dir / f, "");
        auto got = transcript::default_file(dir / "movie.mp4");
        if (*r.expected)
            EXPECT_EQ(got, dir / r.expected) << r.files[0];
        else
            EXPECT_EQ(got, std::nullopt) << r.files[0];
    }
}

TEST(TranscriptFile, LinksFoldersAndHiddenVideos) {
    TempDir dir;
    write_bytes(dir / "elsewhere.srt", "");
    fs::create_symlink(dir / "elsewhere.srt", dir / "movie.srt");
    fs::create_directory(dir / "movie.vtt");
    write_bytes(dir / "movie.zz.ass", "");
    // The link and the folder have better names but are not regular files themselves, so both are
    // passed over for the lowest-ranked name.
    EXPECT_EQ(transcript::default_file(dir / "movie.mp4"), dir / "movie.zz.ass");

    write_bytes(dir / ".clip.srt", "");
    write_bytes(dir / ".clip.en.srt", "");
    // A hidden video gets no subtitles, even with matching names beside it.
    EXPECT_EQ(transcript::default_file(dir / ".clip.mp4"), std::nullopt);
    EXPECT_EQ(transcript::default_file(dir / ".."), std::nullopt);
    // A name without a dot is all stem.
    write_bytes(dir / "raw.srt", "");
    EXPECT_EQ(transcript::default_file(dir / "raw"), dir / "raw.srt");
}

TEST(TranscriptText, StripsMarkup) {
    struct Row {
        const char* text;
        const char* visible;
    };
    // From \p1 or \p2 up to \p0 the text is a drawing and is dropped, even across other override
    // blocks. \h and \n become spaces while \N stays. A "<" counts as a tag only if a tag really
    // follows: in "<a<b>" just "<b>" goes. Entities stay as they are.
    const Row rows[] = {
        {"{\\p1}m 0 0 l 100 0{\\p0}Hello", "Hello"},
        {"<font color=red>Hi</font>", "Hi"},
        {"a < b", "a < b"},
        {"x\\hy\\nz\\N", "x y z\\N"},
        {"{\\pos(1,2)\\p2}draw{\\i1}more{\\p0\\b1}text", "text"},
        {"{ unclosed", "{ unclosed"},
        {"<-x> <> <a<b>", "<-x> <> <a"},
        {"&amp;", "&amp;"},
    };
    for (const Row& r : rows) EXPECT_EQ(transcript::strip_markup(r.text), r.visible) << r.text;
    // The limit on what stands between the brackets is 64 characters: 65 stay as text, 64 are
    // removed as a tag.
    std::string long_tag = "<" + std::string(65, 'a') + ">";
    EXPECT_EQ(transcript::strip_markup(long_tag), long_tag);
    EXPECT_EQ(transcript::strip_markup("<" + std::string(64, 'a') + ">x"), "x");
    EXPECT_EQ(transcript::clean("Hello\n  world  "), "Hello / world");
    EXPECT_EQ(transcript::clean("<i></i>\n \t"), "");
}

TEST(TranscriptRender, SummaryWindowAndQuery) {
    Parsed p = doc({cue(9000, 10000, "ends at start"), cue(9000, 10001, "Overlaps  the\nstart"),
                    cue(15000, 16000, "{\\i1}middle{\\i0}"), cue(20000, 21000, "at the end"),
                    cue(12000, 13000, "<i></i>")},
                   2);
    // A cue matches if it ends after the start of the window and begins before its end. So 9000 to
    // 10000 is out, 9000 to 10001 is in, and the one starting at 20000 is out. The cue at 12000
    // lies inside but has no visible text, which leaves 2 of 5.
    EXPECT_EQ(transcript::render(p, "movie.srt", 10s, 20s, std::nullopt, 12288),
              "movie.srt: 5 cues (2 unreadable, skipped), from 00:00:10.000 to 00:00:20.000; 2 matching:"
              "\n[00:00:09.000 \u2192 00:00:10.001] Overlaps the / start"
              "\n[00:00:15.000 \u2192 00:00:16.000] middle");
    // The query is trimmed and lower-cased before it is compared and shown.
    EXPECT_EQ(transcript::render(p, "m", std::nullopt, 10500ms, std::string("  XYZ "), 12288),
              "m: 5 cues (2 unreadable, skipped), from 00:00:00.000 to 00:00:10.500, containing \"xyz\"; "
              "no cue matches");
    EXPECT_EQ(transcript::render(p, "m", 15s, std::nullopt, std::string("MIDDLE"), 12288),
              "m: 5 cues (2 unreadable, skipped), from 00:00:15.000 to the end, containing \"middle\"; 1 matching:"
              "\n[00:00:15.000 \u2192 00:00:16.000] middle");
    // A query of blanks counts as no query, so all cues match except the one without visible text:
    // 4 of 5.
    EXPECT_EQ(transcript::render(p, "m", std::nullopt, std::nullopt, std::string("   "), 12288).substr(0, 36),
              "m: 5 cues (2 unreadable, skipped); 4");

    Parsed comment = doc({cue(0, 1000, "note")});
    // A Comment event is counted in the total but never listed.
    comment.subtitles.cues[0].ass = AssEvent{{}, AssKind::Comment};
    EXPECT_EQ(transcript::render(comment, "a.ass", std::nullopt, std::nullopt, std::nullopt, 12288),
              "a.ass: 1 cues; no cue matches");
}

TEST(TranscriptRender, Budget) {
    std::vector<Cue> cues;
    // Cue i starts at i seconds, so a cue's number can be read from its time.
    for (int i = 0; i < 100; ++i) cues.push_back(cue(i * 1000, i * 1000 + 500, "line number " + std::to_string(i)));
    Parsed p = doc(cues);
    std::string out = transcript::render(p, "x", std::nullopt, std::nullopt, std::nullopt, 1000);
    EXPECT_LE(out.size(), 1000u);
    auto note = out.rfind("\n\u2026 truncated at ");
    ASSERT_NE(note, std::string::npos);
    // Every line written is whole; the note names the first cue left out.
    std::size_t lines = static_cast<std::size_t>(std::count(out.begin(), out.begin() + note, '\n'));
    // The summary has no newline before it, so the newlines ahead of the note count the cues
    // written. With 20 written, the first one left out is number 20, at 00:00:20.000, and 80
    // remain.
    std::string at = fmt::format("00:00:{:02}.000", lines);
    EXPECT_EQ(out.substr(note), fmt::format("\n\u2026 truncated at {}; {} cues remain; call again with start={}", at,
                                            100 - lines, at));

    // Smaller than the summary: the whole summary, an ellipsis alone, then the note.
    std::string tiny = transcript::render(p, "x", std::nullopt, std::nullopt, std::nullopt, 10);
    // The first cue counts as used up although only an ellipsis stands for it. The suggested start
    // therefore moves on to 1 s, and a caller who follows it cannot get the same answer for ever.
    EXPECT_EQ(tiny, "x: 100 cues; 100 matching:\u2026\n\u2026 truncated at 00:00:01.000; 99 cues remain; "
                    "call again with start=00:00:01.000");

    // A first line longer than the budget is cut at a character boundary.
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
    Parsed accents = doc({cue(0, 1000, text)});
    std::string cut = transcript::render(accents, "x", std::nullopt, std::nullopt, std::nullopt, 300);
    EXPECT_TRUE(cw::utf8::is_valid(cut));
    // 160 of the 300 bytes are held back, and no note follows as no cue remains. Of the 140 left,
    // the summary and time stamp take 55 and the ellipsis 3, so 82 bytes hold 41 whole two-byte
    // letters.
    EXPECT_EQ(cut.size(), 300u - 160u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
}
