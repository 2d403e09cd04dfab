// The job rows of a chat card in a real window under Xvfb: the cut label left of the Cancel button,
// the hover texts, the click of one row; and the running job's state text.
#include "tests/app/ui/files_view/window.h"

#include <cmath>
#include <limits>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/files_view/jobs_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;

namespace {

// The value is rounded, not cut: 0.999 is 99.9 percent and shows as "100 %". Values past either
// end are clamped, so 1.5 gives "100 %" and -0.2 gives "0 %". A fraction that is not a number must
// come out as "0 %", while no fraction at all gives the plain word "running".
TEST(JobsView, RunningStateIsAWholePercentWithinZeroAndHundred) {
    const std::pair<std::optional<double>, std::string> cases[] = {
        {std::nullopt, "running"},
        {0.0, "0 %"},
        {0.42, "42 %"},
        {0.999, "100 %"},
        {1.5, "100 %"},
        {-0.2, "0 %"},
        {std::numeric_limits<double>::quiet_NaN(), "0 %"},
        {std::numeric_limits<double>::infinity(), "100 %"},
    };
    // A failing case prints its fraction; -1 stands for the empty optional, as no case uses that
    // value.
    for (const auto& [fraction, shown] : cases)
        EXPECT_EQ(jobs_view::running_state(fraction), shown) << (fraction ? *fraction : -1);
}

TEST(JobsViewWindow, ALongLabelEndsBeforeCancelAndEachRowIsItsOwn) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // The label is too wide for the 420 pixel card, and it carries a right-to-left override so
    // that the painted text has to go through text::shown.
    const std::string long_label = "Compress interview take 2 final final \u202Egnp.mp4 to 720p with a very long name indeed";
    // Both "%s" and "##x" have to survive: one would be read as a printf directive, the other cut
    // off as an ImGui id suffix.
    const std::string short_label = "Extract audio %s ##x";
    test::PanelRun run;
    run.w.options.inner = {640, 240};
    std::vector<int> clicks;  // the rows clicked, in frame order
    ImVec2 padding, spacing;
    run.draw = [&](shell::Frame&) {
        theme::apply(ImGui::GetCurrentContext(), ThemeKind::Graphite);
        const theme::Palette& p = theme::current_palette();
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, vp->Pos + vp->Size, ThemeKind::Graphite);
        ImGui::SetNextWindowPos(ImVec2(40, 40));
        ImGui::SetNextWindowSize(ImVec2(420, 160));
        ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        padding = ImGui::GetStyle().WindowPadding;
        spacing = ImGui::GetStyle().ItemSpacing;
        const bool first = JobsView::row(long_label, jobs_view::running_state(0.42), theme::to_u32(p.text));
        const bool second = JobsView::row(short_label, "waiting", theme::to_u32(p.text_secondary));
        ImGui::End();
        if (first) clicks.push_back(0);
        if (second) clicks.push_back(1);
    };
    std::vector<records::Rect> buttons;
    std::optional<records::Text> cut;
    run.steps = {
        {"drawn", nullptr, [&](shell::Frame& f) {
             // Nothing is collected until the screenshot is taken, so the buttons come from one
             // frame and are not gathered twice.
             if (!run.screenshot(f)) return false;
             // The Cancel buttons are recognised by their height of 34, give or take half a pixel.
             for (const auto& w : records::widgets())
                 if (std::abs(w.rect.max.y - w.rect.min.y - 34) < 0.5f) buttons.push_back(w.rect);
             for (const auto& t : records::texts())
                 if (t.text.ends_with("…")) cut = t;
             return true;
         }},
        {"the row's whole text on the cut label", [&](shell::Frame&) { run.pointer->move(cut->centre); },
         [&](shell::Frame&) {
             // The hover text holds the uncut label and the state, which is "42 %" for the
             // fraction 0.42.
             return test::painted(text::shown(long_label) + " — 42 %").has_value();
         }},
        {"Cancel X on the button", [&](shell::Frame&) { run.pointer->move(centre(buttons.at(1))); },
         [&](shell::Frame&) { return test::painted(text::shown("Cancel " + short_label)).has_value(); }},
        {"a click cancels that row only", [&](shell::Frame&) { run.pointer->click(centre(buttons.at(1))); },
         [&](shell::Frame&) { return !clicks.empty(); }},
    };
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    const auto& s = run.shots[0];
    stbi_write_png((screenshot_dir() / "job-rows.png").c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
    // Comparing the whole list also catches a row that reports one click on two frames, or a click
    // that reaches both rows.
    EXPECT_EQ(clicks, std::vector<int>{1});
    ASSERT_EQ(buttons.size(), 2u);
    ASSERT_TRUE(cut);
    for (const auto& b : buttons) {
        EXPECT_NEAR(b.max.x, 40 + 420 - padding.x, 1.0) << "at the row's right end";
        EXPECT_FLOAT_EQ(b.max.x - b.min.x, buttons[0].max.x - buttons[0].min.x) << "the button keeps its width";
    }
    // The clip rectangle counts here, since it bounds what is really visible of the label; half a
    // pixel is left for rounding.
    EXPECT_LE(cut->clip.max.x, buttons[0].min.x - 6 + 0.5f) << "the label stops 6 left of the button";
    EXPECT_TRUE(cut->text.starts_with("Compress interview")) << cut->text;
    // The rows are one button height plus the style's item spacing apart, so the button sets the
    // height of a row.
    EXPECT_EQ(buttons[1].min.y - buttons[0].min.y, 34 + spacing.y);
}

}  // namespace
