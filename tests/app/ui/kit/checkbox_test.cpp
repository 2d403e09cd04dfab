// The kit's check box: its own id whatever its label says, the click and the keys that tick
// it, its accessibility record, and the label drawn as data.
#include <gtest/gtest.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/checkbox.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui {
namespace {

using CheckBox = test::KitFrames;

// The id "replace" stays fixed while the count in the label changes between press and release.
// Were the id taken from the label, the release would belong to another control and the click
// would be lost.
TEST_F(CheckBox, TicksOnClickAndKeysAndKeepsItsIdWhenItsLabelChanges) {
    bool value = false;
    int count = 3;
    widgets::Response r;
    // Reads `count` and `value` afresh in each frame and leaves that frame's response in `r`.
    auto row = [&] {
        r = checkbox::check_box("replace", "Replace the " + std::to_string(count) + " file(s)", value, 13,
                                theme::current_palette().danger);
    };
    frame(1, ImVec2(-1, -1), false, row);
    ASSERT_EQ(access::nodes().size(), 1u);
    EXPECT_EQ(access::nodes()[0].role, access::Role::CheckBox);
    EXPECT_EQ(access::role_name(access::Role::CheckBox), "check box");
    EXPECT_EQ(access::nodes()[0].label, "Replace the 3 file(s)");
    EXPECT_EQ(access::nodes()[0].on, false);
    ASSERT_EQ(records::widgets().size(), 1u);
    // The label's place comes from what the first frame painted, so the test holds no coordinates
    // of its own; `at` throws if nothing was painted.
    const ImVec2 label_at = records::texts().at(0).centre;
    EXPECT_TRUE(records::widgets()[0].rect.contains(label_at)) << "the label takes the click too";

    // Pressed over the label with one count, let go after it changed: one click.
    frame(1.1, label_at, false, row);
    frame(1.2, label_at, true, row);
    count = 4;
    frame(1.3, label_at, false, row);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(value);
    // `changed` lasts for the frame of the click, while the tick itself stays.
    frame(1.4, ImVec2(-1, -1), false, row);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(access::nodes()[0].on, true);

    key(SDLK_TAB);
    // Tab is followed by two frames before the focus is read from the record.
    frame(1.5, ImVec2(-1, -1), false, row);
    frame(1.6, ImVec2(-1, -1), false, row);
    ASSERT_TRUE(access::nodes()[0].focused);
    key(SDLK_SPACE);
    frame(1.7, ImVec2(-1, -1), false, row);
    EXPECT_FALSE(value) << "Space unticks the focused box";
}

// The label holds a percent sign, a control character and a `%s`. Used as a format string it would
// read an argument that was never passed, so the recorded text must match to the byte.
TEST_F(CheckBox, DisabledItIgnoresClicksAndItsLabelIsData) {
    bool value = false;
    auto row = [&] {
        ImGui::BeginDisabled();
        checkbox::check_box("box", "50% \x07 done %s", value, 13, theme::current_palette().text);
        ImGui::EndDisabled();
    };
    frame(1, ImVec2(-1, -1), false, row);
    const ImVec2 at = records::texts().at(0).centre;
    EXPECT_EQ(records::texts()[0].text, "50% \x07 done %s");
    // The same hover, press and release that tick the enabled box in the test above.
    frame(1.1, at, false, row);
    frame(1.2, at, true, row);
    frame(1.3, at, false, row);
    EXPECT_FALSE(value);
    EXPECT_FALSE(access::nodes()[0].enabled);
}

}  // namespace
}  // namespace cw::app::ui
