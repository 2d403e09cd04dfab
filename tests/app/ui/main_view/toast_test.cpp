/*
 * Checks how events, notices and direct calls fill the one toast slot, and how the slot is laid
 * out, painted and emptied. The tests pass the time in, so expiry is checked without waiting. A
 * later message replaces the one in the slot. A hidden draw leaves the slot alone, and the first
 * visible draw after the deadline clears it.
 */
#include "app/ui/main_view/toast.h"

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"

namespace cw::app::ui::toast {
namespace {

using namespace std::chrono_literals;
namespace ev = log_view::event;

const Instant kStart = Instant{} + 1000s;

TEST(Toast, TheLastEventThatMakesAToastWinsAndStartedMakesNone) {
    i18n::set_language("en");
    Slot slot;
    // The winner stands in the middle: Started comes later but makes no toast, so it must not wipe
    // out the failure before it.
    std::vector<log_view::Event> events = {ev::Done{1s, "out.mp4"}, ev::Failed{"no room", {"detail"}}, ev::Started{"ffmpeg"}};
    EXPECT_TRUE(take_events(slot, events, kStart));
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->text, "Failed: no room");
    EXPECT_FALSE(take_events(slot, {}, kStart));
    EXPECT_EQ(of_event(ev::Refused{"rm"}), "Refused: rm");
    EXPECT_EQ(of_event(ev::Finished{1s, "a.srt"}), "File created: a.srt");
    EXPECT_FALSE(of_event(ev::Undone{std::nullopt, "undone"}));
}

TEST(Toast, SaysItsMessageInAnyLanguageUntilItsTimeIsOver) {
    Slot slot;
    i18n::set_language("fr");
    show(slot, i18n::text_at(i18n::CURRENT.load(), "Settings.KeyNotSaved"), kStart);
    i18n::set_language("en");
    EXPECT_TRUE(says(slot, "Settings.KeyNotSaved", kStart + 3s));
    EXPECT_FALSE(says(slot, "Settings.UnusableAtStart", kStart + 3s));
    // The end is exclusive: a toast shown at kStart is still there after 3 s and gone at exactly 4
    // s.
    EXPECT_FALSE(says(slot, "Settings.KeyNotSaved", kStart + 4s));
}

TEST(Toast, PlayerNoticesAreTakenOutAndTheLaterOneWins) {
    Slot slot;
    // Both notices are set before either is taken. Taking one empties its optional, so the same
    // notice cannot come up again in the next frame.
    std::optional<std::string> marker = "marker", compare = "compare";
    take_notice(slot, marker, kStart);
    take_notice(slot, compare, kStart);
    EXPECT_FALSE(marker);
    EXPECT_FALSE(compare);
    EXPECT_EQ(slot->text, "compare");
}

TEST(Toast, OutsideTextIsCutAndItsControlsShown) {
    Slot slot;
    show(slot, std::string(5000, 'a') , kStart);
    EXPECT_EQ(slot->text.size(), kMaxText);
    // The control byte becomes its visible symbol U+241B, and the rest of the sequence stays as
    // ordinary text.
    show(slot, "a\x1b[2Jb", kStart);
    EXPECT_EQ(slot->text, "a\u241b[2Jb");
}

struct ToastFrames : cw::test::KitFrames {
    Slot slot;
    Box drawn(ImVec2 min, ImVec2 max, Instant now, bool hidden = false) {
        frame(clock + 0.05, ImVec2(-1, -1), false, [&] { draw(slot, min, max, ThemeKind::Pearl, now, hidden); });
        return layout(slot ? slot->text : "", min, max);
    }
    bool painted(std::string_view s) {
        for (const auto& r : records::texts())
            if (r.text == s) return true;
        return false;
    }
};

TEST_F(ToastFrames, BehindThePagesTheDeadlineRunsOn) {
    show(slot, "saved", kStart);
    drawn(ImVec2(0, 0), ImVec2(800, 600), kStart + 2s, true);
    EXPECT_FALSE(painted("saved"));
    EXPECT_TRUE(slot);
    // The hidden time counted: 3 of the 4 seconds are used up, which leaves the 1.0 s expected as
    // the repaint delay.
    drawn(ImVec2(0, 0), ImVec2(800, 600), kStart + 3s);
    EXPECT_TRUE(painted("saved"));
    ASSERT_FALSE(repaints.empty());
    EXPECT_NEAR(repaints.back(), 1.0, 1e-6) << "a repaint when the toast is due to go";

    show(slot, "late", kStart);
    // Already past the deadline, yet a hidden draw does not clear the slot; the visible draw after
    // it does, without painting.
    drawn(ImVec2(0, 0), ImVec2(800, 600), kStart + 5s, true);
    EXPECT_TRUE(slot);
    drawn(ImVec2(0, 0), ImVec2(800, 600), kStart + 5s);
    EXPECT_FALSE(painted("late"));
    EXPECT_FALSE(slot);
}

TEST_F(ToastFrames, BoxWidthWrapAndCut) {
    // Measuring text needs ImGui's current font, so layout is called inside a frame.
    frame(2, ImVec2(-1, -1), false, [&] {
    // One short word: the narrowest box, centred between the bounds.
    Box b = layout("ok", ImVec2(0, 0), ImVec2(1000, 600));
    EXPECT_FLOAT_EQ(b.max.x - b.min.x, 120);
    // The centre is 465, midway between 250 and 680; the latter is 320 short of the right edge.
    EXPECT_FLOAT_EQ((b.min.x + b.max.x) / 2, (250 + 680) / 2.0f);
    EXPECT_FLOAT_EQ(b.min.y, 6);
    // A narrow window: the wrap is 88 and the box stands on A.left + 250.
    b = layout("one two three four five six seven", ImVec2(10, 0), ImVec2(400, 600));
    // Here 320 short of the right edge would be 80, left of 260, and the expected centre is the
    // left bound itself.
    EXPECT_FLOAT_EQ((b.min.x + b.max.x) / 2, 260);
    for (const auto& r : b.rows) EXPECT_LE(text::measure(ImGui::GetFont(), b.size, r).x, 88.5f) << r;
    // Too long for three rows at 13: four at 11, the last ending in "…".
    std::string many;
    for (int i = 0; i < 200; ++i) many += "word ";
    b = layout(many, ImVec2(0, 0), ImVec2(1000, 600));
    EXPECT_EQ(b.size, 11);
    ASSERT_EQ(b.rows.size(), 4u);
    EXPECT_TRUE(b.rows.back().ends_with("…"));
    // Four rows of 14 points plus 18 make 74.
    EXPECT_FLOAT_EQ(b.max.y - b.min.y, 4 * 14 + 18);
    });
}

}  // namespace
}  // namespace cw::app::ui::toast
