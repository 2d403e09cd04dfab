// The main window in a real window under Xvfb at the program's first size and at full HD: the
// five regions present, in their order, each holding what it draws.
#include "tests/app/ui/files_view/window.h"

#include <stb/stb_image_write.h>

#include "app/ui/main_view/main_view.h"
#include "app/ui/main_view/palette.h"
#include "app/ui/main_view/toast.h"
#include "app/ui/main_view/update_banner.h"
#include "core/i18n.h"
#include "core/files.h"
#include "core/update.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;

namespace {

// A text that was not painted has no position and counts as outside, so a missing text fails the
// check instead of being skipped.
bool inside(const main_view::Rect& r, std::optional<ImVec2> p) { return p && r.contains(*p); }

// Draws the main window once at the given size and theme, saves the picture under the given name
// and compares painted positions with the regions that show() returned. It returns void because
// GoogleTest's ASSERT macros leave the function with a plain return.
void check_at(shell::Size size, ThemeKind kind, const char* shot) {
    // Declared first and so destroyed last: the environment outlives the state and the run that
    // use it.
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    touch(dir / "take.mp4", 10);
    main_view::State state(PlayerView::empty(80), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    test::SeenContext seen;
    state.files.navigate(dir.path(), seen.context);
    // The listing must be finished before the window is drawn, since the file's name is looked up
    // in the one picture taken.
    ASSERT_TRUE(test::settle(state.files));
    test::PanelRun run;
    run.w.options.inner = size;
    main_view::Layout l;
    run.draw = [&](shell::Frame& f) {
        const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
        // The second argument is the lower right corner, not a size; the two are equal only
        // because the window's content starts at (0, 0).
        l = main_view::show(ImVec2(0, 0), area, state, kind, {f.waker, area.y, false, {}});
    };
    // Despite its name, chat takes the position of the file name, which is checked against the
    // browser region further down.
    std::optional<ImVec2> title, browser, version, hint, chat, log;
    run.steps = {{"drawn", nullptr, [&](shell::Frame& f) {
                      // The positions are read only in the call in which the screenshot succeeded,
                      // so they belong to a frame that was really drawn.
                      if (!run.screenshot(f)) return false;
                      title = test::painted("Clipwright");
                      browser = test::painted("File Browser");
                      version = test::painted("v" + std::string(update::kVersion));
                      hint = test::painted("Space: Play/Pause  |  Arrows: Seek  |  F5: Refresh");
                      chat = test::painted("take.mp4");
                      log = test::painted("Log");
                      return true;
                  }}};
    run.run();
    // One step takes one picture. The check must stop the test here, because shots[0] is read
    // next.
    ASSERT_EQ(run.shots.size(), 1u);
    // Four channels per pixel and rows without padding: at a width of 1093 the stride is 4372
    // bytes.
    stbi_write_png((screenshot_dir() / shot).c_str(), run.shots[0].size.w, run.shots[0].size.h, 4,
                   run.shots[0].rgba.data(), run.shots[0].size.w * 4);
    EXPECT_TRUE(inside(l.header, title));
    EXPECT_TRUE(inside(l.browser, browser));
    EXPECT_TRUE(inside(l.footer, version));
    EXPECT_TRUE(inside(l.footer, hint));
    EXPECT_TRUE(inside(l.browser, chat)) << "the listed file in the browser";
    EXPECT_TRUE(inside(l.footer, log));
    // The EXPECT checks above do not end the test, so either position may still be empty and must
    // not be read unguarded.
    if (log && hint) { EXPECT_LT(log->x, hint->x) << "the log link left of the hint"; }
    // Header over the body, player over the browser, the chat right of both, footer under all.
    EXPECT_LE(l.header.max.y, l.player.min.y);
    // Regions may share an edge, hence "less or equal"; only an overlap fails.
    EXPECT_LE(l.player.max.y, l.browser.min.y);
    EXPECT_LE(l.player.max.x, l.chat.min.x);
    EXPECT_LE(l.browser.max.x, l.chat.min.x);
    EXPECT_LE(l.chat.max.y, l.footer.min.y);
    // These sizes do not follow the window: the chat is 380 wide and the browser 200 high at 1093
    // by 614 as well as at 1920 by 1080. The footer ends 20 above the bottom, so at 594 and 1060.
    EXPECT_FLOAT_EQ(l.chat.max.x - l.chat.min.x, 380);
    EXPECT_FLOAT_EQ(l.browser.max.y - l.browser.min.y, 200);
    EXPECT_FLOAT_EQ(l.footer.max.y, static_cast<float>(size.h) - 20);
    // The hint ends at the footer's right edge.
    ASSERT_TRUE(hint);
    EXPECT_GT(hint->x, l.footer.min.x + (l.footer.max.x - l.footer.min.x) / 2);
}

// The longest interface language at the smallest window the program allows: every text of the
// header and footer whole inside its region, the footer's texts side by side without overlapping.
TEST(MainWindow, FrenchFitsTheSmallestWindow) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // The language is global and must be set before the texts are looked up below, or the test
    // would search the French window for words of another language.
    i18n::set_language("fr");
    main_view::State state(PlayerView::empty(80), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    test::PanelRun run;
    run.w.options.inner = {900, 560};
    main_view::Layout l;
    run.draw = [&](shell::Frame& f) {
        const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
        l = main_view::show(ImVec2(0, 0), area, state, ThemeKind::Graphite, {f.waker, area.y, false, {}});
    };
    const std::string version = "v" + std::string(update::kVersion);
    const std::string ffmpeg(i18n::text_at(i18n::CURRENT.load(), "Main.Ffmpeg"));
    const std::string log(i18n::text_at(i18n::CURRENT.load(), "Log.Button"));
    const std::string hint(i18n::text_at(i18n::CURRENT.load(), "Main.Shortcuts"));
    const std::string title(i18n::text_at(i18n::CURRENT.load(), "App.Title"));
    const std::string subtitle(i18n::text_at(i18n::CURRENT.load(), "App.Subtitle"));
    // Whole rectangles this time and not single points, because a text could have its middle
    // inside the region and still stick out at an end.
    std::optional<records::Rect> version_at, ffmpeg_at, log_at, hint_at, title_at, subtitle_at;
    run.steps = {{"drawn", nullptr, [&](shell::Frame& f) {
                      if (!run.screenshot(f)) return false;
                      version_at = test::painted_rect(version);
                      ffmpeg_at = test::painted_rect(ffmpeg);
                      log_at = test::painted_rect(log);
                      hint_at = test::painted_rect(hint);
                      title_at = test::painted_rect(title);
                      subtitle_at = test::painted_rect(subtitle);
                      return true;
                  }}};
    run.run();
    // Put back before the first ASSERT, so a failure cannot leave French behind. check_at sets no
    // language itself but searches for the English hint.
    i18n::set_language("en");
    ASSERT_EQ(run.shots.size(), 1u);
    stbi_write_png((screenshot_dir() / "main-window-900-french.png").c_str(), run.shots[0].size.w,
                   run.shots[0].size.h, 4, run.shots[0].rgba.data(), run.shots[0].size.w * 4);
    // All six must have been painted, since each is dereferenced below.
    ASSERT_TRUE(version_at && ffmpeg_at && log_at && hint_at && title_at && subtitle_at);
    // Edges count as inside, so a text that ends exactly on the region's border still fits.
    auto within = [](const main_view::Rect& region, const records::Rect& r) {
        return r.min.x >= region.min.x && r.max.x <= region.max.x && r.min.y >= region.min.y && r.max.y <= region.max.y;
    };
    EXPECT_TRUE(within(l.header, *title_at));
    EXPECT_TRUE(within(l.header, *subtitle_at));
    // The pointers refer to the values inside the optionals, which the check above has shown to be
    // filled.
    for (const records::Rect* r : {&*version_at, &*ffmpeg_at, &*log_at, &*hint_at}) EXPECT_TRUE(within(l.footer, *r));
    // Comparing neighbours is enough: if each text ends before the next one starts, no two of the
    // four can overlap. Texts that merely touch fail too.
    EXPECT_LT(version_at->max.x, ffmpeg_at->min.x);
    EXPECT_LT(ffmpeg_at->max.x, log_at->min.x);
    EXPECT_LT(log_at->max.x, hint_at->min.x);
}

TEST(MainWindow, RegionsAt1093By614) { check_at({1093, 614}, ThemeKind::Pearl, "main-window-1093.png"); }
// Each case needs its own file name, or a later picture would overwrite an earlier one.
TEST(MainWindow, RegionsAt1093By614Dark) { check_at({1093, 614}, ThemeKind::Graphite, "main-window-1093-dark.png"); }
TEST(MainWindow, RegionsAt1920By1080) { check_at({1920, 1080}, ThemeKind::Graphite, "main-window-1920.png"); }

}  // namespace

namespace {

// The banner with its notes unfolded over the main window, the toast above the banner, and in
// turn the shortcut list and the command palette over everything.
TEST(MainWindow, OverlaysAt1093By614) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    i18n::set_language("en");
    main_view::State state(PlayerView::empty(80), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    UpdateBanner banner;
    std::string notes = "Faster exports\n";
    // Thirty-one lines in all make the notes higher than the 140 points they may take up, so the
    // banner reaches its full height.
    for (int i = 0; i < 30; ++i) notes += "- change number " + std::to_string(i) + "\n";
    banner.announcement = update::Announcement{"9.9.9", notes, "https://lumadrift.com/blog/9.9.9"};
    banner.notes_open = true;
    settings::Settings settings;
    toast::Slot slot;
    Palette palette;
    // The shortcut list is open from the first frame; the second step closes it.
    state.help_open = true;
    test::PanelRun run;
    main_view::Layout l;
    float band = 0;
    run.draw = [&](shell::Frame& f) {
        const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
        const auto now = std::chrono::steady_clock::now();
        // Shown again whenever the slot is empty, so the toast is there for the picture even if
        // the window takes longer to come up than a toast lasts.
        if (!slot) toast::show(slot, "File created: /tmp/a rather long name for the export of the evening.mp4", now);
        toast::draw(slot, ImVec2(0, 0), area, ThemeKind::Pearl, now, false);
        // The height is asked for before the main window is drawn, because the main window starts
        // where the banner ends.
        band = update_banner::height(banner, area.x);
        (void)update_banner::draw(banner, settings, ThemeKind::Pearl, ImVec2(0, 0), area.x, {});
        // Only the top moves down by the band. The lower right corner stays that of the whole
        // area, so the main window gets shorter and its footer is not pushed out.
        l = main_view::show(ImVec2(0, band), area, state, ThemeKind::Pearl, {f.waker, area.y, false, {}});
        (void)palette::step(palette);
    };
    std::optional<ImVec2> help_title, banner_title, toast_text, palette_row;
    run.steps = {{"help", nullptr,
                  [&](shell::Frame& f) {
                      if (!run.screenshot(f)) return false;
                      help_title = test::painted("Keyboard shortcuts");
                      banner_title = test::painted("Clipwright 9.9.9 is available");
                      toast_text = test::painted("File created: /tmp/a rather long name for the export of the evening.mp4");
                      return true;
                  }},
                 {"palette",
                  [&](shell::Frame&) {
                      state.help_open = false;
                      // The flags are set by hand because the draw function calls only step() and
                      // passes no keys to the palette.
                      palette.open = palette.just_opened = true;
                  },
                  [&](shell::Frame& f) {
                      if (!run.screenshot(f)) return false;
                      palette_row = test::painted("Theme — Dark");
                      return true;
                  }}};
    run.run();
    // One picture for each step; the loop below reads both.
    ASSERT_EQ(run.shots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        stbi_write_png((screenshot_dir() / ("main-overlays-" + std::to_string(i) + ".png")).c_str(), run.shots[i].size.w,
                       run.shots[i].size.h, 4, run.shots[i].rgba.data(), run.shots[i].size.w * 4);
    // The closed 90, plus 8, plus the limit of 140.
    EXPECT_FLOAT_EQ(band, 238) << "notes higher than 140 points";
    // With the band at 238 the header starts at 258.
    EXPECT_FLOAT_EQ(l.header.min.y, band + 20) << "the main window below the banner's strip";
    ASSERT_TRUE(help_title && banner_title && toast_text);
    EXPECT_LT(banner_title->y, band);
    // The banner reaches down to 238, so a toast above 60 lies over it and has not been moved
    // below.
    EXPECT_LT(toast_text->y, 60) << "the toast floats over the top";
    EXPECT_TRUE(palette_row);
}

}  // namespace
