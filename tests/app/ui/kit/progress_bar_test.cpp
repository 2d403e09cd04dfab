/*
 * Paints the progress bar in single headless frames and checks the returned percent, right edge
 * and repaint request. The moving block of a bar that has no fraction comes from sweep(), which is
 * called directly with times in seconds, with no Dear ImGui context made.
 */
#include "app/ui/kit/progress_bar.h"

#include <cmath>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui::progress_bar {
namespace {

using Progress = cw::test::KitFrames;

TEST_F(Progress, FractionsAreClampedAndReportedInWholePercent) {
    const std::pair<float, std::optional<int>> cases[] = {
        {0.0f, 0}, {1.5f, 100}, {0.004f, 0}, {0.5f, 50}, {-3.0f, 0}, {NAN, 0},
    };
    for (const auto& [f, want] : cases) {
        Drawn d;
        frame(1, ImVec2(-1, -1), false, [&] { d = progress_bar(ImVec2(10, 10), ImVec2(210, 30), "Export", f, {}); });
        EXPECT_EQ(d.percent, want) << f;
    }
}

TEST_F(Progress, TheBarEndsLeftOfItsTextButNeverLeftOfItsStart) {
    Drawn d;
    frame(1, ImVec2(-1, -1), false, [&] {
        d = progress_bar(ImVec2(10, 10), ImVec2(30, 30), "Export", 0.5f,
                         std::string_view("a text much wider than twenty points"));
    });
    // The text leaves no room within the 20 points, so the right end is held at the start, 10: a
    // bar of width 0, not a negative one.
    EXPECT_EQ(d.bar_right, 10);
    frame(1, ImVec2(-1, -1), false, [&] { d = progress_bar(ImVec2(10, 10), ImVec2(210, 30), "Export", 0.5f, {}); });
    EXPECT_EQ(d.bar_right, 210);
}

TEST(ProgressSweep, BlockEntersFromTheLeftAndLeavesEvery1400ms) {
    auto [a0, b0] = sweep(0, 100, 0.0);
    EXPECT_LE(b0, 0) << "phase 0: wholly left of the bar";
    // 0.7 s is half of the 1.4 s cycle: the block, 30 wide, spans 35 to 65, the middle of the bar.
    // Three whole cycles later it is back there.
    auto [a, b] = sweep(0, 100, 0.7);
    EXPECT_NEAR(a, 35, 1e-3);
    EXPECT_NEAR(b, 65, 1e-3);
    auto [c, d] = sweep(0, 100, 0.7 + 1.4 * 3);
    EXPECT_NEAR(c, 35, 1e-3);
    auto [e, f] = sweep(0, 100, -0.7);
    EXPECT_NEAR(e, 35, 1e-3) << "a negative time still gives a phase in 0-1";
    (void)a0, (void)d, (void)f;
}

TEST_F(Progress, AnIndeterminateBarOutOfViewAsksForNoFrames) {
    Drawn seen, hidden;
    frame(1, ImVec2(-1, -1), false, [&] { seen = progress_bar(ImVec2(10, 10), ImVec2(210, 30), "Wait", {}, {}); });
    EXPECT_TRUE(seen.repaint_asked);
    repaints.clear();
    frame(1.2, ImVec2(-1, -1), false, [&] {
        // The clip begins at y 500 and the bar ends at 30, so no part of it can show.
        ImGui::PushClipRect(ImVec2(0, 500), ImVec2(800, 600), true);
        hidden = progress_bar(ImVec2(10, 10), ImVec2(210, 30), "Wait", {}, {});
        ImGui::PopClipRect();
    });
    EXPECT_FALSE(hidden.repaint_asked);
    EXPECT_TRUE(repaints.empty());
}

}  // namespace
}  // namespace cw::app::ui::progress_bar
