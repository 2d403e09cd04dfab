/*
 * Checks that the event-stream decoder gives the same messages and errors however its input is cut
 * into pieces. decode pushes the pieces through a fresh decoder, finishes it and turns each
 * outcome into a line of text, so a whole run compares as one list of strings. A table of small
 * streams sets the expected lines; expect_split_invariant replays these and random streams at each
 * cut against the uncut run. Other tests cover when an event comes out, the sharing of ids, the 1
 * MiB limits and the line splitter's buffer.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/sse.h"

namespace {

using cw::net::SseDecoder;
using cw::net::SseError;
using cw::net::SseEvent;
using cw::net::SseResult;

constexpr std::size_t MiB = 1'048'576;

// Absent fields leave no tag, so unset and empty differ: "event: " is expected to give msg[x],
// while a present but empty name would print msg[x] event[].
std::string describe(const SseResult& r) {
    // Each case returns, so value() below is read only on success; a new error kind needs its own
    // case here.
    if (!r) {
        switch (r.error().kind) {
            case SseError::Kind::LineTooLong: return "line-too-long(" + std::to_string(r.error().limit) + ")";
            case SseError::Kind::Unreadable: return "unreadable";
            case SseError::Kind::DataTooLarge: return "data-too-large(" + std::to_string(r.error().limit) + ")";
            case SseError::Kind::Cut: return "cut";
        }
    }
    if (r.value().kind == SseEvent::Kind::End) return "end";
    const auto& m = r.value().message;
    std::string s = "msg[" + m.data + "]";
    if (m.event) s += " event[" + *m.event + "]";
    if (m.id) s += " id[" + *m.id + "]";
    return s;
}

// The line limit counts the field name but not the terminator: at 8, "data: 12" passes and "data:
// 123" fails. The data limit counts an event's joined data: at 5, "ab" and "cd" with the line feed
// between them just fit.
struct Limits {
    std::size_t line = MiB;
    std::size_t data = MiB;
};

// Feeds the pieces in order, then finishes; a finish error is the last line, after "|".
std::vector<std::string> decode(const std::vector<std::string>& pieces, Limits lim = {}) {
    // A new decoder for each call keeps the last id, a pending CR or a half-read line of one run
    // out of the next.
    SseDecoder d(lim.line, lim.data);
    std::vector<std::string> out;
    for (const auto& p : pieces)
        for (const auto& r : d.push(p)) out.push_back(describe(r));
    // finish consumes the decoder and gives a bare error, wrapped again here so that describe can
    // print it. The bar tells it from an error of push: an overlong unfinished line yields
    // line-too-long(8), then |cut.
    if (auto e = std::move(d).finish()) out.push_back("|" + describe(cw::err(*e)));
    return out;
}

// Every way of cutting the stream gives what one piece gives: each two-piece split, one
// byte at a time, and one byte at a time with empty pieces between.
void expect_split_invariant(const std::string& stream, Limits lim = {}) {
    const auto whole = decode({stream}, lim);
    // Both ends are included, so the first and the last split each have an empty piece; n bytes
    // give n + 1 splits.
    for (std::size_t i = 0; i <= stream.size(); ++i)
        ASSERT_EQ(decode({stream.substr(0, i), stream.substr(i)}, lim), whole) << "split at " << i;
    std::vector<std::string> bytes, with_empty;
    for (char c : stream) {
        bytes.emplace_back(1, c);
        with_empty.emplace_back(1, c);
        with_empty.emplace_back();
    }
    EXPECT_EQ(decode(bytes, lim), whole) << "one byte at a time";
    EXPECT_EQ(decode(with_empty, lim), whole) << "one byte at a time, empty pieces between";
}

using Lines = std::vector<std::string>;
using namespace std::string_literals;

struct Case {
    const char* name;
    std::string stream;
    Lines expected;
    Limits limits{};
};

// Each undecodable line gives its own error, so an event with two of them prints unreadable twice.
// An overlong line or too much data is reported once and the rest of its event is dropped.
const std::vector<Case>& cases() {
    // Literals are cut after \xBF because a hex escape takes in all hex digits that follow, and
    // the d and a of "data" are such digits. The stream with a NUL needs the s suffix; a plain
    // char pointer would end it there.
    static const std::vector<Case> all = {
        {"crlf", "data: hello\r\n\r\n", {"msg[hello]"}},
        {"lines joined", "data: a\ndata: b\n\n", {"msg[a\nb]"}},
        {"no space after colon", "data:a\n\n", {"msg[a]"}},
        {"only one space dropped", "data:  a\n\n", {"msg[ a]"}},
        {"empty data line", "data\n\n", {"msg[]"}},
        {"event name", "event: update\ndata: x\n\n", {"msg[x] event[update]"}},
        {"empty event name", "event: \ndata: x\n\n", {"msg[x]"}},
        {"event name is per event", "event: a\ndata: x\n\ndata: y\n\n", {"msg[x] event[a]", "msg[y]"}},
        {"id persists, bare id clears",
         "id: 7\ndata: x\n\ndata: y\n\nid\ndata: z\n\n",
         {"msg[x] id[7]", "msg[y] id[7]", "msg[z]"}},
        {"id of an event without data stays", "id: 3\n\ndata: x\n\n", {"msg[x] id[3]"}},
        {"id with NUL ignored", "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s,
         {"msg[a] id[1]", "msg[b] id[1]"}},
        {"comment and ping", ": keep-alive\n\nevent: ping\n\n", {}},
        {"unknown and miscased fields", "retry: 10\nData: no\nfoo\ndata: x\n\n", {"msg[x]"}},
        {"done ends the stream", "data: a\n\ndata: [DONE]\n\ndata: b\n\n\xff\n", {"msg[a]", "end"}},
        {"done with trailing space is data", "data: [DONE] \n\n", {"msg[[DONE] ]"}},
        {"done over two lines is data", "data: [DONE]\ndata:\n\n", {"msg[[DONE]\n]"}},
        {"cr cr", "data: a\r\rdata: b\r\r", {"msg[a]", "msg[b]"}},
        {"mixed terminators", "data: a\r\ndata: b\rdata: c\n\r\n", {"msg[a\nb\nc]"}},
        {"bom at start", "\xEF\xBB\xBF" "data: x\n\n", {"msg[x]"}},
        {"bom on a later line is kept", "data: x\n\n\xEF\xBB\xBF" "data: y\n\n\xEF\xBB\xBF\n\n", {"msg[x]"}},
        {"bom kept inside data", "data: \xEF\xBB\xBFz\n\n", {"msg[\xEF\xBB\xBFz]"}},
        {"multi-byte text", "data: h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\n\n", {"msg[h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80]"}},
        {"bad utf-8 skips the event",
         "data: a\ndata: \xC3\n\xFF\n\ndata: ok\n\n",
         {"unreadable", "unreadable", "msg[ok]"}},
        {"missing final blank line", "data: x\n", {"|cut"}},
        {"missing final line feed", "data: x", {"|cut"}},
        {"id alone then end", "id: 1\n", {"|cut"}},
        {"comment then end is no event", ": hi\n", {}},
        {"final cr completes the blank line", "data: x\r\n\r", {"msg[x]"}},
        {"partial comment line is cut", ": hi", {"|cut"}},
        // Small limits show the boundaries (the 1 MiB ones are tested below).
        {"line at the limit", "data: 12\n\n", {"msg[12]"}, {8, 100}},
        {"line over the limit drops its event",
         "data: ok\ndata: 123\ndata: z\n\ndata: b\n\n",
         {"line-too-long(8)", "msg[b]"}, {8, 100}},
        {"overlong last line", "data: 1234567", {"line-too-long(8)", "|cut"}, {8, 100}},
        {"overlong line after done", "data: [DONE]\n\ndata: 12345678901234567\n", {"end"}, {16, 100}},
        {"overlong comment line still counts", ": 12345678\ndata: x\n\ndata: y\n\n",
         {"line-too-long(8)", "msg[y]"}, {8, 100}},
        {"data at the limit", "data: ab\ndata: cd\n\n", {"msg[ab\ncd]"}, {100, 5}},
        {"data over the limit skips the event",
         "data: ab\ndata: cde\ndata: f\n\ndata: g\n\n",
         {"data-too-large(5)", "msg[g]"}, {100, 5}},
        {"data limit counts the joining line feed", "data: abc\ndata: d\n\n", {"msg[abc\nd]"}, {100, 5}},
        {"data limit one over with the line feed", "data: abc\ndata: de\n\n", {"data-too-large(5)"}, {100, 5}},
        {"rejected event then end", "data: abcdef\n", {"data-too-large(5)", "|cut"}, {100, 5}},
    };
    return all;
}

TEST(SseDecoder, FixturesGiveTheirEvents) {
    for (const auto& c : cases()) EXPECT_EQ(decode({c.stream}, c.limits), c.expected) << c.name;
}

TEST(SseDecoder, FixturesGiveTheSameEventsAtEverySplit) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        expect_split_invariant(c.stream, c.limits);
    }
}

// Streams built from the tokens that matter (terminators, field names, the end marker, a
// byte-order mark, halves of a two-byte character, lines near the small limits), cut at every
// point and at random points.
TEST(SseDecoder, RandomStreamsGiveTheSameEventsAtEverySplit) {
    // Under a line limit of 12, "data: " plus "[DONE]" is exactly 12 bytes and passes, while
    // "data:" plus "abcdefgh" is 13 and does not.
    const std::vector<std::string> tokens = {"data", "data:", "data: ", ":", " ", "event:", "event: e", "id:",
                                             "id: 9", "x", "[DONE]", "\n", "\r", "\r\n", "\n\n", "\xEF\xBB\xBF",
                                             "\xC3", "\xA9", "abcdefgh", "retry: 1", "Data:"};
    // The seed is fixed and the C++ standard lays down this generator's output, so each run tests
    // the same streams and a failure can be repeated.
    std::mt19937 rng(20261231);
    for (int n = 0; n < 500; ++n) {
        std::string s;
        for (int k = static_cast<int>(rng() % 30); k > 0; --k) s += tokens[rng() % tokens.size()];
        const Limits lim{12, 10};
        SCOPED_TRACE(testing::PrintToString(s));
        expect_split_invariant(s, lim);
        const auto whole = decode({s}, lim);
        for (int r = 0; r < 5; ++r) {
            std::vector<std::string> pieces;
            // Lengths run from 0 to 4: 0 adds an empty piece without moving on, and substr
            // shortens the last piece where it would pass the end.
            for (std::size_t at = 0; at < s.size();) {
                std::size_t len = rng() % 5;
                pieces.push_back(s.substr(at, len));
                at += len;
            }
            ASSERT_EQ(decode(pieces, lim), whole);
        }
    }
}

TEST(SseDecoder, CrAndLfInDifferentPiecesEndOneLine) {
    EXPECT_EQ(decode({"data: he", "llo\r", "\n\r\n"}), Lines{"msg[hello]"});
    // A piece that is exactly the LF of a pending CR yields nothing more.
    EXPECT_EQ(decode({"data: x\r", "\n", "\r", "\n"}), Lines{"msg[x]"});
    // The LF after a piece-ending CR is not a blank line: both data lines join.
    EXPECT_EQ(decode({"data: a\r", "\ndata: b\n\n"}), Lines{"msg[a\nb]"});
    // Only one LF belongs to the CR: the second LF is the blank line.
    EXPECT_EQ(decode({"data: x\r", "\n\n"}), Lines{"msg[x]"});
}

TEST(SseDecoder, BomInSeparatePieces) {
    // No single piece shows the whole mark, so the decoder must remember how much has matched;
    // otherwise these bytes would join the field name and the data would be lost.
    EXPECT_EQ(decode({"\xEF", "\xBB", "\xBF", "data: x\n\n"}), Lines{"msg[x]"});
}

TEST(SseDecoder, EventsComeOutAsSoonAsComplete) {
    SseDecoder d(MiB, MiB);
    // The data line is complete but its event is not; that takes the blank line opening the next
    // piece. That piece's own "data: b" then waits in turn, and an empty push does not release it.
    EXPECT_TRUE(d.push("data: a\n").empty());
    auto r = d.push("\ndata: b\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(describe(r[0]), "msg[a]");
    EXPECT_TRUE(d.push("").empty());
}

TEST(SseDecoder, DoneIgnoresLaterPiecesAndFinishesClean) {
    SseDecoder d(MiB, MiB);
    // In an ordinary stream the unfinished "data: x" would make finish report a cut; behind the
    // end marker it is ignored.
    auto r = d.push("data: [DONE]\n\ndata: x");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(describe(r[0]), "end");
    EXPECT_TRUE(d.done());
    EXPECT_TRUE(d.push("\n\ndata: y\n\n").empty());
    EXPECT_FALSE(std::move(d).finish().has_value());
}

TEST(SseDecoder, MessagesShareTheIdText) {
    SseDecoder d(MiB, MiB);
    auto r = d.push("id: 42\ndata: a\n\ndata: b\n\n");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_TRUE(r[0].value().message.id);
    // Equal pointers show that both messages refer to one string, not to equal copies, although
    // only the first event had an id line.
    EXPECT_EQ(r[0].value().message.id.get(), r[1].value().message.id.get());
    auto id = r[0].value().message.id;
    { SseDecoder gone = std::move(d); }
    EXPECT_EQ(*id, "42");  // outlives the decoder
}

// The limits every user gives: exactly 1 MiB passes, one byte more does not. Fed whole and
// in odd-sized pieces so the spanning-line path is taken too.
std::vector<std::string> in_pieces(const std::string& s, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += size) out.push_back(s.substr(i, size));
    return out;
}

TEST(SseDecoder, LineLimitOfOneMebibyte) {
    const std::string at = "data: " + std::string(MiB - 6, 'a') + "\n\n";
    // One letter more than the limit allows. "data: more" belongs to the same event and must
    // vanish with it, while "next" shows that decoding recovers after the blank line.
    const std::string over = "data: " + std::string(MiB - 5, 'a') + "\ndata: more\n\ndata: next\n\n";
    for (std::size_t piece : {at.size(), std::size_t{4093}, std::size_t{65536}}) {
        auto got = decode(in_pieces(at, piece));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), MiB - 6 + 5) << piece;  // "msg[" + data + "]"
        EXPECT_EQ(decode(in_pieces(over, piece)), (Lines{"line-too-long(1048576)", "msg[next]"})) << piece;
    }
}

TEST(SseDecoder, DataLimitOfOneMebibyte) {
    const std::size_t half = MiB / 2;
    // Two lines joined by a line feed: half + 1 + (half - 1) == 1 MiB.
    const std::string at = "data: " + std::string(half, 'a') + "\ndata: " + std::string(half - 1, 'b') + "\n\n";
    // Here the sum is half + 1 + half, one byte over. Each line stays far below the line limit, so
    // the error can come only from the data limit.
    const std::string over = "data: " + std::string(half, 'a') + "\ndata: " + std::string(half, 'b') +
                             "\ndata: c\n\ndata: next\n\n";
    for (std::size_t piece : {at.size() + over.size(), std::size_t{4093}}) {
        auto got = decode(in_pieces(at, piece));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), MiB + 5);
        EXPECT_EQ(decode(in_pieces(over, piece)), (Lines{"data-too-large(1048576)", "msg[next]"}));
    }
}

TEST(LineSplitter, BufferNeverGrowsPastTheLimit) {
    cw::net::LineSplitter s(1000);
    std::vector<std::string> lines;
    auto on_line = [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    };
    // The last piece brings the line to exactly 1000 bytes, so the too-long callback must not run.
    // A string left to double its storage as it grew could end with a capacity above 1000, which
    // the check below rules out.
    for (int i = 0; i < 999; ++i) s.feed("x", on_line, [] { FAIL(); });
    s.feed("y\n", on_line, [] { FAIL(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1000u);
    EXPECT_LE(s.buffer.capacity(), 1000u);
    EXPECT_TRUE(s.buffer.empty());
}

}  // namespace
