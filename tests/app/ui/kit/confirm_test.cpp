/*
 * Plays the confirmation dialog frame by frame and checks the answer that keys, button clicks and
 * backdrop clicks give. `show` draws one frame and returns its answer, and `click` strings hover,
 * press and release frames together. Button positions come from the records of the latest frame,
 * so a test draws before it looks for a button. An answer closes the dialog, and a test that goes
 * on opens it again. The define gives `ImVec2` the `+` and `*` used here and has to come before
 * the first include of imgui.h.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/confirm.h"

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"

#include <imgui_internal.h>

namespace cw::app::ui {
namespace {

struct ConfirmDialog : cw::test::KitFrames {
    Confirm dialog;
    double t = 1;
    // Moves the clock on by 0.05 for each frame, so time runs forward through a test. The answer
    // stays Undecided unless this very frame gives one.
    confirm::Answer show(ImVec2 mouse = ImVec2(-1, -1), bool down = false, std::string_view q = "Put clip.mp4 in the trash?") {
        confirm::Answer a = confirm::Answer::Undecided;
        frame(t += 0.05, mouse, down, [&] { a = dialog.show_labelled(q, "Put in the trash", "Keep"); });
        return a;
    }
    // The centre of the last recorded control whose accessible label is `label`.
    ImVec2 centre_of(std::string_view label) {
        // Matches the two lists by index, relying on each control here adding one entry to both in
        // the same order. The shorter list bounds the walk.
        const auto& nodes = access::nodes();
        const auto& rects = records::widgets();
        for (std::size_t i = 0; i < nodes.size() && i < rects.size(); ++i)
            if (nodes[i].label == label) return (rects[i].rect.min + rects[i].rect.max) * 0.5f;
        // A point outside the window: a click there meets no control, and a test can tell it from
        // a real place by its sign.
        return ImVec2(-1, -1);
    }
    confirm::Answer click(ImVec2 at) {
        show(at, false);
        auto a = show(at, true);
        // An answer given on the press is returned at once; the release frame would replace it
        // with Undecided.
        if (a != confirm::Answer::Undecided) return a;
        return show(at, false);
    }
};

TEST_F(ConfirmDialog, AClosedDialogDrawsNothing) {
    EXPECT_EQ(show(), confirm::Answer::Undecided);
    EXPECT_TRUE(access::nodes().empty());
}

TEST_F(ConfirmDialog, EnterAtOnceKeepsAndTabThenEnterConfirms) {
    dialog.open_now();
    EXPECT_EQ(show(), confirm::Answer::Undecided);
    // The dialog has been drawn once, so it is there to take the key. With no Tab before it, Enter
    // lands on the button that keeps.
    key(SDLK_RETURN);
    EXPECT_EQ(show(), confirm::Answer::Kept);
    EXPECT_FALSE(dialog.open);

    dialog.open_now();
    show();
    // One Tab moves the focus from the keeping button to the confirming one.
    key(SDLK_TAB);
    show();
    key(SDLK_RETURN);
    EXPECT_EQ(show(), confirm::Answer::Confirmed);
}

TEST_F(ConfirmDialog, EscapeWinsOverAClickInTheSameFrame) {
    dialog.open_now();
    show();
    show();  // laid out from the second frame on
    ImVec2 yes = centre_of("Put in the trash");
    ASSERT_GT(yes.x, 0);
    EXPECT_EQ(show(yes, false), confirm::Answer::Undecided);
    EXPECT_EQ(show(yes, true), confirm::Answer::Undecided);
    EXPECT_TRUE(dialog.open);
    // The next frame holds both the Escape and the release that would finish the click on the
    // confirming button. The press alone left the dialog undecided, so the two really compete in
    // that frame.
    key(SDLK_ESCAPE, KMOD_LSHIFT);  // any modifiers
    EXPECT_EQ(show(yes, false), confirm::Answer::Kept);
}

TEST_F(ConfirmDialog, TheBackdropKeepsAndTheCardAnswersNothing) {
    dialog.open_now();
    show();
    // The window's corner, outside the card. One frame is enough before it, as no button has to be
    // found.
    EXPECT_EQ(click(ImVec2(5, 5)), confirm::Answer::Kept);
    dialog.open_now();
    show();
    show();
    ImVec2 keep = centre_of("Keep");
    // Inside the card, above the buttons.
    EXPECT_EQ(click(ImVec2(keep.x, keep.y - 40)), confirm::Answer::Undecided);
    EXPECT_TRUE(dialog.open);
    EXPECT_EQ(click(centre_of("Put in the trash")), confirm::Answer::Confirmed);
}

TEST_F(ConfirmDialog, TheBusyFormCannotBeDismissed) {
    auto busy = [&](ImVec2 m, bool down) {
        frame(t += 0.05, m, down, [&] { Confirm::busy("Put clip.mp4 in the trash?", "Moving the files to the trash…"); });
    };
    // Escape and a press on the backdrop arrive together, then the release. The busy form returns
    // no answer, so the check is on its single, disabled control.
    key(SDLK_ESCAPE);
    busy(ImVec2(5, 5), true);
    busy(ImVec2(5, 5), false);
    ASSERT_EQ(access::nodes().size(), 1u);
    EXPECT_FALSE(access::nodes()[0].enabled);
    EXPECT_EQ(access::nodes()[0].label, "Moving the files to the trash…");
}

TEST_F(ConfirmDialog, ALongQuestionKeepsItsFirstLineAndScrollsTheRest) {
    std::string question = "Put these files in the trash?\n";
    // Eighty lines, so that the question outgrows the card and has something to scroll.
    for (int i = 0; i < 80; ++i) question += "clip-" + std::to_string(i) + ".mp4\n";
    auto first_line_y = [&]() -> std::pair<float, float> {
        // -1 means the line was not painted; the assertions below rule it out before positions are
        // compared.
        float first = -1, rest = -1;
        for (const auto& r : records::texts()) {
            if (r.text == "Put these files in the trash?") first = r.centre.y;
            else if (r.text.starts_with("clip-0.mp4")) rest = r.centre.y;
        }
        return {first, rest};
    };
    dialog.open_now();
    show(ImVec2(-1, -1), false, question);
    show(ImVec2(-1, -1), false, question);  // the card has its size from the second frame on
    auto [f0, r0] = first_line_y();
    ASSERT_GE(f0, 0) << "the first line is its own label";
    ASSERT_GE(r0, 0);
    key(SDLK_PAGEDOWN);
    show(ImVec2(-1, -1), false, question);
    show(ImVec2(-1, -1), false, question);
    auto [f1, r1] = first_line_y();
    EXPECT_EQ(f1, f0);
    EXPECT_LT(r1, r0) << "the rest scrolled";
    // Control characters in file names are shown, not obeyed.
    dialog.open_now();
    // U+202E reverses the text after it, so this name would read as "evil4pm.jpg" and pass for a
    // picture. The question has to spell the character out.
    show(ImVec2(-1, -1), false, "Trash evil\u202Egpj.mp4?");
    bool shown = false;
    for (const auto& r : records::texts()) shown = shown || r.text == "Trash evil<U+202E>gpj.mp4?";
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace cw::app::ui
