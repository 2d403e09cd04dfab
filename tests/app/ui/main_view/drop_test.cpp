/*
 * Checks the texts and the rule behind the drop veil: how dragged names are joined and shortened,
 * how they are read back from a filled template, and when the veil is wanted. Each test calls free
 * functions with fixed input, so no window is needed and nothing passes from one test to the next.
 */
#include "app/ui/main_view/drop.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::drop {
namespace {

// Makes n names of equal length, each from its own letter: of(3, 2) gives "aa", "bb", "cc".
std::vector<std::string> of(std::size_t n, std::size_t chars, char c = 'a') {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(chars, static_cast<char>(c + i)));
    return out;
}

// The results fit 32 characters. Two names of 8 with ", " and " and 2 more" make 29, so both stay;
// two names of 10 with " and 1 more" would make 33, so one is left.
TEST(DropNames, LengthCases) {
    struct Case {
        std::vector<std::string> names;
        std::string_view lang;
        std::string expected;
    } cases[] = {
        {{}, "en", ""},
        {of(1, 10), "en", "aaaaaaaaaa"},
        {of(4, 8), "en", "aaaaaaaa, bbbbbbbb and 2 more"},
        {of(3, 10), "en", "aaaaaaaaaa and 2 more"},
        {of(3, 10), " FR ", "aaaaaaaaaa et 2 autre(s)"},
        {of(1, 40), "en", std::string(16, 'a') + "…" + std::string(15, 'a')},
        {of(6, 1), "en", "a, b, c, d, e, f"},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.lang, c.names), c.expected);
}

TEST(DropNames, ALongFirstNameIsShortenedToFitWithItsTail) {
    auto list = of(2, 60);
    std::string s = names("en", list);
    EXPECT_EQ(utf8::count(s), 32u);
    EXPECT_TRUE(s.ends_with(" and 1 more")) << s;
    EXPECT_NE(s.find("…"), std::string::npos);
    // Only the first names are read, however many come.
    std::vector<std::string> many(200000, std::string(100, 'x'));
    s = names("es", many);
    // 9 + 1 + 9 characters of the name and 13 of " y 199999 más" make 32 again.
    EXPECT_EQ(s, "xxxxxxxxx…xxxxxxxxx y 199999 más");
}

TEST(DropNames, OutsideNamesAreShownAndCountedInCharacters) {
    std::vector<std::string> list = {"\x1b[31mé\xff"};
    EXPECT_EQ(names("en", list), "\u241b[31mé\ufffd");
}

TEST(DropArgument, TakesTheNamesBackOnlyFromItsOwnTemplate) {
    EXPECT_EQ(argument("Cannot use {0}.", "Cannot use a.txt, b.txt."), "a.txt, b.txt");
    // An empty argument still counts as a match, unlike the empty optional of the cases below.
    EXPECT_EQ(argument("Cannot use {0}.", "Cannot use ."), "");
    EXPECT_FALSE(argument("Cannot use {0}.", "Open a video first: a.txt"));
    EXPECT_FALSE(argument("ab{0}ba", "aba")) << "shorter than the prefix and suffix together";
    EXPECT_FALSE(argument("no placeholder", "no placeholder"));
}

TEST(DropVeil, LeftOutOnlyOverTheUnfoldedBrowser) {
    const ImVec2 bmin(20, 400), bmax(600, 570);
    EXPECT_FALSE(veil_wanted(false, true, ImVec2(10, 10), bmin, bmax));
    EXPECT_TRUE(veil_wanted(true, false, ImVec2(10, 10), bmin, bmax));
    EXPECT_FALSE(veil_wanted(true, false, ImVec2(100, 500), bmin, bmax));
    EXPECT_TRUE(veil_wanted(true, true, ImVec2(100, 500), bmin, bmax)) << "a folded browser's strip is veiled";
}

}  // namespace
}  // namespace cw::app::ui::drop
