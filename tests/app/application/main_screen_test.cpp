// The main screen's header and footer controls on the application object in this process: the
// settings button left of the brand button opens the settings page, the "Log" link left of the
// shortcut hint opens the log page, the batch link brings its card into view; a pointer click on
// each, through the kit's frame.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "app/ui/kit/brand.h"
#include "app/ui/kit/kit.h"
#include "app/ui/main_view/main_view.h"
#include "app/ui/kit/records.h"
#include "core/chat/policy.h"
#include "tests/app/ui/action_card/fixture.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/tempdir.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
namespace ui = cw::app::ui;

namespace {

struct Screen {
    FrameRig rig;
    ImVec2 mouse{-1, -1};

    void frame(App& app, bool down = false) { rig.kit_frame(app, mouse, down); }
    void click(App& app, ImVec2 at) {
        mouse = at;
        frame(app);
        frame(app, true);
        frame(app);
        mouse = ImVec2(-1, -1);
        frame(app);
    }
};

std::optional<ImVec2> painted(std::string_view s) {
    for (const auto& t : ui::records::texts())
        if (t.text == s) return t.centre;
    return std::nullopt;
}

// The 34 × 34 control in the header whose right edge is 12 points left of the brand button.
std::optional<ui::records::Rect> gear(float width) {
    const float brand_left = width - ui::main_view::brand_width();
    for (const auto& w : ui::records::widgets()) {
        const float wide = w.rect.max.x - w.rect.min.x, high = w.rect.max.y - w.rect.min.y;
        if (wide == 34 && high == 34 && w.rect.max.x <= brand_left - 12 + 0.5f &&
            w.rect.max.x >= brand_left - 12 - 24.5f)  // the header's right padding
            return w.rect;
    }
    return std::nullopt;
}

std::string_view text_of(const char* key) { return cw::i18n::text_at(cw::i18n::CURRENT.load(), key); }

}  // namespace

TEST(AppMain, SettingsButtonOpensTheSettingsPage) {
    AppHome home;
    Screen screen;
    auto app = cw::test::main_screen_app();
    screen.frame(*app);
    screen.frame(*app);
    const auto rect = gear(1093);
    ASSERT_TRUE(rect) << "no settings button beside the brand button";
    ASSERT_TRUE(app->settings_view);
    EXPECT_FALSE(app->settings_view->open);
    screen.click(*app, ImVec2((rect->min.x + rect->max.x) * 0.5f, (rect->min.y + rect->max.y) * 0.5f));
    EXPECT_TRUE(app->settings_view->open);
    EXPECT_EQ(app->settings_view->tab, ui::settings_view::Tab::General);
    EXPECT_FALSE(app->main->settings_requested) << "taken";
}

// The brand button hands the maker's site to the desktop's opener, which the application
// installs for the kit (the kit knows no desktop): one "xdg-open" of the site per click.
TEST(AppMain, BrandButtonOpensTheSiteThroughTheDesktopsOpener) {
    AppHome home;
    cw::test::TempDir bin{"cw-brand-opener"};
    cw::test::write_script(bin / "xdg-open", "printf '%s\\n' \"$@\" >> \"${0%/*}/record\"");
    const char* old_path = std::getenv("PATH");
    cw::test::EnvVar path{"PATH", bin.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin")};
    Screen screen;
    auto app = cw::test::main_screen_app();
    screen.frame(*app);
    screen.frame(*app);
    const auto rect = gear(1093);
    ASSERT_TRUE(rect) << "no settings button beside the brand button";
    // The brand button: the header's rightmost control, on the settings button's line.
    const float line = (rect->min.y + rect->max.y) * 0.5f;
    std::optional<ui::records::Rect> brand;
    for (const auto& w : ui::records::widgets())
        if (w.rect.min.y <= line && w.rect.max.y >= line && (!brand || w.rect.max.x > brand->max.x)) brand = w.rect;
    ASSERT_TRUE(brand && brand->min.x > rect->max.x);
    screen.click(*app, ImVec2((brand->min.x + brand->max.x) * 0.5f, line));
    const auto record = bin / "record";
    auto lines = [&] {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    EXPECT_TRUE(cw::test::wait_until([&] { return !lines().empty(); })) << "the opener never ran";
    EXPECT_EQ(lines(), std::vector<std::string>{std::string(ui::brand::kSite)});
}

TEST(AppMain, LogLinkOpensTheLogPage) {
    AppHome home;
    Screen screen;
    auto app = cw::test::main_screen_app();
    screen.frame(*app);
    screen.frame(*app);
    const auto link = painted(text_of("Log.Button"));
    const auto hint = painted(text_of("Main.Shortcuts"));
    ASSERT_TRUE(link && hint);
    EXPECT_LT(link->x, hint->x) << "left of the shortcut hint";
    EXPECT_NEAR(link->y, hint->y, 1) << "on the footer's line";
    ASSERT_TRUE(app->log);
    EXPECT_FALSE(app->log->open);
    screen.click(*app, *link);
    EXPECT_TRUE(app->log->open);
    EXPECT_FALSE(app->main->log_requested);
    EXPECT_FALSE(painted(text_of("Main.Shortcuts"))) << "the log page replaced the main screen";
}

// While a batch runs, the footer counts its rows; a click on the count brings its card into view.
TEST(AppMain, BatchLinkBringsTheRunningBatchIntoView) {
    AppHome home;
    Screen screen;
    auto app = cw::test::main_screen_app();
    const std::filesystem::path video = home.dir / "clip.mp4";
    namespace tc = cw::test::cards;
    auto card = std::make_unique<ui::ActionCard>(
        tc::batch_card(video, tc::batch_of(3, home.dir.path(), cw::chat::policy::Decision::Kind::Run)));
    card->id = 41;
    card->rows[0].kind = tc::card::RowState::Kind::Done;
    card->rows[1].kind = tc::card::RowState::Kind::Running;
    card->rows[2].kind = tc::card::RowState::Kind::Waiting;
    app->main->chat.cards.push_back(ui::chat_view::Anchored{std::move(card), 0});
    screen.frame(*app);
    screen.frame(*app);
    const std::string count = cw::i18n::tf("Main.BatchProgress", {"1", "3"});
    const auto link = painted(count);
    ASSERT_TRUE(link) << count << " is not in the footer";
    // Press and release on it; the chat list takes the request in the frame after.
    screen.mouse = *link;
    screen.frame(*app);
    screen.frame(*app, true);
    screen.frame(*app);
    EXPECT_EQ(app->main->chat.scroll_to_card, std::optional<std::uint64_t>(41));
}
