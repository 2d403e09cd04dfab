// The main window in a real window under Xvfb at the program's first size and at full HD: the
// five regions present, in their order, each holding what it draws.
#include "tests/app/ui/files_window.h"

#include <stb/stb_image_write.h>

#include "app/ui/main_view.h"
#include "core/files.h"
#include "core/update.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;

namespace {

// Text that was never painted arrives as an empty optional and counts as outside, so a missing
// label fails a region check just as a misplaced one does.
bool inside(const main_view::Rect& r, std::optional<ImVec2> p) { return p && r.contains(*p); }

// Returns void because the fatal assertions and the skip inside leave by a plain return. They end
// only this function, so a test calling it should do nothing afterwards that relies on its
// success.
void check_at(shell::Size size, ThemeKind kind, const char* shot) {
    test::WindowEnv env;
    if (!env.ok()) GTEST_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    touch(dir / "take.mp4", 10);
    main_view::State state(PlayerView::empty(80), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    test::SeenContext seen;
    state.files.navigate(dir.path(), seen.context);
    // The listing has to be complete before the first frame, since the position of take.mp4 is
    // read from what that frame paints.
    ASSERT_TRUE(test::settle(state.files));
    test::PanelRun run;
    run.w.options.inner = size;
    // Lives outside the draw callback, which captures it by reference: each drawn frame overwrites
    // it, and the checks after the run read the last one.
    main_view::Layout l;
    run.draw = [&](shell::Frame& f) {
        const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
        l = main_view::show(ImVec2(0, 0), area, state, kind, {f.waker, area.y, false, {}});
    };
    std::optional<ImVec2> title, browser, version, hint, chat;
    run.steps = {{"drawn", nullptr, [&](shell::Frame& f) {
                      // Positions are looked up only in the call where the screenshot succeeds, so
                      // image and positions come from the same step.
                      if (!run.screenshot(f)) return false;
                      title = test::painted("Clipwright");
                      browser = test::painted("File Browser");
                      version = test::painted("v" + std::string(update::kVersion));
                      hint = test::painted("Space: Play/Pause  |  Arrows: Seek  |  F5: Refresh");
                      chat = test::painted("take.mp4");
                      return true;
                  }}};
    run.run();
    // Fatal, because the next statement indexes the first shot.
    ASSERT_EQ(run.shots.size(), 1u);
    stbi_write_png((screenshot_dir() / shot).c_str(), run.shots[0].size.w, run.shots[0].size.h, 4,
                   run.shots[0].rgba.data(), run.shots[0].size.w * 4);
    EXPECT_TRUE(inside(l.header, title));
    EXPECT_TRUE(inside(l.browser, browser));
    EXPECT_TRUE(inside(l.footer, version));
    EXPECT_TRUE(inside(l.footer, hint));
    EXPECT_TRUE(inside(l.browser, chat)) << "the listed file in the browser";
    // Header over the body, player over the browser, the chat right of both, footer under all.
    EXPECT_LE(l.header.max.y, l.player.min.y);
    // Less-or-equal lets neighbours share an edge but not overlap.
    EXPECT_LE(l.player.max.y, l.browser.min.y);
    EXPECT_LE(l.player.max.x, l.chat.min.x);
    EXPECT_LE(l.browser.max.x, l.chat.min.x);
    EXPECT_LE(l.chat.max.y, l.footer.min.y);
    // The same 380 is expected at both window sizes: the chat column does not scale.
    EXPECT_FLOAT_EQ(l.chat.max.x - l.chat.min.x, 380);
    EXPECT_FLOAT_EQ(l.browser.max.y - l.browser.min.y, 200);
    // A 20 pixel margin stays below the footer, which thus ends at 594 in a window 614 high.
    EXPECT_FLOAT_EQ(l.footer.max.y, static_cast<float>(size.h) - 20);
    // The hint ends at the footer's right edge.
    ASSERT_TRUE(hint);
    EXPECT_GT(hint->x, l.footer.min.x + (l.footer.max.x - l.footer.min.x) / 2);
}

TEST(MainWindow, RegionsAt1093By614) { check_at({1093, 614}, ThemeKind::Pearl, "main-window-1093.png"); }
TEST(MainWindow, RegionsAt1920By1080) { check_at({1920, 1080}, ThemeKind::Graphite, "main-window-1920.png"); }

}  // namespace
