/*
 * Feeds byte streams to NdjsonDecoder and compares what comes out, as short strings, with a table
 * of fixtures. The same streams are then cut at every position, into single bytes and at random,
 * because the pieces a network delivers must not change the values, the errors or their order.
 * decode keeps apart what push and finish return, and flat drops that distinction for the split
 * tests. The last tests pin down a CR LF pair cut in two and the exact line limit.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/ndjson.h"

namespace {

using cw::net::NdjsonDecoder;
using cw::net::NdjsonError;
using cw::net::NdjsonResult;
using Lines = std::vector<std::string>;

constexpr std::size_t MiB = 1'048'576;

// Values are dumped as compact JSON, so white space in the input doesn't show in the expectations.
// The final return is reached only if the kind is none of the three handled above.
std::string describe(const NdjsonResult& r) {
    if (r) return r.value().dump();
    switch (r.error().kind) {
        case NdjsonError::Kind::TooLarge: return "too-large(" + std::to_string(r.error().limit) + ")";
        case NdjsonError::Kind::Unreadable: return "unreadable";
        case NdjsonError::Kind::Json: return "json: " + r.error().text;
    }
    return "?";
}

// What push gives, then "|" and what finish gives.
Lines decode(const Lines& pieces, std::size_t limit = MiB) {
    NdjsonDecoder d(limit);
    Lines out;
    for (const auto& p : pieces)
        for (const auto& r : d.push(p)) out.push_back(describe(r));
    // finish is called on an rvalue and uses the decoder up, so it has to come after the last
    // push. It yields whatever the unterminated last line gives: "[1,2]" without a line feed
    // appears as "|[1,2]".
    for (const auto& r : std::move(d).finish()) out.push_back("|" + describe(r));
    return out;
}

// The values and errors, wherever they came from.
Lines flat(Lines l) {
    // Removing the mark is unambiguous, since neither dumped JSON nor an error description starts
    // with "|".
    for (auto& s : l)
        if (!s.empty() && s[0] == '|') s.erase(0, 1);
    return l;
}

// The limit comes last so that fixtures which don't test it can leave it out. It counts the line
// without its terminator: "[12]" passes a limit of 4, while "[123]" has five bytes and fails.
struct Case {
    const char* name;
    std::string stream;
    Lines expected;
    std::size_t limit = MiB;
};

const std::vector<Case>& cases() {
    // Streams holding a NUL byte are built with an explicit length, because a plain literal would
    // end at the NUL. An overlong line is reported from push even when it never ends, so "[1234"
    // gives "too-large(4)" without the mark and finish adds nothing.
    static const std::vector<Case> all = {
        {"object, blanks, array without final lf", "{\"a\":1}\n\n   \n[1,2]", {"{\"a\":1}", "|[1,2]"}},
        {"any json type", "1\n\"s\"\nnull\ntrue\n", {"1", "\"s\"", "null", "true"}},
        {"crlf", "{\"a\":1}\r\n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
        {"cr alone", "1\r2\r", {"1", "2"}},
        {"unicode white space trimmed", "\xC2\xA0{}\xE3\x80\x80\t\n", {"{}"}},
        {"bom at start", "\xEF\xBB\xBF{}\n", {"{}"}},
        {"bom split from an unterminated first line", "\xEF\xBB\xBF[3]", {"|[3]"}},
        {"bad utf-8", "\xFF\n{}\n", {"unreadable", "{}"}},
        {"bad utf-8 last line", "{}\n\"\xC3\"", {"{}", "|unreadable"}},
        {"text after the value", "{\"a\":1} x\n",
         {"json: syntax error while parsing value - invalid literal; last read: '1} x'; "
          "expected end of input at line 1 column 9"}},
        {"errors do not stop the stream", "{\n[1]\n", {"json: syntax error while parsing object key - "
                                                      "unexpected end of input; expected string literal "
                                                      "at line 1 column 2",
                                                      "[1]"}},
        // Only the stream's first line loses a byte-order mark; on any other line, or a second
        // one, it is not JSON. Nor is a NUL byte after the value.
        {"bom on a later line", "{}\n\xEF\xBB\xBF{}\n",
         {"{}", "json: syntax error while parsing value - unexpected byte-order mark at line 1 column 1"}},
        {"second bom on the first line", "\xEF\xBB\xBF\xEF\xBB\xBF[1]",
         {"|json: syntax error while parsing value - unexpected byte-order mark at line 1 column 1"}},
        {"nul after the value", std::string("{\"a\":1} \0 x\n7\n", 14),
         {"json: syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 "
          "column 9",
          "7"}},
        {"nul inside a string", std::string("\"a\0\"\n", 5),
         {"json: syntax error while parsing value - invalid string: control character U+0000 (NUL) must be "
          "escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 3"}},
        {"reader message stays UTF-8", "{}\xC3\xA9\n",
         {"json: syntax error while parsing value - invalid literal; last read: '{}\xEF\xBF\xBD'; expected end "
          "of input at line 1 column 3"}},
        {"nesting past the strict limit", std::string(129, '[') + std::string(129, ']') + "\n" +
                                              std::string(128, '[') + std::string(128, ']') + "\n",
         {"json: nesting deeper than 128", std::string(128, '[') + std::string(128, ']')}},
        {"line at the limit", "[12]\n", {"[12]"}, 4},
        {"line over the limit", "[1]\n[123]\n7\n", {"[1]", "too-large(4)", "7"}, 4},
        {"overlong last line reported once", "1\n[1234", {"1", "too-large(4)"}, 4},
        {"overlong line then unterminated line", "[1234]\n[9]", {"too-large(4)", "|[9]"}, 4},
    };
    return all;
}

TEST(NdjsonDecoder, FixturesGiveTheirValues) {
    for (const auto& c : cases()) EXPECT_EQ(decode({c.stream}, c.limit), c.expected) << c.name;
}

TEST(NdjsonDecoder, FixturesGiveTheSameValuesAtEverySplit) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const Lines whole = flat(decode({c.stream}, c.limit));
        const auto& s = c.stream;
        // Both ends are included, so an empty first or last piece is tried too. The cuts also fall
        // inside a byte-order mark, a UTF-8 sequence and a CR LF pair.
        for (std::size_t i = 0; i <= s.size(); ++i)
            ASSERT_EQ(flat(decode({s.substr(0, i), s.substr(i)}, c.limit)), whole) << "split at " << i;
        Lines bytes, with_empty;
        for (char ch : s) {
            bytes.emplace_back(1, ch);
            with_empty.emplace_back(1, ch);
            // An empty piece after each byte must change nothing; in particular it must not be
            // taken for the end of the stream.
            with_empty.emplace_back();
        }
        EXPECT_EQ(flat(decode(bytes, c.limit)), whole);
        EXPECT_EQ(flat(decode(with_empty, c.limit)), whole);
    }
}

TEST(NdjsonDecoder, RandomStreamsGiveTheSameValuesAtEverySplit) {
    // The fragments are chosen to collide: \xC3 and \xA9 form one character when adjacent and are
    // bad UTF-8 apart, and a byte-order mark can land anywhere. With the limit of 8 used below,
    // two "12345" in a row already make an overlong line.
    const std::vector<std::string> tokens = {"{", "}", "[1]", "\"a\"", " ", "\n", "\r", "\r\n", "\xEF\xBB\xBF",
                                             "\xC3", "\xA9", "12345", "x", "\xC2\xA0", "null", ","};
    // The fixed seed gives the same streams on every run, so a failure can be repeated. Taking
    // remainders of the raw output keeps that true across standard libraries, whose distributions
    // may differ.
    std::mt19937 rng(20261231);
    for (int n = 0; n < 500; ++n) {
        std::string s;
        for (int k = static_cast<int>(rng() % 30); k > 0; --k) s += tokens[rng() % tokens.size()];
        SCOPED_TRACE(testing::PrintToString(s));
        const Lines whole = flat(decode({s}, 8));
        for (std::size_t i = 0; i <= s.size(); ++i)
            ASSERT_EQ(flat(decode({s.substr(0, i), s.substr(i)}, 8)), whole) << "split at " << i;
        for (int r = 0; r < 5; ++r) {
            Lines pieces;
            for (std::size_t at = 0; at < s.size();) {
                // Lengths run from 0 to 4. A zero adds an empty piece without moving on, and
                // substr shortens a piece that would run past the end.
                std::size_t len = rng() % 5;
                pieces.push_back(s.substr(at, len));
                at += len;
            }
            ASSERT_EQ(flat(decode(pieces, 8)), whole);
        }
    }
}

TEST(NdjsonDecoder, CrLfSplitBetweenCrAndLfIsOneLine) {
    // A CR ends a line by itself, so the value may already be out when the LF arrives; the LF must
    // then add neither a value nor an error. In the second check the 2 has no terminator and so
    // comes from finish.
    EXPECT_EQ(decode({"{\"a\":1}\r", "\n"}), Lines{"{\"a\":1}"});
    EXPECT_EQ(decode({"{\"a\":1}\r", "\n", "2"}), (Lines{"{\"a\":1}", "|2"}));
}

TEST(NdjsonDecoder, LineLimitOfOneMebibyte) {
    // The two quotes count towards the line, so this one is exactly 1,048,576 bytes and the next
    // is one byte longer.
    const std::string at = "\"" + std::string(MiB - 2, 'a') + "\"";
    const std::string over = "\"" + std::string(MiB - 1, 'a') + "\"";
    // The whole stream is a little over 3 MiB, so the first size delivers it in one push. The
    // second cuts it into many pieces, so a long line has to be gathered, and its length counted,
    // across pushes.
    for (std::size_t piece : {std::size_t{4 * MiB}, std::size_t{4093}}) {
        auto split = [&](const std::string& s) {
            Lines out;
            for (std::size_t i = 0; i < s.size(); i += piece) out.push_back(s.substr(i, piece));
            return out;
        };
        auto got = decode(split(at + "\n" + over + "\n[1]\n" + at));
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].size(), MiB);
        EXPECT_EQ(got[1], "too-large(1048576)");
        EXPECT_EQ(got[2], "[1]");
        EXPECT_EQ(got[3].size(), MiB + 1);  // from finish: "|" + the value
    }
}

}  // namespace
