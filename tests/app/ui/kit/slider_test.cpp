/*
 * Drives the slider with logged keys and a scripted pointer and checks the outcome it returns. The
 * caller owns the value: it passes the current one in the parameters and reads the proposed one
 * from the outcome, which keeps keyed, dragging and clicked results apart. Keys need the focus, so
 * tests that use them log a Tab first. value_at(), which turns a pointer x into a value, is also
 * tested directly.
 */
#include "app/ui/kit/slider.h"

#include <cmath>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui::slider {
namespace {

using Slider = cw::test::KitFrames;

const ImVec2 kMin(100, 100), kMax(316, 124);  // usable width 200, from 108 to 308

// The 5 is the step of the arrow keys: 50 becomes 55 on Right.
Params volume(double value) { return {"", 0, 100, "Volume", value, 5, true}; }

struct KeyCase {
    double value;
    std::vector<SDL_Keycode> keys;
    double want;
};

TEST_F(Slider, KeysApplyInTheirFixedOrderOncePerFrame) {
    // An outcome is expected even where the value stays put, as for Right at 100. In the Home
    // case, Page Up first gives 100 and Home then gives 0; in arrival order the result would be
    // 50.
    const KeyCase cases[] = {
        {95, {SDLK_RIGHT}, 100},
        {100, {SDLK_RIGHT}, 100},
        {100, {SDLK_PAGEDOWN}, 50},
        {50, {SDLK_RIGHT, SDLK_LEFT}, 50},    // Left first, whatever the arrival
        {0, {SDLK_RIGHT, SDLK_LEFT}, 5},      // Left holds at the minimum, then Right
        {50, {SDLK_RIGHT, SDLK_RIGHT}, 55},   // twice in a frame counts once
        {50, {SDLK_HOME, SDLK_PAGEUP}, 0},    // Page Up, then Home last
        {50, {SDLK_END}, 100},
    };
    // Give the slider the keyboard focus first.
    frame(1, ImVec2(-1, -1), false, [&] { slider(kMin, kMax, volume(0)); });
    key(SDLK_TAB);
    frame(1.1, ImVec2(-1, -1), false, [&] { slider(kMin, kMax, volume(0)); });
    double t = 1.2;
    for (const auto& c : cases) {
        for (auto k : c.keys) key(k);
        Outcome out;
        frame(t += 0.1, ImVec2(-1, -1), false, [&] { out = slider(kMin, kMax, volume(c.value)); });
        ASSERT_TRUE(out.keyed) << c.value;
        EXPECT_EQ(*out.keyed, c.want) << c.value;
    }
    key(SDLK_RIGHT, KMOD_LCTRL);
    Outcome out;
    frame(t += 0.1, ImVec2(-1, -1), false, [&] { out = slider(kMin, kMax, volume(50)); });
    EXPECT_FALSE(out.keyed) << "keys with modifiers are not the slider's";
}

TEST_F(Slider, KeysWithoutFocusAreLeftAlone) {
    key(SDLK_RIGHT);
    Outcome out;
    std::size_t left = 0;
    frame(1, ImVec2(-1, -1), false, [&] {
        out = slider(kMin, kMax, volume(50));
        // Counted inside the body because frame() clears the log at its end. A count of 1 shows
        // that the slider did not take the key.
        left = keys.count(SDLK_RIGHT);
    });
    EXPECT_FALSE(out.keyed);
    EXPECT_EQ(left, 1u);
}

TEST_F(Slider, PointerDragsAndClicks) {
    const ImVec2 at(208, 112);  // the middle of the usable width
    Outcome press, release;
    frame(1, at, false, [&] { slider(kMin, kMax, volume(10)); });
    frame(1.1, at, true, [&] { press = slider(kMin, kMax, volume(10)); });
    // The click takes the place of the release, not of the press: (258 - 108) / 200 of 100 is 75,
    // while the press at 208 gave 50.
    frame(1.2, ImVec2(258, 112), false, [&] { release = slider(kMin, kMax, volume(10)); });
    ASSERT_TRUE(press.dragging);
    EXPECT_DOUBLE_EQ(*press.dragging, 50);
    ASSERT_TRUE(release.clicked);
    EXPECT_DOUBLE_EQ(*release.clicked, 75);
}

TEST(SliderValue, NarrowRectanglesEmptyRangesAndNaN) {
    // 16 points or narrower: a track of width 0 and a divisor of 1.
    EXPECT_EQ(value_at(99, ImVec2(100, 0), ImVec2(116, 10), 0, 100), 0);
    // The track starts at 108, so x 109 is 1 / 1 of the way, the maximum, and x 99 is clamped to
    // the minimum.
    EXPECT_EQ(value_at(109, ImVec2(100, 0), ImVec2(116, 10), 0, 100), 100);
    EXPECT_EQ(value_at(250, kMin, kMax, 7, 7), 7) << "duration 0 gives the minimum";
    EXPECT_EQ(value_at(250, kMin, kMax, 0, NAN), 0);
    EXPECT_EQ(value_at(250, kMin, kMax, 0, INFINITY), 0);
    EXPECT_FALSE(std::isnan(value_at(NAN, kMin, kMax, 0, 10)));
}

TEST_F(Slider, NaNNeverReachesTheOutcomeOrTheVertices) {
    key(SDLK_TAB);
    frame(1, ImVec2(-1, -1), false, [&] { slider(kMin, kMax, {"", 0, NAN, "Position", NAN, 10, true}); });
    key(SDLK_RIGHT);
    Outcome out;
    bool finite = true;
    frame(1.1, ImVec2(-1, -1), false, [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Vertices already in the window's list are skipped, so the check covers what the slider
        // itself adds.
        int from = dl->VtxBuffer.Size;
        out = slider(kMin, kMax, {"", 0, NAN, "Position", NAN, 10, true});
        for (int i = from; i < dl->VtxBuffer.Size; ++i)
            finite = finite && std::isfinite(dl->VtxBuffer[i].pos.x) && std::isfinite(dl->VtxBuffer[i].pos.y);
    });
    EXPECT_TRUE(finite);
    ASSERT_TRUE(out.keyed);
    EXPECT_EQ(*out.keyed, 0);
}

TEST_F(Slider, ADisabledSliderAnswersNothingAndNeverTakesFocus) {
    Params p = volume(50);
    p.enabled = false;
    key(SDLK_TAB);
    key(SDLK_RIGHT);
    Outcome out;
    frame(1, ImVec2(208, 112), true, [&] { out = slider(kMin, kMax, p); });
    frame(1.1, ImVec2(208, 112), false, [&] { out = slider(kMin, kMax, p); });
    EXPECT_FALSE(out.dragging || out.clicked || out.keyed || out.tapped);
    EXPECT_EQ(kit::focused(), 0u);
    // A disabled slider still has its accessibility node, marked as not enabled.
    ASSERT_EQ(access::nodes().size(), 1u);
    EXPECT_FALSE(access::nodes()[0].enabled);
}

}  // namespace
}  // namespace cw::app::ui::slider
