// The chat card's layout as a pure function: what stacks above the composer, what the list is
// left, which chips are kept on narrow and short cards, and where the buttons stand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/chat_view/chat_view.h"

using namespace cw::app::ui;
using chat_view::CardLayout;
using chat_view::CardSizes;
using chat_view::card_layout;

namespace {

using Chip = CardSizes::Chip;

float height(const cw::app::ui::records::Rect& r) { return r.max.y - r.min.y; }
bool empty(const cw::app::ui::records::Rect& r) { return r.max.x <= r.min.x || r.max.y <= r.min.y; }

CardSizes sizes(ImVec2 area, std::vector<Chip> chips = {}) {
    CardSizes s;
    s.min = ImVec2(20, 30);
    s.max = ImVec2(s.min.x + area.x, s.min.y + area.y);
    s.title_height = 18;
    s.composer_height = 68;
    s.chips = std::move(chips);
    return s;
}

}  // namespace

TEST(ChatCardLayout, PartsStackAboveTheComposerAndTheListTakesTheRest) {
    struct Case {
        const char* name;
        CardSizes s;
        std::vector<std::size_t> kept;  // the chips kept
        bool list_shown;
    };
    const std::vector<Chip> three{{80, false}, {120, false}, {60, true}};
    CardSizes jobs_and_pictures = sizes(ImVec2(420, 560), three);
    jobs_and_pictures.job_rows = 2;
    jobs_and_pictures.pictures = true;
    CardSizes searching = sizes(ImVec2(420, 560), three);
    searching.search_open = true;
    CardSizes tall_composer = sizes(ImVec2(420, 560));
    tall_composer.composer_height = 68 + 3 * 18;
    CardSizes turn = sizes(ImVec2(420, 560));
    turn.turn = true;
    // A long suggestion wider than the card sits on a row of its own.
    CardSizes long_chip = sizes(ImVec2(420, 560), {{80, false}, {900, false}, {60, true}});
    // Short: the chips do not fit above the composer, so only the undo chip stays; shorter still, none.
    CardSizes short_card = sizes(ImVec2(420, 150), {{80, false}, {80, false}, {80, false}, {80, false}, {80, false},
                                                    {80, false}, {80, false}, {60, true}});
    CardSizes shorter = sizes(ImVec2(60, 120), three);
    CardSizes tiny = sizes(ImVec2(10, 10), three);
    tiny.job_rows = 3;
    tiny.pictures = true;
    const Case cases[] = {
        {"plain", sizes(ImVec2(420, 560)), {}, true},
        {"three chips", sizes(ImVec2(420, 560), three), {0, 1, 2}, true},
        {"jobs and pictures", jobs_and_pictures, {0, 1, 2}, true},
        {"search open", searching, {0, 1, 2}, true},
        {"a tall composer", tall_composer, {}, true},
        {"a turn", turn, {}, true},
        {"a long chip", long_chip, {0, 1, 2}, true},
        {"short: the undo chip alone", short_card, {7}, true},
        {"shorter and narrow: no chip", shorter, {}, true},
        {"tiny", tiny, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CardSizes& s = c.s;
        const CardLayout l = card_layout(s);
        // The composer at the bottom, whole width, its own height.
        EXPECT_FLOAT_EQ(l.composer.max.y, s.max.y);
        EXPECT_FLOAT_EQ(height(l.composer), s.composer_height);
        EXPECT_FLOAT_EQ(l.composer.min.x, s.min.x);
        EXPECT_FLOAT_EQ(l.composer.max.x, s.max.x);
        // Jobs right above it, 24 + 34 a row + 6 between rows; the pictures' 56 above them; 8 apart.
        float above = l.composer.min.y - 8;
        if (s.job_rows) {
            EXPECT_FLOAT_EQ(l.jobs.max.y, above);
            EXPECT_FLOAT_EQ(height(l.jobs), 24 + 34 * float(s.job_rows) + 6 * float(s.job_rows - 1));
            above = l.jobs.min.y - 8;
        } else {
            EXPECT_TRUE(empty(l.jobs));
        }
        if (s.pictures) {
            EXPECT_FLOAT_EQ(l.pictures.max.y, above);
            EXPECT_FLOAT_EQ(height(l.pictures), 56);
            above = l.pictures.min.y - 8;
        } else {
            EXPECT_TRUE(empty(l.pictures));
        }
        // The header: the title, then the search bar's 44 when open; the list starts below them.
        const float header_bottom = s.min.y + s.title_height + 10;
        EXPECT_FLOAT_EQ(l.list.min.y, header_bottom + (s.search_open ? 44 : 0));
        EXPECT_EQ(empty(l.search), !s.search_open);
        if (s.search_open) {
            EXPECT_FLOAT_EQ(l.search.max.x - l.search.min.x, std::max(s.max.x - s.min.x - 64, 40.0f));
        }
        // The chips kept, each inside the card's width and inside the chips' band above the rest.
        EXPECT_EQ(l.kept, c.kept);
        ASSERT_EQ(l.chip_at.size(), l.kept.size());
        for (const auto& r : l.chip_at) {
            EXPECT_GE(r.min.x, s.min.x);
            EXPECT_GE(r.min.y, l.chips.min.y);
            EXPECT_LE(r.max.y, l.chips.max.y);
            EXPECT_FLOAT_EQ(height(r), 28);
        }
        if (!l.kept.empty()) {
            EXPECT_FLOAT_EQ(l.chips.max.y, above);
            EXPECT_GE(l.chips.min.y, l.list.min.y) << "chips never reach into the header";
            above = l.chips.min.y - 8;
        }
        // The list: what is left, never a negative height.
        EXPECT_GE(height(l.list), 0);
        EXPECT_EQ(height(l.list) > 0, c.list_shown);
        if (c.list_shown) { EXPECT_FLOAT_EQ(l.list.max.y, above); }
        // The buttons over the composer's right end, 6 from its bottom: Send, then Stop in a turn,
        // then the camera.
        EXPECT_FLOAT_EQ(l.send.max.x, s.max.x - 6);
        EXPECT_FLOAT_EQ(l.send.max.y, s.max.y - 6);
        EXPECT_EQ(empty(l.stop), !s.turn);
        EXPECT_FLOAT_EQ(l.camera.min.x, s.max.x - (s.turn ? 98 : 66));
        EXPECT_FLOAT_EQ(l.camera.min.y, l.send.min.y);
    }
}

// The long chip goes to a row of its own: the chips' band is three rows high.
TEST(ChatCardLayout, AChipWiderThanTheCardTakesARowOfItsOwn) {
    const CardLayout l = card_layout(sizes(ImVec2(420, 560), {{80, false}, {900, false}, {60, true}}));
    ASSERT_EQ(l.chip_at.size(), 3u);
    EXPECT_LT(l.chip_at[0].max.y, l.chip_at[1].min.y);
    EXPECT_LT(l.chip_at[1].max.y, l.chip_at[2].min.y);
    EXPECT_FLOAT_EQ(l.chips.max.y - l.chips.min.y, 3 * 28 + 2 * 6);
}
