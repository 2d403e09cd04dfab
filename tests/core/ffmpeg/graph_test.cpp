/*
 * Drives the filter graph reader from single tokens up to whole graphs. Most tests are tables: a
 * row holds the graph text and the expected reading, and a loop prints that text when an
 * expectation fails. The token tests work on bytes paired with their source offsets; the graph
 * tests look at names, parameters, input labels, parameter spans and the flaw that ends a reading
 * early. Two smaller checks cover where a '|' may stand and how names are normalized.
 */
#include <gtest/gtest.h>

#include "core/ffmpeg/graph.h"

using namespace cw::ffmpeg::graph;
using Strings = std::vector<std::string>;

namespace {

// Pairs each byte with its index, so a token can be traced back to its place in the source. The
// offsets count bytes, not characters.
Chars chars_of(std::string_view s) {
    Chars out;
    for (std::size_t i = 0; i < s.size(); ++i) out.push_back({s[i], i});
    return out;
}

// Drops the offsets again, so that a token can be compared as plain text.
std::string text(const Chars& c) {
    std::string s;
    for (auto ch : c) s += ch.byte;
    return s;
}

// "key=value" or "value" for each parameter.
Strings params(const GraphFilter& f) {
    Strings out;
    // The joined text cannot tell a key from a keyless value that contains '='. "c0=FL" would look
    // the same whether c0 was read as a key or the whole was one value.
    for (const auto& p : f.parameters) out.push_back(p.key ? *p.key + "=" + p.value : p.value);
    return out;
}

TEST(GraphTokens, SyntaxCharacters) {
    const auto list = syntax_characters("a'b:c'\\:d\\");
    std::string listed;
    for (auto [off, c] : list) listed += std::to_string(off) + c;
    EXPECT_EQ(listed, "0a8d");
}

TEST(GraphTokens, GetToken) {
    struct Case {
        std::string in, terminators, token;
        // Index of the terminator that ended the token, or the input's length when none did. In
        // a\:b:c the colon at 2 is escaped, so reading goes on to the one at 4.
        std::size_t stop;
    };
    const Case cases[] = {
        {"  a b  ", ":", "a b", 7},
        {"a\\ ", ":", "a ", 3},         // an escaped blank is kept
        {"'a ' ", ":", "a ", 5},        // so is a quoted one
        {"'a  ", ":", "a", 4},          // an unclosed quote runs to the end, unprotected
        {"a\\", ":", "a\\", 2},         // a final backslash is a plain character
        {"a\\:b:c", ":", "a:b", 4},
        {"a':'b:c", ":", "a:b", 5},
        {"x[y]", "[],;", "x", 1},
        {"", ":", "", 0},
    };
    for (const auto& c : cases) {
        const auto t = get_token(chars_of(c.in), 0, c.terminators);
        EXPECT_EQ(text(t.chars), c.token) << c.in;
        EXPECT_EQ(t.stop, c.stop) << c.in;
    }
    // Offsets follow the entries they came from.
    const auto t = get_token(chars_of("\\a'b'"), 0, ":");
    // The source is \a'b', so a comes from offset 1 and b from 3. The backslash and quotes leave
    // the token without shifting the offsets of what remains.
    ASSERT_EQ(t.chars.size(), 2u);
    EXPECT_EQ(t.chars[0].offset, 1u);
    EXPECT_EQ(t.chars[1].offset, 3u);
}

TEST(GraphFilters, Reading) {
    struct Case {
        std::string graph;
        std::size_t index;  // which filter is looked at
        std::string name, raw;
        Strings parameters;
        Strings inputs;
        // Expected when quoting or one backslash shields a ':' from the graph level but leaves it
        // bare in the arguments; the parameters then stay empty. With three backslashes,
        // a\\\:b.srt, the graph level leaves a\:b.srt and the argument level a:b.srt, so the one
        // parameter is read and nothing is hidden.
        bool hidden = false;
        std::size_t count = 1;
    };
    // Some edges the rows fix: a label counts as input at the start or after ';' but not after
    // ','; raw_name keeps the quotes and backslashes that name loses; a trailing ',' or an empty
    // graph still gives a filter, with an empty name; "scale=::" gives two empty values, not
    // three; and a byte that is not UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"scale=1280:-2", 0, "scale", "scale", {"1280", "-2"}, {}},
        {"scale=w=1280:-2", 0, "scale", "scale", {"w=1280", "-2"}, {}},
        {"[0:a]loudnorm", 0, "loudnorm", "loudnorm", {}, {"0:a"}},
        {" [ in ] [b]overlay=x=1", 0, "overlay", "overlay", {"x=1"}, {"in", "b"}},
        {"a,[x]b", 1, "b", "b", {}, {}, false, 2},
        {"a;[x]b", 1, "b", "b", {}, {"x"}, false, 2},
        {"hflip[out]", 0, "hflip", "hflip", {}, {}},
        {"scale=1:2[out]junk", 0, "scale", "scale", {"1", "2"}, {}},
        {"subtitles='a:b.srt'", 0, "subtitles", "subtitles", {}, {}, true},
        {"subtitles=a\\:b.srt", 0, "subtitles", "subtitles", {}, {}, true},
        {"subtitles=a\\\\\\:b.srt", 0, "subtitles", "subtitles", {"a:b.srt"}, {}},
        {"sc'a'le=1:2", 0, "scale", "sc'a'le", {"1", "2"}, {}},
        {"sc\\ale", 0, "scale", "sc\\ale", {}, {}},
        {"pan=stereo|c0=FL|c1=FR", 0, "pan", "pan", {"stereo|c0=FL|c1=FR"}, {}},
        {"pan=c0=FL", 0, "pan", "pan", {"c0=FL"}, {}},
        {"scale=1:2,", 1, "", "", {}, {}, false, 2},
        {"", 0, "", "", {}, {}},
        {"drawtext=text='a, b; c'", 0, "drawtext", "drawtext", {"text=a, b; c"}, {}},
        {"eq=enable='between(t,1,5)':brightness=0.1", 0, "eq", "eq", {"enable=between(t,1,5)", "brightness=0.1"}, {}},
        {"scale=::", 0, "scale", "scale", {"", ""}, {}},
        {"scale= w = 5 ", 0, "scale", "scale", {"w=5"}, {}},
        // FFmpeg trims ASCII white space only: a trailing em space stays part of the name.
        {"null\xE2\x80\x83", 0, "null\xE2\x80\x83", "null\xE2\x80\x83", {}, {}},
        {"scale=k=\xFF", 0, "scale", "scale", {"k=\xEF\xBF\xBD"}, {}},
    };
    for (const auto& c : cases) {
        const auto fs = graph_filters(c.graph);
        // ASSERT rather than EXPECT, because the index below would run past the end of a shorter
        // list.
        ASSERT_EQ(fs.size(), c.count) << c.graph;
        const auto& f = fs[c.index];
        EXPECT_EQ(f.name, c.name) << c.graph;
        EXPECT_EQ(f.raw_name, c.raw) << c.graph;
        EXPECT_EQ(params(f), c.parameters) << c.graph;
        EXPECT_EQ(f.inputs, c.inputs) << c.graph;
        EXPECT_EQ(f.hidden_separator, c.hidden) << c.graph;
    }
}

// Labels are FFmpeg's tokens ended by ']': a ',' or ';' inside one is part of it, and an
// escaped or quoted ']' does not end it, so such labels (and any text left after a filter's
// arguments) end the reading with a flaw instead of letting a hidden filter pass unread.
TEST(GraphFilters, LabelsAndFlaws) {
    struct Case {
        std::string graph;
        // A flaw ends the reading, so the count includes the flawed filter but nothing after it:
        // "null=]drawtext=textfile=x" gives one filter, and drawtext is not among them.
        std::size_t count;
        std::string name;  // of the last filter read
        Strings inputs;    // of the first
        Flaw flaw;         // of the last
    };
    // A backslash in a label is a flaw whatever it escapes: [a\\] is refused although its ']' does
    // close the label. In arguments, by contrast, an escaped or quoted ']' is ordinary text.
    const Case cases[] = {
        {"[a\\]null=]drawtext=textfile=/elsewhere/secret.txt", 1, "", {}, Flaw::EscapedLabel},
        {"[a']'null=]hflip", 1, "", {}, Flaw::EscapedLabel},
        {"[a\\\\]hflip", 1, "", {}, Flaw::EscapedLabel},
        {"null[o\\]x],hflip", 1, "null", {}, Flaw::EscapedLabel},
        {"[a,b]null", 1, "null", {"a,b"}, Flaw::None},
        {"[a;b] null ; [ c ]hflip", 2, "hflip", {"a;b"}, Flaw::None},
        {"[]null", 1, "", {}, Flaw::BadLabel},
        {"[ ]null", 1, "", {}, Flaw::BadLabel},
        {"null[out", 1, "null", {}, Flaw::BadLabel},
        {"null=]drawtext=textfile=x", 1, "null", {}, Flaw::TextAfter},
        {"scale=1:2[out]junk", 1, "scale", {}, Flaw::TextAfter},
        {"null[x]=a", 1, "null", {}, Flaw::TextAfter},
        {"hflip[out] , null", 2, "null", {}, Flaw::None},
        {"null]", 1, "null]", {}, Flaw::None},  // ']' does not end a name: no such filter
        {"drawtext=text='a]b'", 1, "drawtext", {}, Flaw::None},
        {"drawtext=text=a\\]b", 1, "drawtext", {}, Flaw::None},
    };
    for (const auto& c : cases) {
        const auto fs = graph_filters(c.graph);
        ASSERT_EQ(fs.size(), c.count) << c.graph;
        EXPECT_EQ(fs.back().name, c.name) << c.graph;
        EXPECT_EQ(fs.front().inputs, c.inputs) << c.graph;
        EXPECT_EQ(fs.back().flaw, c.flaw) << c.graph;
    }
    // The table compares only the first filter's inputs, so the trimmed label of the second is
    // checked here.
    EXPECT_EQ(graph_filters("[a;b] null ; [ c ]hflip")[1].inputs, Strings{"c"});
    EXPECT_EQ(params(graph_filters("drawtext=text=a\\]b").front()), Strings{"text=a]b"});
}

TEST(GraphFilters, PipesOnlyInPan) {
    struct Case {
        // A graph without pipes passes too. A '|' is accepted only inside the arguments of a
        // filter spelled plainly as pan: one in a label, in another filter, after p\an, or in text
        // that follows the arguments turns the answer to false.
        std::string graph;
        bool only_pan;
    };
    const Case cases[] = {
        {"pan=stereo|c0=c0|c1=c1", true},
        {"[0:a]pan=mono|c0=c0[a];[a]volume=2", true},
        {"pan='stereo|c0=c0'", true},
        {"no pipe at all", true},
        {"aformat=sample_fmts=s16|fltp", false},
        {"[a|b]pan=mono|c0=c0", false},
        {"pan=mono|c0=c0[a|b]", false},
        {"pan=mono|c0=c0,aformat=cl=mono|stereo", false},
        {"p\\an=mono|c0=c0", false},
        {"pan=mono|c0=c0]x|y", false},
        {"|", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pipes_only_in_pan(c.graph), c.only_pan) << c.graph;
}

TEST(GraphFilters, ParameterSpans) {
    const std::string g = "[in]scale=w=1:h='2':3[out],null";
    const auto fs = graph_filters(g);
    ASSERT_EQ(fs.size(), 2u);
    Strings raw;
    // Spans are half-open byte ranges in the whole graph, quotes included. "[in]scale=" takes
    // bytes 0 to 9, so w=1 is 10 to 13, h='2' is 14 to 19 and 3 is 20 to 21.
    for (const auto& p : fs[0].parameters) raw.push_back(g.substr(p.span.start, p.span.end - p.span.start));
    EXPECT_EQ(raw, (Strings{"w=1", "h='2'", "3"}));
}

TEST(GraphNames, Normalize) {
    // Letters are lowered and '-' is dropped, while '_' and '.' stay as they are.
    EXPECT_EQ(normalize_name("LibX-264"), "libx264");
    EXPECT_EQ(normalize_name("a_b.C"), "a_b.c");
}

}  // namespace
