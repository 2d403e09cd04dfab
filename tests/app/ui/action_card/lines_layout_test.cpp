// Where a card's status lines go: a bar's row and wrapped texts' rows stacked at the card's width.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/action_card/action_card.h"

namespace cw::app::ui {
namespace {

namespace card = action_card;
using card::Line;

// A stand-in for the font: 7 points a byte, 15 points a row, a text taking as many rows as its
// bytes need at the width (at least one, as an empty label is one row high).
float rows_of(std::string_view text, float width) {
    const float per_row = std::max(std::floor(width / 7.0f), 1.0f);
    return 15.0f * std::max(std::ceil(static_cast<float>(text.size()) / per_row), 1.0f);
}

Line text(std::size_t bytes) { return Line{std::string(bytes, 'a'), card::Tone::Secondary, false, std::nullopt}; }
Line bar() { return Line{{}, card::Tone::Secondary, true, 0.5f}; }

struct Case {
    const char* name;
    std::vector<Line> lines;
    ImVec2 origin;
    float width;
    std::vector<float> tops, heights;  // relative to the origin
    float row_width;
};

TEST(ActionCardLinesLayout, RowsStackAtTheCardsWidthWithTheWindowsSpacing) {
    const std::vector<Case> cases = {
        {"nothing", {}, {10, 20}, 300, {}, {}, 300},
        {"one short text", {text(10)}, {10, 20}, 300, {0}, {15}, 300},
        {"bar then text", {bar(), text(10)}, {10, 20}, 300, {0, 12}, {8, 15}, 300},
        {"long text wraps into rows", {text(100), text(5)}, {0, 0}, 70, {0, 154}, {150, 15}, 70},
        {"narrow: a byte a row", {text(3), bar()}, {0, 0}, 5, {0, 49}, {45, 8}, 5},
        {"no width: rows one point wide", {bar(), text(2)}, {0, 0}, 0, {0, 12}, {8, 30}, 1},
        {"fractional origin: tops on whole points", {text(1), text(1)}, {0.5f, 10.5f}, 100, {0, 18.5f}, {15, 15}, 100},
        {"empty text is one row", {Line{}}, {0, 0}, 100, {0}, {15}, 100},
        {"very long text", {text(16384)}, {0, 0}, 700, {0}, {15.0f * 164}, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const card::LinesLayout l = card::lines_layout(c.lines, c.origin, c.width, 4.0f, rows_of);
        ASSERT_EQ(l.rows.size(), c.lines.size());
        for (std::size_t i = 0; i < l.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(l.rows[i].min.x, c.origin.x);
            EXPECT_FLOAT_EQ(l.rows[i].max.x - l.rows[i].min.x, c.row_width);
            EXPECT_FLOAT_EQ(l.rows[i].min.y - c.origin.y, c.tops[i]);
            EXPECT_FLOAT_EQ(l.rows[i].max.y - l.rows[i].min.y, c.heights[i]);
            if (i > 0) { EXPECT_GE(l.rows[i].min.y, l.rows[i - 1].max.y) << "rows overlap"; }
        }
        EXPECT_FLOAT_EQ(l.height, c.lines.empty() ? 0.0f : c.tops.back() + c.heights.back());
    }
}

}  // namespace
}  // namespace cw::app::ui
