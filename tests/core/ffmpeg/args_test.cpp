/*
 * Tests three steps on ffmpeg argument text: splitting it into words, removing placeholders from
 * the words, and joining words back into text. Splitting has quoting rules of its own that differ
 * from a shell's and refuses some characters wherever they stand, apart from '|' in the arguments
 * of pan. Joining is tested through splitting, since its output must read back as the same words.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/args.h"

using namespace cw::ffmpeg::args;
using Words = std::vector<std::string>;

namespace {

TEST(ArgsSplit, QuotingRules) {
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"-i 'my clip.mp4' -vf 'scale=1280:-2'", {"-i", "my clip.mp4", "-vf", "scale=1280:-2"}},
        {"-i \"my clip.mp4\" -vf \"scale=1280:-2\"", {"-i", "my clip.mp4", "-vf", "scale=1280:-2"}},
        {"a'b c'd", {"ab cd"}},
        {"  -c \t copy  ", {"-c", "copy"}},
        {"'' \"\"", {"", ""}},
        {"\"a\\\"b\"", {"a\"b"}},                  // \" inside double quotes is a quote
        {"\"a\\nb\"", {"a\\nb"}},                   // any other backslash stays
        {"\"a\\\\\"b\"", {"a\\\"b"}},               // \\" leaves one backslash and a quote
        {"'a\\'", {"a\\"}},                         // inside single quotes a backslash stays
        {"a\\ b", {"a\\", "b"}},                    // outside quotes a backslash is a character
        {"x;<>*?()!#~", {"x;<>*?()!#~"}},
        {"", {}},
        {" \t ", {}},
        {"drawtext=text='caf\xC3\xA9'", {"drawtext=text=caf\xC3\xA9"}},
        // A '|' in pan's arguments, where the graph reader places it.
        {"-af pan=stereo|c0=c1|c1=c0", {"-af", "pan=stereo|c0=c1|c1=c0"}},
        {"-filter_complex \"[0:a]pan='mono|c0=c0'[a]\"", {"-filter_complex", "[0:a]pan='mono|c0=c0'[a]"}},
    };
    for (const auto& c : cases) {
        auto r = split(c.text);
        // Must stop the test on failure, as the next line dereferences the result.
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.words) << c.text;
    }
}

TEST(ArgsSplit, RefusalsAndTheirTexts) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"-i a.mp4 | sh", "arguments hold a forbidden character: '|'"},
        {"-af aformat=sample_fmts=s16|fltp", "arguments hold a forbidden character: '|'"},
        {"-af [x|y]pan=mono|c0=c0", "arguments hold a forbidden character: '|'"},
        {"-af 'pan=mono|c0=c0", "arguments hold a forbidden character: '|'"},
        {"a && b", "arguments hold a forbidden character: '&'"},
        {"$(id)", "arguments hold a forbidden character: '$'"},
        {"`id`", "arguments hold a forbidden character: '`'"},
        {"'a\nb'", "arguments hold a forbidden character: '\\n'"},
        {"a\rb", "arguments hold a forbidden character: '\\r'"},
        {std::string("a\0b", 3), "arguments hold a forbidden character: '\\0'"},
        {"a\x1b[0m", "arguments hold a forbidden character: '\\u{1b}'"},
        {"a\x7f", "arguments hold a forbidden character: '\\u{7f}'"},
        {"a\xC2\x85", "arguments hold a forbidden character: '\\u{85}'"},
        {"'never closed", "arguments end inside an unclosed quote"},
        {"\"never closed", "arguments end inside an unclosed quote"},
        {"\"ends with \\", "arguments end inside an unclosed quote"},
        // The first pass sees the whole text: a forbidden character wins over an open quote.
        {"'open $", "arguments hold a forbidden character: '$'"},
    };
    for (const auto& c : cases) {
        auto r = split(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(ArgsClean, PlaceholdersAndDanglingInputs) {
    struct Case {
        Words in;
        Words out;
        bool changed;
    };
    // A placeholder is cut out of its word, and the word is dropped if nothing remains:
    // "scale={output_file}" stays as "scale=". An -i that has lost its value goes too, so in the
    // last case the first -i is dropped because another option follows it, while the second keeps
    // b.mp4. A word that was empty from the start is not dropped.
    const Case cases[] = {
        {{"-i", "{input_file}", "-c", "copy"}, {"-c", "copy"}, true},
        {{"-i", "{input_file}"}, {}, true},
        {{"-vf", "scale={output_file}"}, {"-vf", "scale="}, true},
        {{"{output_file}"}, {}, true},
        {{"{current_file}{input_file}x"}, {"x"}, true},
        {{"-i", "-i", "-c", "copy"}, {"-c", "copy"}, true},
        {{"-i", "a.mp4", "-i"}, {"-i", "a.mp4"}, true},
        {{"-i", "-", "-i", ""}, {"-i", "-", "-i", ""}, false},  // "-" and "" count as values
        {{"-i", "a.mp4", "-c", "copy", ""}, {"-i", "a.mp4", "-c", "copy", ""}, false},
        {{"-i", "{input_file}", "-i", "b.mp4"}, {"-i", "b.mp4"}, true},
    };
    for (const auto& c : cases) {
        auto r = clean_placeholders(c.in);
        EXPECT_EQ(r.words, c.out) << ::testing::PrintToString(c.in);
        // The flag has to be right on its own, since a caller may rely on it without comparing the
        // words.
        EXPECT_EQ(r.changed, c.changed) << ::testing::PrintToString(c.in);
    }
}

// Joined words read back as the same words, whatever quotes, blanks and backslashes they hold.
TEST(ArgsJoin, SplitReadsTheJoinedWordsBack) {
    // Chosen to force quoting: blanks, both kinds of quote, a trailing backslash, a backslash
    // before a quote, and empty words. The pan case also checks that quoting does not hide the '|'
    // from the rule that allows it there.
    const Words cases[] = {
        {"-c:a", "copy", "-c:s", "copy"},
        {"-metadata", "title=my clip", "-vf", "drawtext=text='hi there'"},
        {"-metadata", "comment=say \"no\"", "x\\", "a\tb"},
        {"it's", "'", "\"", "''", "\\\""},
        {"", "-an", ""},
        {"-af", "pan=stereo|c0=c1|c1=c0"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok"},
        {},
    };
    for (const auto& words : cases) {
        // The exact text is left open here; what counts is that split returns the same words.
        const std::string text = join(words);
        auto back = split(text);
        ASSERT_TRUE(back) << text << ": " << back.error().message();
        EXPECT_EQ(*back, words) << text;
    }
    EXPECT_EQ(join({"-c", "copy"}), "-c copy") << "plain words stay as they are";
    // A single quote cannot stand inside single quotes, so the word is written as three touching
    // pieces: 'it', then the quote in double quotes, then 's a'. split reads touching pieces as
    // one word. The empty word needs its own pair of quotes, or it would vanish.
    EXPECT_EQ(join({"it's a", ""}), "'it'\"'\"'s a' ''");
}

}  // namespace
