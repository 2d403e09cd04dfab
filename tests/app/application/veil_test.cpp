// The drop veil on the real program under Xvfb, while an X client (a process of its own) drags
// a file over the window without dropping it: shown over the player, left out over the unfolded
// file browser, and shown over the browser that a window under 600 points folds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/kit/theme.h"
#include "app/ui/main_view/main_view.h"
#include "core/settings.h"
#include "core/update.h"
#include "support/drawn_after.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/x_pixels.h"
#include "support/xdnd_source.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace main_view = cw::app::ui::main_view;
using cw::test::Png;

namespace {

constexpr auto kLong = 60s;

// Where the unfolded browser lists its rows: below its margin, its title strip and path line,
// and the list's header.
main_view::Rect rows_of(const main_view::Rect& browser) {
    constexpr float kMargin = 18, kContentTop = 64, kRowsTop = 41;
    return {ImVec2(browser.min.x + kMargin, browser.min.y + kMargin + kContentTop + kRowsTop),
            ImVec2(browser.max.x - kMargin, browser.max.y - kMargin)};
}

// The ring the browser draws around its rows while files are held over them, in the focus
// colour: its left side, halfway down.
bool ringed(const Png& p, const main_view::Rect& rows) {
    const std::uint8_t* c = p.at(int(rows.min.x), int((rows.min.y + rows.max.y) / 2));
    const cw::app::ui::theme::Color focus = cw::app::ui::theme::Palette::read("pearl").focus;
    auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    return near(c[0], focus.r) && near(c[1], focus.g) && near(c[2], focus.b);
}

ImVec2 centre(const main_view::Rect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

}  // namespace

// A file held over the window: over the player the veil shows; over the unfolded browser it
// does not (the browser takes drops itself); in a window 599 points high the browser is folded
// and the veil shows over its strip too. Leaving without a drop takes the veil away.
TEST(AppVeil, ShownWhileAFileIsHeldOverTheWindow) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    enum class Over { Player, Browser };
    struct Case {
        const char* name;
        std::uint32_t height;
        Over over;
        bool veiled;
        const char* shot;
    } cases[] = {
        {"over the player", 614, Over::Player, true, "veil-over-player.png"},
        {"over the unfolded browser", 614, Over::Browser, false, "veil-over-browser.png"},
        {"over the folded browser of a window 599 high", 599, Over::Browser, true, "veil-599-high.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cw::test::WindowHome home;
        cw::settings::Settings s;
        s.onboarding_seen = true;
        s.theme = "pearl";
        s.window_size = std::pair<std::uint32_t, std::uint32_t>{1093, c.height};
        fs::create_directories(home.config_dir());
        ASSERT_TRUE(s.save(home.config_dir() / "config.v2.json"));
        std::ofstream(home.path() / "a.mp4") << "bytes";
        // The update check goes to a port on this machine where nothing listens: no banner.
        cw::test::Program p(home, {}, {{cw::update::kLocalServiceVariable, "http://127.0.0.1:9"}});
        auto w = cw::test::find_window(p, kLong);
        ASSERT_TRUE(w) << p.err();
        ASSERT_EQ(w->height, int(c.height));
        // Where the program lays out its panes in a window this size.
        const bool folded = main_view::folded(main_view::Fold::Automatic, float(w->height));
        EXPECT_EQ(folded, c.height < 600);
        const main_view::Layout l = main_view::layout(ImVec2(0, 0), ImVec2(float(w->width), float(w->height)),
                                                      main_view::kChatWidth, main_view::kBrowserHeight, folded);
        // Over the unfolded browser, the files are held over its rows, where it takes drops.
        const main_view::Rect rows = rows_of(l.browser);
        const ImVec2 at = c.over == Over::Player ? centre(l.player) : folded ? centre(l.browser) : centre(rows);
        Png shown;
        auto shows = [&](bool veil) {
            return cw::test::wait_until(
                [&] {
                    auto picture = cw::test::window_picture(w->id);
                    if (picture) shown = std::move(*picture);
                    return picture && cw::test::veiled(shown) == veil;
                },
                kLong, 50ms);
        };
        ASSERT_TRUE(shows(false)) << "nothing dragged yet";

        cw::test::XdndSource source(w->id, {cw::test::file_uri((home.path() / "a.mp4").string())}, int(at.x),
                                    int(at.y));
        ASSERT_TRUE(source.started());
        ASSERT_TRUE(source.hovering(30s)) << source.output();
        if (c.veiled) {
            EXPECT_TRUE(shows(true));
        } else {
            // The browser rings its rows while files are held over them: once the ring is on
            // screen, so is the hover's frame, and the veil of that frame would be too.
            const bool hover_drawn = cw::test::wait_until(
                [&] {
                    auto picture = cw::test::window_picture(w->id);
                    if (picture) shown = std::move(*picture);
                    return picture && (ringed(shown, rows) || cw::test::veiled(shown));
                },
                kLong, 50ms);
            ASSERT_TRUE(hover_drawn) << "the browser never showed the hover";
            EXPECT_FALSE(cw::test::veiled(shown));
            EXPECT_TRUE(ringed(shown, rows));
        }
        stbi_write_png((cw::test::screenshot_dir() / c.shot).c_str(), shown.width, shown.height, 4, shown.rgba.data(),
                       shown.width * 4);
        ASSERT_TRUE(source.leave(30s)) << source.output();
        EXPECT_TRUE(shows(false)) << "gone with the drag";
        EXPECT_EQ(home.log().find("drop: "), std::string::npos) << "nothing was dropped";
        p.terminate();
        EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
    }
}
