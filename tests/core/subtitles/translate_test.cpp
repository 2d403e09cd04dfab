/*
 * Checks the path of a subtitle translation, from cues to numbered prompt lines and back. Cues
 * that are not ASS comments are picked out, cut into batches by count and length, and written one
 * per line under their numbers. The answer is read back by those numbers, and a line that is
 * ambiguous is left out rather than guessed. Further checks judge a single translation against its
 * source, and the accepted texts are then put back by position, so the numbering must stay the
 * same from prompt to apply. Most tests are tables of input and expected result.
 */
#include "core/subtitles/translate.h"

#include <gtest/gtest.h>

namespace cw::subtitles::translate {
namespace {

using Map = ReplyMap;

// Without a kind the cue carries no ASS event, like a cue from a plain format; spoken must keep
// such cues too.
Cue cue(std::string text, std::optional<AssKind> ass = std::nullopt) {
    Cue c;
    c.text = std::move(text);
    if (ass) c.ass = AssEvent{{}, *ass};
    return c;
}

// The filler is one byte per character, so these sizes hold in bytes and characters alike; the
// difference between the two gets its own check in the batch test.
std::vector<Cue> sized(std::initializer_list<std::size_t> sizes) {
    std::vector<Cue> out;
    for (std::size_t n : sizes) out.push_back(cue(std::string(n, 'a')));
    return out;
}

TEST(LanguageTag, LettersThenSubtags) {
    // The first part has two or three letters, and later parts have two to eight letters or
    // digits: "de-12345678" has eight and passes, while nine are refused below.
    for (const char* tag : {"fr", "eng", "pt-BR", "zh-Hant-TW", "es-419", "de-12345678"})
        EXPECT_TRUE(is_language_tag(tag)) << tag;
    // The check is strict about form: surrounding spaces and underscores fail here, although
    // prompt, same_language and language_sibling trim spaces. Letters must be ASCII, so "ço"
    // fails.
    for (const char* tag : {"", "f", "fren", "pt-", "pt-B", "de-123456789", "pt_BR", " fr", "fr ", "1a", "pt--BR", "ço"})
        EXPECT_FALSE(is_language_tag(tag)) << tag;
}

TEST(TranslateSpoken, LeavesAssCommentsOut) {
    // The first cue has no ASS event and still counts as spoken; only the Comment kind is dropped.
    std::vector<Cue> doc{cue("a"), cue("note", AssKind::Comment), cue("b", AssKind::Dialogue)};
    auto s = spoken(doc);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, "a");
    EXPECT_EQ(s[1].text, "b");
    EXPECT_TRUE(spoken({cue("x", AssKind::Comment)}).empty());
}

TEST(TranslateBatches, CueAndCharacterLimits) {
    struct Case {
        std::vector<Cue> cues;
        std::vector<Range> ranges;
    };
    std::vector<Cue> hundred(100, cue("hi"));
    std::vector<Cue> forty(40, cue("x"));
    std::vector<Cue> forty_one(41, cue("x"));
    // Ranges are half open. A batch ends at 40 cues, or earlier when the next cue would take it
    // above 2,400 characters: 1200 + 1200 fits exactly, while 2399 + 1 + 1 puts the last cue in a
    // second batch. A cue is never split, so one of 5,000 characters gets a batch to itself. No
    // cues give no ranges.
    const std::vector<Case> cases{
        {{}, {}},
        {hundred, {{0, 40}, {40, 80}, {80, 100}}},
        {forty, {{0, 40}}},
        {forty_one, {{0, 40}, {40, 41}}},
        {sized({1000, 1000, 1000}), {{0, 2}, {2, 3}}},
        {sized({1200, 1200}), {{0, 2}}},
        {sized({5000}), {{0, 1}}},
        {sized({1, 2400, 3}), {{0, 1}, {1, 2}, {2, 3}}},
        {sized({2399, 1, 1}), {{0, 2}, {2, 3}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(batches(cases[i].cues), cases[i].ranges) << "case " << i;
    // Characters, not bytes: 2,000 two-byte letters and one more cue fit one batch.
    std::string e;
    // Counted in bytes the first cue would be 4,000 long, over the limit by itself, and "a" would
    // land in a second range.
    for (int i = 0; i < 2000; ++i) e += "\u00e9";
    EXPECT_EQ(batches({cue(e), cue("a")}), (std::vector<Range>{{0, 2}}));
}

TEST(TranslatePrompt, InstructionsExamplesAndNumberedLines) {
    // The numbers are the caller's and do not restart in a batch. A line break inside a cue
    // becomes <br>, because the reply is read line by line and each cue must therefore stay on one
    // line.
    auto p = prompt("pt-BR", {}, {{41, "Hello\nthere"}, {42, "Bye"}});
    EXPECT_EQ(p.instructions,
              "Translate each numbered subtitle line into Portuguese (pt-BR). Return every number exactly once, one per "
              "line, as N|text. Keep <\u2026> and {\u2026} tags unchanged. <br> marks a line break. Do not merge, split, "
              "add or drop lines. No commentary.");
    EXPECT_EQ(p.batch, "41|Hello<br>there\n42|Bye");

    // The language name is found by the first part of the tag, ignoring case and with "_" as well
    // as "-" as separator. The trimmed tag follows in its own spelling; a tag without a known name
    // stands alone.
    for (auto [tag, description] : std::vector<std::pair<std::string, std::string>>{
             {"DE", "German (DE)"}, {" zh_Hant ", "Chinese (zh_Hant)"}, {"tlh", "tlh"}, {"pt_BR", "Portuguese (pt_BR)"}})
        EXPECT_NE(prompt(tag, {}, {}).instructions.find("into " + description + "."), std::string::npos) << tag;

    // Copies are skipped and at most three examples are used, in the order given.
    auto q = prompt("de", {{"OK", "OK"}, {"Yes", "Ja"}, {"a\nb", "c\nd"}, {"No", "Nein"}, {"Four", "Vier"}}, {{1, "x"}});
    // "OK" is dropped as a copy, the next three pairs are taken, and "Four" is one too many.
    // Example lines start with "# " instead of a number, so they cannot pass for lines to
    // translate.
    EXPECT_EQ(q.batch, "# Yes\n# Ja\n# a<br>b\n# c<br>d\n# No\n# Nein\n1|x");
}

TEST(TranslateReply, ReadsNumberedLines) {
    struct Case {
        std::string answer;
        std::vector<std::uint64_t> asked;
        Map map;
    };
    // Text inside <think> is skipped, and an unclosed <think> swallows everything after it. A
    // number answered twice loses both answers, and a third does not bring it back. After the bar
    // one space is removed: "5|  two spaces" keeps the second. Only the exact "<br>" becomes a
    // line break. A number too large for 64 bits makes the line no answer instead of wrapping
    // round to another number.
    const std::vector<Case> cases{
        {"<think>plan</think>1| Hallo<br>du\n2|Tsch\u00fcss\n7|extra", {1, 2}, {{1, "Hallo\ndu"}, {2, "Tsch\u00fcss"}}},
        {"1|a\n1|b\n2|c", {1, 2}, {{2, "c"}}},
        {"1|a\n1|b\n1|c", {1}, {}},
        {"<think>1|a\n2|b", {1, 2}, {}},
        {"<think>x</think>1|a<think>2|b</think>\n2|c", {1, 2}, {{1, "a"}, {2, "c"}}},
        {"12 | text", {12}, {{12, "text"}}},
        {"12: text\n#12|text\ntwelve|text", {12}, {}},
        {"12|", {12}, {{12, ""}}},
        {"  007|seven  \r\n8|<BR><br/>", {7, 8}, {{7, "seven  "}, {8, "<BR><br/>"}}},
        {"5|  two spaces", {5, 5}, {{5, " two spaces"}}},
        {"99999999999999999999|overflow\n3|ok", {3}, {{3, "ok"}}},
        {"1|a|b", {1}, {{1, "a|b"}}},
        {"\u30001|wide space first", {1}, {{1, "wide space first"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_reply(c.answer, c.asked), c.map) << c.answer;
}

TEST(TranslateReply, WholeOnlyWhenEveryAskedLineIsAnsweredOnceByItself) {
    struct Case {
        std::string answer;
        std::vector<std::uint64_t> asked;
        bool whole;
    };
    const std::vector<Case> cases{
        {"<think>4|plan</think>Sure:\n3|a\n4|b<br>c\n\n5|", {3, 4, 5}, true},
        {"3|a\n4|b", {3, 4, 5}, false},                    // a line missing
        {"3|a\n3|b\n4|c\n5|d", {3, 4, 5}, false},        // a number twice
        {"3|a\n4|b\n5|c\n6|d", {3, 4, 5}, false},        // a number not asked
        {"99999999999999999999|x\n3|a", {3}, true},        // no number: not a line at all
        {"3|a 4|b\n4|b", {3, 4}, false},                   // a line that answers two
        {"3|a<br>4|b\n4|b", {3, 4}, false},
        {"3|a <i>4 | b\n4|b", {3, 4}, false},
        {"3|a 4|b\n4|b", {3}, false},                      // 4 was not asked, but is a line of its own
        {"3|Score 12|0\n4|b", {3, 4}, true},               // 12 was not asked: text
        {"3|see 3|x\n4|b", {3, 4}, true},                  // its own number again: text
        {"3|a4|b\n4|b", {3, 4}, true},                     // glued to a word: text
    };
    for (const auto& c : cases) {
        const auto reply = read_batch(c.answer, c.asked);
        EXPECT_EQ(reply.whole, c.whole) << c.answer;
        // The lines are the same as read_reply gives even when the reply is not whole, so good
        // lines of a partial answer can still be used.
        EXPECT_EQ(reply.lines, read_reply(c.answer, c.asked)) << c.answer;
    }
}

TEST(TranslateReply, SameLanguageByThePrimaryPart) {
    struct Case { std::string_view a, b; bool same; };
    // The whole first part is compared, not a prefix: "fil" and "fi" differ. Case, spaces and the
    // kind of separator do not count.
    for (const Case& c : {Case{"fr", "fr", true}, Case{"FR-ca", "fr", true}, Case{" pt_BR", "pt-PT", true},
                          Case{"en", "fr", false}, Case{"zh-Hant", "zh", true}, Case{"fil", "fi", false}})
        EXPECT_EQ(same_language(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TranslateApply, ReplacesNumberedCuesAndRestoresAroundComments) {
    std::vector<Cue> cues{cue("a"), cue("b")};
    apply(cues, {});
    EXPECT_EQ(cues[0].text, "a");
    // Numbers are positions counted from one, so 2 changes cues[1]; 0 and 9 fit no cue and are
    // ignored.
    apply(cues, {{2, "B"}, {9, "ignored"}, {0, "none"}});
    EXPECT_EQ(cues[0].text, "a");
    EXPECT_EQ(cues[1].text, "B");

    std::vector<Cue> doc{cue("one", AssKind::Dialogue), cue("note", AssKind::Comment), cue("two", AssKind::Dialogue)};
    doc[2].start_ms = 5000;
    auto s = spoken(doc);
    // Numbering runs over the spoken cues, so "two" is number 2 here though it is third in the
    // document. restore has to step over the comment to put it back in the right place.
    apply(s, {{1, "eins"}, {2, "zwei"}});
    restore(doc, s);
    EXPECT_EQ(doc[0].text, "eins");
    EXPECT_EQ(doc[1].text, "note");
    EXPECT_EQ(doc[2].text, "zwei");
    EXPECT_EQ(doc[2].start_ms, 5000u);
    // A short list leaves the rest; a long one is cut.
    std::vector<Cue> plain{cue("x"), cue("y")};
    restore(plain, {cue("X")});
    EXPECT_EQ(plain[1].text, "y");
    restore(plain, {cue("1"), cue("2"), cue("3")});
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].text, "2");
}

TEST(TranslateSibling, NamesBesideTheInput) {
    struct Case {
        std::string input;
        std::string tag;
        Format format;
        std::uint32_t counter;
        std::string out;
    };
    // A last name part shaped like a language tag is replaced, which includes "end" in "the.end";
    // "2020" is no tag and stays. Counter 1 is not written, and higher ones go before the tag. An
    // empty stem leaves no leading dot, and a byte that is not UTF-8 becomes U+FFFD.
    const std::vector<Case> cases{
        {"/v/movie.en.srt", "fr", Format::Srt, 1, "/v/movie.fr.srt"},
        {"/v/movie.en.srt", "fr", Format::Srt, 3, "/v/movie.3.fr.srt"},
        {"/v/show.SSA", "de", Format::Ass, 1, "/v/show.de.ssa"},
        {"/v/show.ass", "de", Format::Ass, 1, "/v/show.de.ass"},
        {"/v/movie.2020.srt", "fr", Format::Srt, 1, "/v/movie.2020.fr.srt"},
        {"/v/the.end.srt", "fr", Format::Srt, 1, "/v/the.fr.srt"},
        {"notes.srt", "pt-BR", Format::Srt, 1, "notes.pt-BR.srt"},
        {"/v/clip.de.vtt", "de", Format::Vtt, 2, "/v/clip.2.de.vtt"},
        {"/v/clip.vtt", " es ", Format::Vtt, 1, "/v/clip.es.vtt"},
        {"/v/", "fr", Format::Srt, 1, "/v/subtitles.fr.srt"},
        {"/v/.srt", "fr", Format::Srt, 1, "/v/fr.srt"},
        {"/v/.srt", "fr", Format::Srt, 2, "/v/2.fr.srt"},
        {"/v/bad\xff.srt", "fr", Format::Srt, 1, "/v/bad\xef\xbf\xbd.fr.srt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(language_sibling(c.input, c.tag, c.format, c.counter).string(), c.out) << c.input << " " << c.counter;
}

TEST(TranslateLineChecks, OneLineBlankLinesAndTags) {
    // "\r\n" must count as one break, or the first line would be followed by two <br>.
    EXPECT_EQ(one_line("a\r\nb\rc\nd<br>e"), "a<br>b<br>c<br>d<br>e");
    // Both "\n" and "<br>" separate lines. Empty text is one blank line, and a break at the end
    // leaves a blank line after it.
    for (auto [text, blank] : std::vector<std::pair<std::string, std::size_t>>{
             {"", 1}, {"a", 0}, {"a\n\nb", 1}, {"a\n", 1}, {" \n\t", 2}, {"a<br> <br>b", 1}})
        EXPECT_EQ(blank_lines(text), blank) << text;

    auto t = tags("<i>x</I> <font color='red'>y</font> {\\an8} <br> <b > <fontx> <> {} {pos} <u <s>");
    // The result is sorted by bytes, "/" before letters, so it does not depend on where the tags
    // stood. Repeats are kept, so a lost second <i> shows. <br> is not listed, being a line break.
    EXPECT_EQ(t, (std::vector<std::string_view>{"</I>", "</font>", "<font color='red'>", "<i>", "<s>", "{\\an8}"}));
    EXPECT_EQ(tags("<i>a<i>"), (std::vector<std::string_view>{"<i>", "<i>"}));
}

TEST(TranslateLineChecks, ValidTranslations) {
    struct Case {
        std::string source;
        std::string translation;
        bool ok;
    };
    // A translation may move tags and add a line break, but not lose or change a tag or add a
    // blank line. For "Hi" 48 characters pass and 49 do not. "-->" is refused because SRT and
    // WebVTT use it in timing lines. Numbered text passes: this check knows nothing of numbering,
    // which read_batch handles.
    const std::vector<Case> cases{
        {"", "", true},
        {"Hi", "", false},
        {"Hi", " \n ", false},
        {"Hi", std::string(48, 'x'), true},
        {"Hi", std::string(49, 'x'), false},
        {"Hello world", "Hallo\nWelt", true},
        {"Hello world", "Hallo\n\nWelt", false},
        {"<i>Yes</i>", "<i>Ja</i>", true},
        {"<i>Yes</i>", "Ja", false},
        {"<i>Yes</i>", "<b>Ja</b>", false},
        {"{\\i1}Yes", "Ja{\\i1}", true},
        {"Time", "00:01 --> 00:02", false},
        {"Hi", "1|Hallo\n2|extra", true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid(c.source, c.translation), c.ok) << c.source << " -> " << c.translation;
}

TEST(TranslateLineChecks, WordsAndCopies) {
    // Tags with their attributes, numbers and outer punctuation are dropped, while an apostrophe
    // inside a word stays. Lowercasing reaches past ASCII, as "été" shows.
    EXPECT_EQ(words("<i>Hello,</i> world! 42"), (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(words("It's 5 o'clock."), (std::vector<std::string>{"it's", "o'clock"}));
    EXPECT_EQ(words("<font color='red'>Stop</font>"), (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(words("--- ...").empty());
    EXPECT_EQ(words("STRASSE\nÉTÉ"), (std::vector<std::string>{"strasse", "été"}));

    const std::string spaced_ten = "我 你 他 她 它 们 是 的 了 在";
    const std::string spaced_seven = "我 你 他 她 它 们 是";
    struct Case {
        std::string a;
        std::string b;
        bool copy;
    };
    // Copies are judged by words, so case and punctuation do not hide one. Very little text proves
    // nothing: "I" or seven spaced single characters may rightly stay the same, while ten count as
    // a copy. Unspaced Chinese text counts even as a single word.
    const std::vector<Case> cases{
        {"Hello!", "hello", true}, {"Hello", "Hallo", false}, {"OK", "OK", true},
        {"I", "I", false},         {"42 ...", "42 ...", false}, {spaced_ten, spaced_ten, true},
        {spaced_seven, spaced_seven, false}, {"我们是朋友", "我们是朋友", true}, {"<i>a b</i>", "a b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(copied(c.a, c.b), c.copy) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace cw::subtitles::translate
