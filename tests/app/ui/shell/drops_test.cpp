// What the window knows of a drag between the drag-and-drop protocol's messages.
#include "app/ui/shell/drops.h"

#include <gtest/gtest.h>

using cw::app::ui::shell::DragHover;
using cw::app::ui::shell::Spot;

namespace {

// A drag is over the window only once its first position is known: a frame drawn between
// the Enter and that position must not take the mouse's old place for the drag's.
TEST(DragHover, FilesAreOverTheWindowFromTheirFirstPositionOn) {
    DragHover h;
    h.moved(Spot{5, 5});
    EXPECT_FALSE(h.files_over) << "a position without an Enter";
    h.entered(true);
    EXPECT_FALSE(h.files_over) << "entered, not placed yet";
    EXPECT_FALSE(h.point) << "the last drag's place is not this one's";
    h.moved(std::nullopt);
    EXPECT_FALSE(h.files_over) << "a position that could not be placed in the window";
    h.moved(Spot{40, 60});
    EXPECT_TRUE(h.files_over);
    EXPECT_EQ(h.point, (Spot{40, 60}));
    h.left();
    EXPECT_FALSE(h.files_over);
    EXPECT_EQ(h.point, (Spot{40, 60})) << "kept for the drop that follows";
    h.moved(Spot{1, 1});
    EXPECT_FALSE(h.files_over) << "no drag after it left";

    h.entered(false);  // a drag of text, not files
    h.moved(Spot{10, 10});
    EXPECT_FALSE(h.files_over);
}

}  // namespace
