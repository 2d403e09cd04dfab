/*
 * Checks the command palette in steps: folding of text, the filter and its scores, the table of
 * entries, then whole frames with recorded keys and a pointer. The filter tests bring lists of
 * their own, while the frame tests use the real entries and so depend on their order. In each
 * simulated run the recorded keys reach the palette before it draws and reports a chosen action.
 * Tests that look for an entry's label set English first.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/palette.h"

#include <SDL.h>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"
#include <imgui_internal.h>
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::palette {
namespace {

namespace actions = chat::app_actions;

std::vector<Entry> labelled(std::initializer_list<std::string_view> labels) {
    std::vector<Entry> out;
    for (auto l : labels) out.push_back({std::string(l), {}});
    return out;
}

// Match::entry is an index into the filtered list, so that same list must be passed here. The
// order of the matches is kept, so ranking can be compared as plain text.
std::vector<std::string> labels_of(const std::vector<Entry>& list, const std::vector<Match>& m) {
    std::vector<std::string> out;
    for (const Match& x : m) out.push_back(list[x.entry].label);
    return out;
}

TEST(PaletteFold, LowerCaseThenTheAccentTable) {
    struct Case {
        std::string_view in;
        std::u32string out;
    } cases[] = {
        {"ÉCRAN", U"ecran"},   {"Çà Où", U"ca ou"},      {"ãåæõøýÿ", U"ãåæõøýÿ"},
        {"ÑÜÏ", U"nui"},       {"İ", U"i\u0307"},         // one upper case, two lower-case characters
        {"\xff", U"\ufffd"},   {"", U""},
    };
    // A byte that is not valid UTF-8 becomes U+FFFD, and letters outside the accent table, such as
    // ã or ø, stay as they are.
    for (const auto& c : cases) EXPECT_EQ(folded(c.in), c.out) << c.in;
}

TEST(PaletteFilter, ScoresFollowTheRule) {
    const auto list = labelled({"Forward 10 seconds", "Stop the player", "Theme — Light"});
    EXPECT_EQ(filtered(list, "st"), (std::vector<Match>{{1, 9}}));
    // The letters must come in order but need not touch: both "Stop the player" and "Theme —
    // Light" match. The second ranks first although it is later in the list, so score goes before
    // list order.
    const auto tl = filtered(list, "tl");
    ASSERT_EQ(tl.size(), 2u);
    EXPECT_EQ(tl[0], (Match{2, 5}));
}

TEST(PaletteFilter, AccentsMatchBothWaysButTildeOnlyItself) {
    const auto list = labelled({"Thème", "Theme", "São", "Sao"});
    EXPECT_EQ(labels_of(list, filtered(list, "thé")), (std::vector<std::string>{"Thème", "Theme"}));
    EXPECT_EQ(labels_of(list, filtered(list, "the")), (std::vector<std::string>{"Thème", "Theme"}));
    EXPECT_EQ(labels_of(list, filtered(list, "sã")), (std::vector<std::string>{"São"}));
}

TEST(PaletteFilter, SpacesAreIgnoredAndEqualScoresKeepTheOrder) {
    const auto list = labelled({"b one", "a one", "c one"});
    // A query of nothing but spaces, the ideographic U+3000 included, counts as empty and keeps
    // all three entries.
    EXPECT_EQ(filtered(list, "  \u3000 ").size(), 3u);
    EXPECT_EQ(labels_of(list, filtered(list, "o n e")), (std::vector<std::string>{"b one", "a one", "c one"}));
    EXPECT_TRUE(filtered(list, "zz").empty());
}

TEST(PaletteEntries, FollowTheCommandTableInEnglish) {
    i18n::set_language("en");
    const auto list = entries();
    // The block sizes fix the indexes below: 0 to 7, 8 to 23 and 24 to 32. An entry added to one
    // block shifts those of the later blocks.
    ASSERT_EQ(list.size(), 8u + 16u + 9u);
    EXPECT_EQ(list[0].label, "Open the settings");
    EXPECT_EQ(list[2].label, "Theme — Auto");
    EXPECT_EQ(list[6].label, "Language — Français");
    EXPECT_EQ(list[8].label, "AI provider — OpenAI");
    EXPECT_EQ(list[23].label, "AI provider — OpenAI-compatible (custom)");
    EXPECT_EQ(list[24].label, "Open a folder…");
    EXPECT_EQ(list.back().label, "Undo the last action");
    EXPECT_EQ(list[2].action.kind, AppAction::Kind::SetTheme);
    EXPECT_EQ(list[2].action.value, "auto");
    EXPECT_EQ(list[0].action.tab, actions::SettingsTab::General);
    EXPECT_FALSE(list[24].action.path);
}

struct PaletteFrames : cw::test::KitFrames {
    Palette p;
    double t = 1;
    std::optional<AppAction> run(ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        std::optional<AppAction> chosen;
        frame(t += 0.05, mouse, down, [&] {
            (void)p.keys(keys);
            chosen = step(p);
        });
        return chosen;
    }
    void type(std::string_view s) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // SDL's text event holds 32 bytes with the terminator, so one call carries at most 31 and
        // longer text is cut. Ten é take 20 bytes and fit.
        std::snprintf(e.text.text, sizeof e.text.text, "%.*s", int(s.size()), s.data());
        keys.record(e);
    }
    ImVec2 centre_of(std::string_view label) {
        const auto& nodes = access::nodes();
        const auto& rects = records::widgets();
        // Nodes and rectangles are paired by index, which works only while both lists are filled
        // in the same order. The first node with the label wins; (-1, -1) means not found.
        for (std::size_t i = 0; i < nodes.size() && i < rects.size(); ++i)
            if (nodes[i].label == label) return (rects[i].rect.min + rects[i].rect.max) * 0.5f;
        return ImVec2(-1, -1);
    }
};

TEST_F(PaletteFrames, ArrowsWrapAndThreeDownsInOneFrameMoveThree) {
    i18n::set_language("en");
    key(SDLK_k, KMOD_LCTRL);
    run();
    ASSERT_TRUE(p.open);
    EXPECT_EQ(p.selected, 0);
    key(SDLK_UP);
    run();
    EXPECT_EQ(p.selected, static_cast<std::int64_t>(entries().size()) - 1) << "Up on the first goes to the last";
    key(SDLK_DOWN);
    run();
    EXPECT_EQ(p.selected, 0) << "Down on the last goes to the first";
    // All three presses are recorded before a single frame, so the selection must go from 0 to 3,
    // the row after "Theme — Auto".
    key(SDLK_DOWN), key(SDLK_DOWN), key(SDLK_DOWN);
    run();
    EXPECT_EQ(p.selected, 3);
    key(SDLK_RETURN);
    auto chosen = run();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->kind, AppAction::Kind::SetTheme);
    EXPECT_EQ(chosen->value, "light");
    EXPECT_FALSE(p.open);
    EXPECT_TRUE(p.query.empty());
}

TEST_F(PaletteFrames, TypingFiltersAndEnterWithoutAMatchRunsNothing) {
    i18n::set_language("en");
    key(SDLK_k, KMOD_LCTRL);
    run();
    run();  // the field has the focus
    type("st");
    run();
    EXPECT_EQ(p.query, "st");
    run();
    ImVec2 stop = centre_of("Stop the player");
    EXPECT_GT(stop.x, 0);
    type("qqq");
    run();
    run();
    bool empty_shown = false;
    for (const auto& r : records::texts()) empty_shown |= r.text == "No command matches.";
    EXPECT_TRUE(empty_shown);
    key(SDLK_RETURN);
    EXPECT_FALSE(run());
    EXPECT_TRUE(p.open);
}

TEST_F(PaletteFrames, AClickRunsTheClickedRowAndEscapeIsConsumed) {
    i18n::set_language("en");
    key(SDLK_k, KMOD_LCTRL);
    run();
    run();
    ImVec2 row = centre_of("Theme — Dark");
    ASSERT_GT(row.x, 0);
    // A click takes three frames: pointer over the row, button down, button up. The action arrives
    // with the release.
    run(row, false);
    run(row, true);
    key(SDLK_RETURN);  // Enter and a click in the same frame: the clicked row
    auto chosen = run(row, false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->value, "dark");

    key(SDLK_k, KMOD_LCTRL);
    run();
    key(SDLK_ESCAPE);
    run();
    EXPECT_FALSE(p.open);
    EXPECT_EQ(keys.count(SDLK_ESCAPE), 0u);
    key(SDLK_ESCAPE);
    frame(t += 0.05, ImVec2(-1, -1), false, [&] {
        EXPECT_FALSE(p.keys(keys));
        EXPECT_EQ(keys.count(SDLK_ESCAPE), 1u) << "a closed palette leaves Escape to the window";
    });
}

TEST_F(PaletteFrames, TheQueryIsCutAt256CodePoints) {
    key(SDLK_k, KMOD_LCTRL);
    run();
    run();
    // Forty events of ten characters make 400 code points. As é takes two bytes, a limit counted
    // in bytes would keep too few.
    for (int i = 0; i < 40; ++i) type("éééééééééé");
    run();
    EXPECT_EQ(utf8::count(p.query), kMaxQuery);
}

}  // namespace
}  // namespace cw::app::ui::palette
