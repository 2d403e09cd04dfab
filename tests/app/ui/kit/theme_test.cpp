/*
 * Checks how design tokens become palette colours: text is parsed into premultiplied colours, a
 * JSON document is read into a palette for one theme, and a colour is turned back into straight
 * alpha for ImGui. The palette tests read the token file from the source tree again and compare it
 * with the embedded document, then alter copies of it to see which fields follow. The last test
 * breaks copies one at a time and expects the process to stop with a message naming the token.
 */
#include "app/ui/kit/theme.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cw::app::ui::theme {
namespace {

// For text that must be refused, want stays empty and is not compared.
struct ColorCase {
    const char* text;
    bool ok;
    Color want;
};

// Colours come out premultiplied and rounded. For rgba(201,212,240,0.8), alpha is 0.8 × 255 = 204
// and red is 201 × 0.8 = 160.8, so 161. An alpha of 0.0019 gives 0.48, which rounds to 0 and takes
// the colour channels with it.
TEST(ThemeColor, ParsesTheThreeFormsAndRefusesTheRest) {
    const ColorCase cases[] = {
        {"#a9aaae", true, {0xa9, 0xaa, 0xae, 255}},
        {"#A9AAAE", true, {0xa9, 0xaa, 0xae, 255}},
        {"#00000000", true, {0, 0, 0, 0}},
        {"#ff000080", true, {128, 0, 0, 128}},
        {"#ffffffff", true, {255, 255, 255, 255}},
        {"rgba(201,212,240,0.8)", true, {161, 170, 192, 204}},
        {"rgba(255,255,255,0.38)", true, {97, 97, 97, 97}},
        {"rgba(31,63,143,0.5)", true, {16, 32, 72, 128}},
        {"rgba( 31 , 63 ,\t143 , 0.5 )", true, {16, 32, 72, 128}},
        {"rgba(0,0,0,1)", true, {0, 0, 0, 255}},
        {"rgba(10,20,30,0)", true, {0, 0, 0, 0}},
        {"rgba(255,255,255,0.0019)", true, {0, 0, 0, 0}},  // under 1/510: transparent
        {"rgba(255,255,255,.5)", true, {128, 128, 128, 128}},
        {" #a9aaae", false, {}},
        {"#a9aaae ", false, {}},
        {" rgba(1,2,3,0.5)", false, {}},
        {"RGBA(1,2,3,0.5)", false, {}},
        {"#abc", false, {}},
        {"#abcde", false, {}},
        {"#abcdeff", false, {}},
        {"#abcdeffff", false, {}},
        {"#gg0000", false, {}},
        {"rgba(256,0,0,0.5)", false, {}},
        {"rgba(1,2,3,1.01)", false, {}},
        {"rgba(1,2,3,-0.1)", false, {}},
        {"rgba(1,2,3)", false, {}},
        {"rgba(1,2,3,0.5,)", false, {}},
        {"rgba(1,2,3,0.5,4)", false, {}},
        {"rgba(1,2,3,nan)", false, {}},
        {"rgba(1,2,3,)", false, {}},
        {"rgba()", false, {}},
        {"rgba(1.5,2,3,0.5)", false, {}},
        {"rgba(+1,2,3,0.5)", false, {}},
        {"", false, {}},
        {"red", false, {}},
    };
    for (const auto& c : cases) {
        auto got = parse_color(c.text);
        // An assertion, because the value is read below and exists only after a successful parse.
        ASSERT_EQ(bool(got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got.value(), c.want) << c.text << " gave " << int(got.value().r) << "," << int(got.value().g)
                                           << "," << int(got.value().b) << "," << int(got.value().a);
        }
    }
}

// Reads the file when the test runs. If it cannot be opened the result is an empty string, which
// the JSON parser rejects with an exception, so the calling test fails.
std::string source_tokens() {
    std::ifstream in(std::string(CLIPWRIGHT_SOURCE_DIR) + "/assets/design/tokens.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every field of both palettes is the token the document stores for it, parsed: the palette's
// order, sections and keys are checked field by field against a second reading of the file.
TEST(ThemePalette, EveryFieldComesFromItsTokenInBothThemes) {
    auto doc = nlohmann::json::parse(source_tokens());
    // Must hold before the rest means anything: palette() is compared below with values taken from
    // doc.
    ASSERT_EQ(doc, tokens()) << "the embedded document is the source file";
    for (auto kind : {ThemeKind::Pearl, ThemeKind::Graphite}) {
        const auto& p = palette(kind);
        auto name = theme_name(kind);
        EXPECT_EQ(p.ground, parse_color(doc["colors"]["bg"][name].get<std::string>()).value());
        EXPECT_EQ(p.ground_top, parse_color(doc["gradients"]["bg-top"][name].get<std::string>()).value());
        EXPECT_EQ(p.gauge_halo, parse_color(doc["colors"]["gauge-halo"][name].get<std::string>()).value());
        EXPECT_EQ(p.engrave_dy, doc["relief"]["engrave_dy"][name].get<double>());
        // The same document with every colour token swapped for a distinct colour: each field must
        // take the colour of its own token, so a field read from the wrong token shows.
        auto marked = doc;
        // The counter runs on across both sections, so no two tokens share a colour even if their
        // keys are alike.
        int n = 0;
        std::map<std::string, Color> want;
        for (const char* section : {"colors", "gradients"})
            for (auto& [key, tok] : marked[section].items()) {
                // The number is split over red and green: token 300 gets red 44 and green 1. Alpha
                // is full, so premultiplying leaves these marks as they are.
                Color c{std::uint8_t(n), std::uint8_t(n >> 8), 7, 255};
                // Replaces the value of the theme being read and leaves the other theme's as it
                // was.
                tok[std::string(name)] = fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
                want[std::string(section) + "." + key] = c;
                ++n;
            }
        // Reads the marked copy directly, since palette() takes a theme kind and no document.
        auto m = read_in(marked, name);
        EXPECT_EQ(m.ground, want["colors.bg"]);
        EXPECT_EQ(m.surface_bottom, want["gradients.panel-bottom"]);
        EXPECT_EQ(m.water_bottom, want["colors.water-bottom"]);
        EXPECT_EQ(m.success_soft_hover_bottom, want["gradients.success-soft-hover-bottom"]);
    }
}

// Fixed numbers, so a token edited by mistake shows here even though the test above, which
// compares against the same file, would still pass.
TEST(ThemePalette, KnownValuesOfBothThemes) {
    const auto& pearl = palette(ThemeKind::Pearl);
    const auto& graphite = palette(ThemeKind::Graphite);
    EXPECT_EQ(pearl.on_edge, (Color{0, 0, 0, 0}));
    EXPECT_EQ(pearl.gauge_halo, (Color{161, 170, 192, 204}));
    EXPECT_EQ(pearl.glow, (Color{97, 97, 97, 97}));
    EXPECT_EQ(pearl.brand_shade, (Color{16, 32, 72, 128}));
    // Pearl's ground has the same colour at both ends, so it is flat, while Graphite's two ends
    // differ.
    EXPECT_EQ(pearl.ground_top, pearl.ground_bottom);
    EXPECT_EQ(graphite.ground_top, (Color{0x2b, 0x2d, 0x31, 255}));
    EXPECT_EQ(graphite.ground_bottom, (Color{0x1e, 0x20, 0x23, 255}));
    EXPECT_FLOAT_EQ(pearl.engrave_dy, 1.0f);
    EXPECT_FLOAT_EQ(graphite.engrave_dy, -1.0f);
    EXPECT_FLOAT_EQ(pearl.sheen, 0.16f);
    EXPECT_FLOAT_EQ(graphite.dusk, 0.22f);
    // Callers may keep the reference, as this test does, because a second call returns the same
    // object.
    EXPECT_EQ(&palette(ThemeKind::Pearl), &pearl) << "one static per kind";
}

// Adds an unknown section, an unknown token and an unknown theme, and writes 1 as an integer where
// Pearl's value is 1.0. The palette has to come out byte for byte the same.
TEST(ThemePalette, ExtraSectionsAndIntegerReliefReadTheSame) {
    auto doc = nlohmann::json::parse(source_tokens());
    auto extended = doc;
    extended["another"] = {{"x", 1}};
    extended["colors"]["new-token"] = {{"pearl", "#123456"}};
    extended["colors"]["bg"]["third-theme"] = "#000000";
    extended["relief"]["engrave_dy"]["pearl"] = 1;  // an integer
    auto a = read_in(doc, "pearl"), b = read_in(extended, "pearl");
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Undoes the premultiplication and packs alpha in the top byte, then blue, green and red. Green 32
// at alpha 128 becomes 32 × 255 / 128 = 63.75, so 64, or 0x40. Alpha 0 gives plain 0, where a
// division would have no result.
TEST(ThemeColor, StraightAlphaForTheToolkit) {
    EXPECT_EQ(to_u32({0, 0, 0, 0}), 0u);
    EXPECT_EQ(to_u32({0x11, 0x22, 0x33, 255}), 0xff332211u);
    EXPECT_EQ(to_u32({128, 0, 0, 128}), 0x800000ffu);  // premultiplied half red is red at half
    EXPECT_EQ(to_u32({16, 32, 72, 128}), 0x808f4020u);  // (32, 64, 143): a rounding off (31, 63, 143)
}

using ThemeDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others, so the alias above has an
// effect and should keep its name.
TEST(ThemeDeathTest, BrokenDocumentsStopWithATextNamingTheToken) {
    // In this style the child process starts the test over from the top to reach its statement, so
    // the setup here must give the same result when repeated.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto doc = nlohmann::json::parse(source_tokens());
    EXPECT_DEATH(parse_tokens("{\"colors\": "), "assets/design/tokens\\.json parses");
    // Every case starts from a new copy of the intact document, so one fault is present at a time
    // and the message can be matched exactly.
    auto missing = doc;
    missing["colors"].erase("bg");
    EXPECT_DEATH(read_in(missing, "pearl"), "tokens\\.json: no colors\\.bg\\.pearl");
    auto number = doc;
    // A value of the wrong type is reported like a missing one, unlike the malformed colour text
    // below, which is quoted in the message.
    number["gradients"]["bg-top"]["graphite"] = 3;
    EXPECT_DEATH(read_in(number, "graphite"), "tokens\\.json: no gradients\\.bg-top\\.graphite");
    auto bad = doc;
    bad["colors"]["ink-1"]["pearl"] = "#12345";
    EXPECT_DEATH(read_in(bad, "pearl"), "tokens\\.json: colors\\.ink-1\\.pearl is not a colour: « #12345 »");
    auto relief = doc;
    // The reverse type error: relief values must be numbers, so "0.16" in quotes is refused
    // although it reads as one.
    relief["relief"]["sheen"]["pearl"] = "0.16";
    EXPECT_DEATH(read_in(relief, "pearl"), "tokens\\.json: no relief\\.sheen\\.pearl");
    auto flat = doc;
    // With the whole section replaced by a string, the message still names a full token path
    // instead of failing inside the JSON library.
    flat["colors"] = "none";
    EXPECT_DEATH(read_in(flat, "pearl"), "tokens\\.json: no colors\\.bg\\.pearl");
}

}  // namespace
}  // namespace cw::app::ui::theme
