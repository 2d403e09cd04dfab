// The drop veil in a real window under Xvfb, driven by the drag-and-drop messages a small X
// client sends: shown while files are over the window, left out over the unfolded browser,
// gone after the drag leaves; over the folded strip of a low window it is shown.
#include "tests/app/ui/files_view/window.h"

#include <stb/stb_image_write.h>

#include "app/ui/main_view/drop.h"
#include "app/ui/main_view/main_view.h"
#include "core/files.h"
#include "support/skip.h"
#include "support/x_drag.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;

namespace {

// Draws the main view with the veil over it, as the drag reports come in. The draw callback holds
// `this`, so a VeilRun must stay where it was built and not be copied or moved.
struct VeilRun {
    test::PanelRun run;
    main_view::State state{PlayerView::empty(80), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt)};
    // The layout of the last frame drawn. The steps aim the drag with it, so they follow the
    // browser wherever the layout puts it.
    main_view::Layout l;
    test::XDrag drag;

    explicit VeilRun(shell::Size size) {
        run.w.options.inner = size;
        run.draw = [this](shell::Frame& f) {
            const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
            main_view::Window w{f.waker, area.y, false, {}};
            w.drag.hovering = f.drag.files_over;
            // The position stays empty until the drag has reported one. The veil rule then gets
            // (-1, -1), which lies outside the browser, so files with no known position are
            // veiled.
            if (f.drag.point) w.drag.at = ImVec2(f.drag.point->x, f.drag.point->y);
            // The view is shown first, because the veil rule needs the browser's rectangle from
            // this same frame, and the veil is drawn after it.
            l = main_view::show(ImVec2(0, 0), area, state, ThemeKind::Pearl, w);
            const bool folded = main_view::folded(state.fold, area.y);
            if (drop::veil_wanted(w.drag.hovering, folded, w.drag.at.value_or(ImVec2(-1, -1)), l.browser.min,
                                  l.browser.max))
                drop::veil(ImVec2(0, 0), area, ThemeKind::Pearl);
        };
    }
    // The veil is recognised by its text, so a change to that wording has to be made here too.
    static bool veiled() { return test::painted("Drop to open").has_value(); }
};

TEST(DropVeilWindow, FollowsTheDragOverTheWindow) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // 614 is above the 600 points under which an automatic browser folds, so this run has the
    // unfolded browser.
    VeilRun v({1093, 614});
    ASSERT_TRUE(v.drag.ok());
    auto& run = v.run;
    // Each step has a name, what it does and a test of what is then seen. The first does nothing
    // and checks that there is no veil before any drag.
    run.steps = {
        {"nothing dragged", nullptr, [&](shell::Frame&) { return !VeilRun::veiled(); }},
        {"enter over the player",
         [&](shell::Frame&) {
             // The drag protocol of X wants the enter message before the first position.
             const unsigned long win = test::x11_window();
             EXPECT_TRUE(v.drag.enter(win));
             EXPECT_TRUE(v.drag.position(win, 300, 200));
         },
         [&](shell::Frame& f) { return VeilRun::veiled() && run.screenshot(f); }},
        {"over the unfolded browser",
         [&](shell::Frame&) {
             const ImVec2 c = (v.l.browser.min + v.l.browser.max) * 0.5f;
             EXPECT_TRUE(v.drag.position(test::x11_window(), int(c.x), int(c.y)));
         },
         [&](shell::Frame&) { return !VeilRun::veiled(); }},
        {"back over the chat", [&](shell::Frame&) { v.drag.position(test::x11_window(), 900, 300); },
         [&](shell::Frame&) { return VeilRun::veiled(); }},
        {"leave", [&](shell::Frame&) { EXPECT_TRUE(v.drag.leave(test::x11_window())); },
         [&](shell::Frame&) { return !VeilRun::veiled(); }},
    };
    run.run();
    // The picture is asked for after `veiled()` in the same condition, so it cannot show a window
    // without the veil.
    ASSERT_EQ(run.shots.size(), 1u);
    stbi_write_png((screenshot_dir() / "drop-veil.png").c_str(), run.shots[0].size.w, run.shots[0].size.h, 4,
                   run.shots[0].rgba.data(), run.shots[0].size.w * 4);
}

TEST(DropVeilWindow, ALowWindowVeilsTheFoldedStripToo) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // 590 is under the 600 limit, so the browser is folded to its strip here.
    VeilRun v({1093, 590});
    ASSERT_TRUE(v.drag.ok());
    v.run.steps = {
        {"enter over the strip",
         [&](shell::Frame&) {
             const unsigned long win = test::x11_window();
             // The middle of the strip, a point where an unfolded browser would be left without
             // the veil.
             const ImVec2 c = (v.l.browser.min + v.l.browser.max) * 0.5f;
             EXPECT_TRUE(v.drag.enter(win));
             EXPECT_TRUE(v.drag.position(win, int(c.x), int(c.y)));
         },
         [&](shell::Frame&) { return VeilRun::veiled(); }},
        {"leave", [&](shell::Frame&) { v.drag.leave(test::x11_window()); },
         [&](shell::Frame&) { return !VeilRun::veiled(); }},
    };
    v.run.run();
    // The height of the folded strip. It proves that the run really had a folded browser, without
    // which the veil over it would mean nothing.
    EXPECT_FLOAT_EQ(v.l.browser.max.y - v.l.browser.min.y, 44);
}

}  // namespace
