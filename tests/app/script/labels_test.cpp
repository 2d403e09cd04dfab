// The search for painted labels and the click on one, over the kit's records of a frame.
#include <gtest/gtest.h>

#include "app/script/checks.h"
#include "tests/app/script/fixture.h"

using namespace cw::app::script;
using cw::test::ScriptViews;
namespace records = cw::app::ui::records;
using records::Layer;
using K = PointerEvent::Kind;

namespace {

const records::Rect kAll{{-1e6f, -1e6f}, {1e6f, 1e6f}};

records::Widget button(ImVec2 min, ImVec2 max, bool enabled = true, Layer layer = Layer::Background) {
    return {{min, max}, enabled, layer};
}

}  // namespace

TEST(ScriptLabels, PaintedTextsOfTheBackgroundInsideTheirClip) {
    ScriptViews v;
    v.texts = {
        {"Compare", {10, 10}, {{0, 0}, {10, 10}}, Layer::Background},    // on the clip's corner: kept
        {"Compare", {10.5f, 5}, {{0, 0}, {10, 10}}, Layer::Background},  // just outside: dropped
        {"Compare", {50, 50}, kAll, Layer::Foreground},                  // a modal card: not searched
        {"Compare ", {60, 60}, kAll, Layer::Background},                 // other bytes
        {"compare", {61, 61}, kAll, Layer::Background},
        {"Compare", {0, 0}, {{0, 0}, {10, 10}}, Layer::Background},      // the other corner: kept
        {"Compare", {70, 70}, kAll, Layer::Background},
    };
    const auto found = drawn_texts(v.world().painted, "Compare");
    EXPECT_EQ(found, (std::vector<Point>{{10, 10}, {0, 0}, {70, 70}}));
    EXPECT_TRUE(drawn_texts(v.world().painted, "Nothing").empty());
}

// A label painted twice is clicked at its last place, and only once it stayed put for two checks.
TEST(ScriptLabels, TheLastPlaceIsClickedOnTheSecondCheck) {
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::Compare);
    v.texts = {{"Compare", {100, 20}, kAll, Layer::Background}, {"Compare", {300, 40}, kAll, Layer::Background}};
    v.widgets = {button({80, 10}, {120, 30}), button({280, 30}, {320, 50})};
    EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::Wait);
    EXPECT_TRUE(v.mouse.queued().empty());
    EXPECT_EQ(s.click_target, (Point{300, 40}));
    EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::Clicked);
    const std::deque<PointerEvent> expected = {
        {K::Moved, {300, 40}}, {K::Pressed, {300, 40}}, {K::Released, {300, 40}}, {K::Gone, {0, 0}}};
    EXPECT_EQ(v.mouse.queued(), expected);
    EXPECT_EQ(s.click_target, (Point{300, 40}));
}

// A label that moves between two checks is not clicked until it stays put.
TEST(ScriptLabels, AMovingLabelIsNotClicked) {
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::Compare);
    v.widgets = {button({0, 0}, {1000, 1000})};
    for (float x : {100.0f, 100.5f, 101.0f}) {
        v.texts = {{"Compare", {x, 20}, kAll, Layer::Background}};
        EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::Wait) << x;
    }
    EXPECT_TRUE(v.mouse.queued().empty());
    EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::Clicked);
    EXPECT_EQ(v.mouse.queued().front(), (PointerEvent{K::Moved, {101, 20}}));
}

// Only the latest widget under the label counts, it must sense clicks there and be enabled;
// otherwise there is nothing to click and the remembered place is forgotten.
TEST(ScriptLabels, TheWidgetUnderTheLabel) {
    struct Case {
        const char* name;
        std::vector<records::Widget> widgets;
        Click second;
    };
    const std::vector<Case> cases = {
        {"none", {}, Click::NothingToClick},
        {"beside it", {button({0, 0}, {99, 99})}, Click::NothingToClick},
        {"on its edge", {button({0, 0}, {100, 20})}, Click::Clicked},
        {"disabled", {button({0, 0}, {200, 200}, false)}, Click::NothingToClick},
        {"enabled under a later disabled one", {button({0, 0}, {200, 200}), button({50, 0}, {150, 50}, false)},
         Click::NothingToClick},
        {"disabled under a later enabled one", {button({0, 0}, {200, 200}, false), button({50, 0}, {150, 50})},
         Click::Clicked},
        {"a foreground widget", {button({0, 0}, {200, 200}, true, Layer::Foreground)}, Click::NothingToClick},
    };
    for (const Case& c : cases) {
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::Compare);
        v.texts = {{"Compare", {100, 20}, kAll, Layer::Background}};
        v.widgets = c.widgets;
        click_label(s, v.world().painted, v.mouse, "Compare");
        EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), c.second) << c.name;
        if (c.second == Click::NothingToClick) {
            EXPECT_FALSE(s.click_target) << c.name;
            EXPECT_TRUE(v.mouse.queued().empty()) << c.name;
        }
    }
    // Gone: the place is forgotten, so the label's return needs two checks again.
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::Compare);
    v.widgets = {button({0, 0}, {200, 200})};
    v.texts = {{"Compare", {100, 20}, kAll, Layer::Background}};
    click_label(s, v.world().painted, v.mouse, "Compare");
    v.texts.clear();
    EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::NothingToClick);
    v.texts = {{"Compare", {100, 20}, kAll, Layer::Background}};
    EXPECT_EQ(click_label(s, v.world().painted, v.mouse, "Compare"), Click::Wait);
}
