/*
 * Drives the kit's widgets through scripted frames, with the time, the mouse and the keys set by
 * the test, and checks what they return, draw and report. Animations are tested by choosing frame
 * times, and looks by counting vertices of a known colour added to the window's draw list. Many
 * checks run inside the frame's callback, where the widgets are drawn, while the access nodes and
 * text records are read after the frame. State carries over between the frames of a test, so their
 * order and times matter.
 */
#include "app/ui/kit/widgets.h"

#include <functional>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/theme.h"
#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui::widgets {
namespace {

using Kit = cw::test::KitFrames;

TEST_F(Kit, AClickShorterThanAFrameHoldsThePressThenReleasesIt) {
    const ImVec2 on(110, 110);
    std::vector<std::pair<double, float>> seen;
    auto at = [&](double t, bool down) {
        // The button is drawn in the same place each time and the mouse stays over it, so time and
        // the mouse button are all that change.
        frame(t, on, down, [&] {
            Response r = button("Go", Kind::Plain, 0);
            seen.emplace_back(t, State::of(r).press);
        });
    };
    at(1.0, false);
    at(1.01, true);   // the whole click fell into this frame: down here, up in the next
    at(1.02, false);  // released: clicked, the press holds 0.14 s from here
    at(1.10, false);
    at(1.16, false);
    // The release at 1.02 holds the press until 1.16, and it then falls to zero by 1.28. So 1.22
    // lies halfway, at 0.5, and 1.29 is past the end.
    at(1.22, false);  // 0.06 s into the 0.12 s release
    at(1.29, false);
    // Stops here if a callback did not run, before the entries are read by index.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].second, 0);
    EXPECT_EQ(seen[1].second, 1);
    EXPECT_EQ(seen[2].second, 1);
    EXPECT_EQ(seen[3].second, 1);
    EXPECT_EQ(seen[4].second, 1);
    EXPECT_NEAR(seen[5].second, 0.5f, 1e-3);
    EXPECT_EQ(seen[6].second, 0);
    EXPECT_FALSE(repaints.empty()) << "a releasing press asks for frames";
}

TEST_F(Kit, AClockThatWentBackDropsThePress) {
    const ImVec2 on(110, 110);
    // Starts at a value no press has, so a callback that never ran cannot pass for a dropped
    // press.
    float press = -1;
    frame(5.0, on, true, [&] { button("Go", Kind::Plain, 0); });
    // The time since the press is negative here. Taken as it is, it would count as still inside
    // the hold until the clock caught up.
    frame(4.0, on, false, [&] { press = State::of(button("Go", Kind::Plain, 0)).press; });
    EXPECT_EQ(press, 0);
}

TEST_F(Kit, WidthsOfButtonsChipsAndSegments) {
    // The mouse is kept outside the window, so no control is hovered while its size is read.
    frame(1, ImVec2(-1, -1), false, [&] {
        // An empty label would need just the 24 of padding, so the minimum of 44 decides.
        EXPECT_EQ(button_width("", 0), 44);
        // A label's width plus 24, the minimum, and 44, whichever is widest, rounded up.
        float label = button_width("Export", 0) - 24;
        // Asks for 50 more than the label needs, so the requested minimum wins, and a fractional
        // sum has to be rounded up.
        EXPECT_EQ(button_width("Export", label + 24 + 50), std::ceil(label + 24 + 50));
        EXPECT_EQ(button_width("Export", 200), 200);
        Response r = button("", Kind::Main, 0);
        EXPECT_EQ(r.max.x - r.min.x, 44);
        EXPECT_EQ(r.max.y - r.min.y, 34);
        Response c = chip("Trim");
        EXPECT_EQ(c.max.y - c.min.y, 28);
        EXPECT_EQ(c.max.x - c.min.x, chip_width("Trim"));
        std::string_view labels[] = {"A", "Longer label"};
        // Passes just the longer label and takes off 32 to get its text width. Adding the short
        // label back must not alter the result, since the widest one sets the width.
        float widest = segment_width(std::span(labels).subspan(1), 0) - 32;
        EXPECT_EQ(segment_width(labels, 0), std::ceil(widest + 32));
        EXPECT_EQ(segment_width(labels, 1000), 1000);
    });
}

TEST_F(Kit, FlowWrapsRowsAndAWideItemStandsAlone) {
    const float three[] = {50, 50, 50};
    // Two items and the gap take 50 + 8 + 50 = 108 of 120. A third would reach 166, so it starts a
    // new row at 28 + 6 = 34, and the height is 34 + 28 = 62.
    Flow f = flow(three, 120, 28, 8, 6);
    ASSERT_EQ(f.items.size(), 3u);
    EXPECT_EQ(f.items[1].x, 58);
    EXPECT_EQ(f.items[1].y, 0);
    EXPECT_EQ(f.items[2].x, 0);
    EXPECT_EQ(f.items[2].y, 34);
    EXPECT_EQ(f.height, 62);
    const float wide[] = {200, 10};
    Flow g = flow(wide, 120, 28, 8, 6);
    // The item keeps its 200 although the row has 120. It is neither shrunk nor left out, and the
    // next item goes to the row below.
    EXPECT_EQ(g.items[0].z, 200);
    EXPECT_EQ(g.items[1].y, 34);
    EXPECT_EQ(flow({}, 120, 28, 8, 6).height, 0);
}

// ImGui hides what follows "##" in its own labels, and a printf-style call would look for
// arguments behind %d and %s. A user's text may hold both, so the full label has to show up in the
// drawn text and in the access node.
TEST_F(Kit, LabelsAreDrawnLiterallyAndNeverParsedAsFormatsOrIds) {
    frame(1, ImVec2(-1, -1), false, [&] {
        Response a = chip("%d%s##x");
        Response b = chip("%d%s##y");
        EXPECT_NE(a.id, b.id) << "\"##\" is text, not an id separator";
    });
    bool found = false;
    for (const auto& t : records::texts()) found = found || t.text == "%d%s##x";
    EXPECT_TRUE(found);
    ASSERT_EQ(access::nodes().size(), 2u);
    EXPECT_EQ(access::nodes()[0].label, "%d%s##x");
}

TEST_F(Kit, DisabledControlsDrawAtReducedOpacity) {
    const theme::Palette& p = theme::palette(ThemeKind::Pearl);
    ImDrawList* dl = nullptr;
    int from = 0;
    frame(1, ImVec2(110, 110), false, [&] {
        dl = ImGui::GetWindowDrawList();
        // Vertices before this mark belong to the window and are opaque, so the opacity check must
        // start here.
        from = dl->VtxBuffer.Size;
        ImGui::BeginDisabled();
        Response r = button("Off", Kind::Main, 0);
        ImGui::EndDisabled();
        EXPECT_FALSE(r.enabled);
        EXPECT_FALSE(r.hovered);
        // Opaque face vertices carry accent scaled by 0.55: alpha 140.
        bool face = false;
        for (int i = from; i < dl->VtxBuffer.Size; ++i) {
            ImU32 c = dl->VtxBuffer[i].col;
            if (c == theme::to_u32(scale(p.accent, 0.55f))) face = true;
            // Alpha sits in the top byte. 0.55 × 255 is 140.25, and 141 leaves room for rounding
            // up.
            EXPECT_LE(c >> 24, 141u) << "vertex " << i << " of a disabled control is at most 55 % opaque";
        }
        EXPECT_TRUE(face);
    });
    ASSERT_EQ(access::nodes().size(), 1u);
    EXPECT_FALSE(access::nodes()[0].enabled);
}

TEST_F(Kit, TabMovesFocusAndTheFocusedControlDrawsItsRing) {
    auto row = [&] {
        button("One", Kind::Plain, 0);
        button("Two", Kind::Plain, 0);
        toggle("Loud", false);
    };
    frame(1, ImVec2(-1, -1), false, row);
    // Two frames follow each Tab before the nodes are read, so the focus has time to settle after
    // the key arrives.
    key(SDLK_TAB);
    frame(1.1, ImVec2(-1, -1), false, row);
    frame(1.2, ImVec2(-1, -1), false, row);
    ASSERT_EQ(access::nodes().size(), 3u);
    EXPECT_TRUE(access::nodes()[0].focused);
    EXPECT_FALSE(access::nodes()[1].focused);
    key(SDLK_TAB, KMOD_LSHIFT);
    frame(1.3, ImVec2(-1, -1), false, row);
    frame(1.4, ImVec2(-1, -1), false, row);
    EXPECT_TRUE(access::nodes()[2].focused) << "Shift+Tab from the first wraps to the last";
    EXPECT_EQ(access::nodes()[2].role, access::Role::Switch);
    ASSERT_TRUE(access::nodes()[2].on.has_value());
    EXPECT_FALSE(*access::nodes()[2].on);

    // Space on the focused toggle switches it, as a click does.
    bool changed = false;
    key(SDLK_SPACE);
    // Draws the same controls in the same order as row, so the focused toggle is still the same
    // control. It is written out again to keep the toggle's response.
    frame(1.5, ImVec2(-1, -1), false, [&] {
        button("One", Kind::Plain, 0);
        button("Two", Kind::Plain, 0);
        changed = toggle("Loud", false).changed;
    });
    EXPECT_TRUE(changed);
}

TEST_F(Kit, TheFocusRingIsDrawnOnlyWithFocus) {
    const ImU32 focus = theme::to_u32(theme::palette(ThemeKind::Pearl).focus);
    auto ring_vertices = [&] {
        int n = 0;
        // Each call moves the time on by 0.1 from the fixture's clock, so repeated calls are
        // successive frames.
        frame(clock + 0.1, ImVec2(-1, -1), false, [&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            int from = dl->VtxBuffer.Size;
            chip("Trim");
            // Leaves alpha out of the comparison, because antialiased edges have the ring's colour
            // at a lower alpha.
            for (int i = from; i < dl->VtxBuffer.Size; ++i) n += (dl->VtxBuffer[i].col & 0x00FFFFFF) == (focus & 0x00FFFFFF);
        });
        return n;
    };
    EXPECT_EQ(ring_vertices(), 0);
    key(SDLK_TAB);
    // This frame takes the Tab and its count is ignored; the next one is checked, once the focus
    // has settled.
    ring_vertices();
    EXPECT_GT(ring_vertices(), 0);
}

TEST_F(Kit, ToggleTrackChangesLookWhenTheKnobPassesTheMiddle) {
    const theme::Palette& p = theme::palette(ThemeKind::Pearl);
    // The toggle remembers its knob from call to call, so the calls below form one animation and
    // must keep their rising times.
    auto on_vertices = [&](double t, bool value) {
        int n = 0;
        frame(t, ImVec2(-1, -1), false, [&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            int from = dl->VtxBuffer.Size;
            toggle("Loud", value);
            for (int i = from; i < dl->VtxBuffer.Size; ++i) n += dl->VtxBuffer[i].col == theme::to_u32(p.control_on);
        });
        return n;
    };
    // The first frame puts the knob at rest on the off side. Without it, the next call would have
    // no off position to move from.
    EXPECT_EQ(on_vertices(1.0, false), 0);
    // The value is already true here, yet the track still looks off: its look follows the knob's
    // position and not the value.
    EXPECT_EQ(on_vertices(1.05, true), 0) << "a third of the way: still off";
    EXPECT_GT(on_vertices(1.10, true), 0) << "past the middle: the blue hollow";
    EXPECT_GT(on_vertices(1.30, true), 0);
}

}  // namespace
}  // namespace cw::app::ui::widgets
