/*
 * Runs the subtitle quality check over small cue lists placed on either side of each limit. Every
 * row builds a document from its cues and compares all the counters at once, so a rule that fires
 * when it should not is caught as well.
 */
#include <gtest/gtest.h>

#include "core/subtitles/qa.h"

using namespace cw::subtitles;

namespace {

Cue cue(std::uint64_t start, std::uint64_t end, std::string text) {
    return Cue{std::move(text), "", std::nullopt, std::nullopt, start, end};
}

qa::Issues check(std::vector<Cue> cues) {
    Subtitles d;
    d.cues = std::move(cues);
    return qa::check(d);
}

// Repeats a whole string rather than a char, so that a two-byte letter can be counted as one
// character.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(SubtitleQa, EachRuleAtItsThreshold) {
    struct Row {
        const char* what;
        std::vector<Cue> cues;
        qa::Issues expected;
    };
    const std::uint64_t slow = 100'000;  // long enough never to be too fast
    // The counters are, in order: lines over 42 characters, cues over two lines, cues over 17
    // characters a second, overlaps with the previous cue, and durations under 700 ms. Eighteen
    // characters in 1000 ms is 18 a second and counts; 17 does not. Cue 9 to 5 must count as
    // short, though 5 - 9 wraps to a huge unsigned number. With UINT64_MAX, multiplying the
    // duration by the limit would overflow.
    const Row rows[] = {
        {"no cues", {}, {}},
        {"43 chars", {cue(0, slow, repeat("a", 43))}, {1, 0, 0, 0, 0}},
        {"42 chars", {cue(0, slow, repeat("a", 42))}, {}},
        {"42 inside tags", {cue(0, slow, "<i>" + repeat("a", 42) + "</i>")}, {}},
        {"42 two-byte chars", {cue(0, slow, repeat("\xC3\xA9", 42))}, {}},
        {"blank lines left out", {cue(0, slow, "a\n\nb\n\nc")}, {0, 1, 0, 0, 0}},
        {"two lines", {cue(0, slow, "a\r\nb\n  ")}, {}},
        {"17 chars/s", {cue(0, 1000, repeat("a", 17))}, {}},
        {"18 chars/s", {cue(0, 1000, repeat("a", 18))}, {0, 0, 1, 0, 0}},
        {"longest duration", {cue(0, UINT64_MAX, repeat("a", 20))}, {}},
        {"zero length with text", {cue(5, 5, "a")}, {0, 0, 1, 0, 1}},
        {"end before start", {cue(9, 5, "")}, {0, 0, 0, 0, 1}},
        {"no visible text", {cue(0, 100, "{\\p1}m 0 0 l 1 1{\\p0}<i></i>")}, {0, 0, 0, 0, 1}},
        {"touching", {cue(0, 2000, "a"), cue(2000, 3000, "b")}, {}},
        {"overlapping", {cue(0, 2001, "a"), cue(2000, 3000, "b")}, {0, 0, 0, 1, 0}},
        {"out of order", {cue(5000, 6000, "a"), cue(1000, 2000, "b")}, {0, 0, 0, 1, 0}},
        {"only the previous cue counts", {cue(0, 9000, "a"), cue(1000, 2000, "b"), cue(3000, 4000, "c")},
         {0, 0, 0, 1, 0}},
        {"699 ms", {cue(0, 699, "")}, {0, 0, 0, 0, 1}},
        {"700 ms", {cue(0, 700, "")}, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(check(r.cues), r.expected) << r.what;
}
