/*
 * Checks where a dropdown's list is placed, how keys and clicks open it and choose from it, and
 * how many rows it draws. Placement is a plain function tested on a table of rectangles. The other
 * tests draw the control through `show`, which passes in the current index and returns a choice
 * just in the frame that makes it. Whether the list is open is read from the accessibility nodes
 * of the latest frame, so a test draws once more after an answer before it expects them gone.
 */
#include "app/ui/kit/dropdown.h"

#include <string>
#include <vector>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"

namespace cw::app::ui::dropdown {
namespace {

struct Dropdown : cw::test::KitFrames {
    double t = 1;
    std::vector<std::string> owned;
    std::vector<std::string_view> choices;
    explicit Dropdown(int n = 3) { set(n); }
    void set(int n) {
        owned.clear();
        choices.clear();
        for (int i = 0; i < n; ++i) owned.push_back("Choice " + std::to_string(i));
        // The views point into `owned`, so it is filled completely first. Growing the vector moves
        // its strings, and a view of a short one would be left dangling.
        for (const auto& s : owned) choices.push_back(s);
    }
    std::optional<std::size_t> show(std::size_t current, ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        std::optional<std::size_t> a;
        frame(t += 0.05, mouse, down, [&] { a = dropdown("Language", current, choices, 200); });
        return a;
    }
    std::size_t options() {
        std::size_t n = 0;
        for (const auto& node : access::nodes()) n += node.role == access::Role::ListOption;
        return n;
    }
    // The field has to be drawn once before Tab can reach it, and the second frame hands it the
    // focus.
    void focus() {
        show(0);
        key(SDLK_TAB);
        show(0);
    }
};

struct PlaceCase {
    const char* what;
    ImVec2 fmin, fmax;
    std::size_t count;
    bool below;
    float top, height, left;
};

TEST(DropdownPlace, BelowAboveMovedLeftAndAtLeast42High) {
    const ImVec2 cmin(0, 0), cmax(800, 600);
    // A row is 30 high with 12 of padding: 3 rows give 102, and 11 would give 342 but stop at 320.
    // The list starts 6 from the field, so 134 + 6 = 140 below it. It is at least 180 wide and
    // stays 8 from the sides, so a 60-wide field at 700 moves it to 612. In the third case 19 is
    // left below and 4 above, so it takes the minimum of 42 below.
    const PlaceCase cases[] = {
        {"room below", {100, 100}, {300, 134}, 3, true, 140, 102, 100},
        {"more room above near the bottom", {100, 500}, {300, 534}, 20, false, 500 - 6 - 320, 320, 100},
        {"neither side has 42", {100, 10}, {300, 575}, 20, true, 581, 42, 100},
        {"near the right edge", {700, 100}, {760, 134}, 3, true, 140, 102, 800 - 8 - 180},
        {"never past the left edge", {-50, 100}, {150, 134}, 3, true, 140, 102, 8},
        {"an empty list", {100, 100}, {300, 134}, 0, true, 140, 12, 100},
        {"eleven choices", {100, 100}, {300, 134}, 11, true, 140, 320, 100},
    };
    for (const auto& c : cases) {
        Placement p = place(c.fmin, c.fmax, cmin, cmax, c.count);
        EXPECT_EQ(p.below, c.below) << c.what;
        EXPECT_EQ(p.min.y, c.top) << c.what;
        EXPECT_EQ(p.max.y - p.min.y, c.height) << c.what;
        EXPECT_EQ(p.min.x, c.left) << c.what;
    }
}

TEST_F(Dropdown, EnterOpensAndEnterAgainChoosesTheCurrentRow) {
    focus();
    key(SDLK_RETURN);
    // The Enter that opens the list must not choose as well. The list opens on the current row, so
    // the second Enter answers 1.
    EXPECT_FALSE(show(1));
    EXPECT_EQ(options(), 3u);
    key(SDLK_RETURN);
    EXPECT_EQ(show(1), 1u);
    show(1);
    EXPECT_EQ(options(), 0u) << "closed after the answer";
}

TEST_F(Dropdown, DownFiveTimesInOneFrameMovesByOne) {
    focus();
    key(SDLK_RETURN);
    show(0);
    // Five presses logged before one frame count as a single step, from row 0 to row 1.
    for (int i = 0; i < 5; ++i) key(SDLK_DOWN);
    show(0);
    key(SDLK_RETURN);
    EXPECT_EQ(show(0), 1u);
}

TEST_F(Dropdown, AnEmptyListGivesNoAnswer) {
    set(0);
    focus();
    key(SDLK_RETURN);
    show(0);
    key(SDLK_DOWN);
    show(0);
    key(SDLK_SPACE);
    // Index 0 is already past the end of an empty list, so Space has nothing to choose.
    EXPECT_FALSE(show(0));
    ASSERT_FALSE(access::nodes().empty());
    EXPECT_EQ(access::nodes()[0].label, "Language: ") << "an index past the end shows an empty label";
}

TEST_F(Dropdown, ARowClickAnswersAndAClickOutsideCloses) {
    const ImVec2 face(150, 117);
    show(0, face, false);
    show(0, face, true);
    show(0, face, false);  // opened by the click
    show(0);
    ASSERT_EQ(options(), 3u);
    // The third row: the list opens 6 below the field (bottom 134) with a 6-point inset.
    const ImVec2 third(150, 134 + 6 + 6 + 2 * 30 + 15);
    // This is y = 221, the middle of a row that runs from 206 to 236.
    show(0, third, false);
    show(0, third, true);
    EXPECT_EQ(show(0, third, false), 2u);

    // The answer closed the list, so a click on the field opens it again.
    show(0, face, true);
    show(0, face, false);
    show(0);
    ASSERT_EQ(options(), 3u);
    show(0, ImVec2(700, 500), true);
    show(0, ImVec2(700, 500), false);
    EXPECT_EQ(options(), 0u);
}

TEST_F(Dropdown, AHundredsLongListDrawsOnlyTheRowsInView) {
    set(500);
    focus();
    key(SDLK_RETURN);
    show(0);
    show(0);
    // At most 320 high with rows of 30, the list has room for about ten. The wide bounds allow for
    // rows cut at the edges.
    EXPECT_GT(options(), 5u);
    EXPECT_LT(options(), 20u);
}

}  // namespace
}  // namespace cw::app::ui::dropdown
