// Every control that senses the pointer, in a frame of each view the application draws, has a
// stop in the Tab order and an accessibility record of its own. What senses the pointer is read
// from the toolkit itself: the pointer is put over every rectangle the frame recorded and over a
// grid of points across the window, and the item the toolkit then holds as hovered must be among
// that frame's focus stops and records. A control that skips the kit's interaction step shows.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app_fixture.h"
#include "core/i18n.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::AppHome;
using cw::test::FrameRig;
namespace fs = std::filesystem;
namespace ui = cw::app::ui;
namespace a11y = cw::app::ui::access;

namespace {

struct Rig {
    FrameRig rig;
    ImVec2 mouse{-1, -1};

    void frame(App& app) { rig.kit_frame(app, mouse); }
};

// The toolkit's own sensing items (window scroll bars) are none of ours.
bool toolkit_own(ImGuiID id) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (id == ImGui::GetWindowScrollbarID(w, ImGuiAxis_X) || id == ImGui::GetWindowScrollbarID(w, ImGuiAxis_Y))
            return true;
    return false;
}

bool has_label(std::string_view label) {
    for (const a11y::Node& n : a11y::nodes())
        if (n.label == label) return true;
    return false;
}

// The controls hovered at the rectangles' centres and the grid's points that lack a focus stop or
// a record, one line each.
std::vector<std::string> unreachable(Rig& r, App& app) {
    r.mouse = ImVec2(-1, -1);
    r.frame(app);
    std::vector<ImVec2> points;
    for (const auto& w : ui::records::widgets())
        if (w.enabled) points.push_back((w.rect.min + w.rect.max) * 0.5f);
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    for (float y = 6; y < size.y; y += 28)
        for (float x = 6; x < size.x; x += 28) points.emplace_back(x, y);
    std::vector<std::string> out;
    std::set<ImGuiID> seen;
    for (const ImVec2 at : points) {
        r.mouse = at;
        r.frame(app);
        // A disabled control is hovered too (for its hover text) but is no Tab stop.
        const ImGuiID hovered = GImGui->HoveredIdDisabled ? 0 : GImGui->HoveredId;
        if (hovered == 0 || toolkit_own(hovered) || !seen.insert(hovered).second) continue;
        const auto& stops = ui::kit::focus_stops();
        const bool stop = std::find(stops.begin(), stops.end(), hovered) != stops.end();
        const auto& nodes = a11y::nodes();
        const bool record = std::any_of(nodes.begin(), nodes.end(), [&](const a11y::Node& n) { return n.id == hovered; });
        if (!stop || !record)
            out.push_back(fmt::format("the item under ({}, {}) has {}{}", at.x, at.y, stop ? "" : "no focus stop ",
                                      record ? "" : "no record"));
    }
    r.mouse = ImVec2(-1, -1);
    return out;
}

struct Case {
    const char* view;
    std::function<void(App&, Rig&, const fs::path& home)> bring;  // brings the view on screen
    const char* drawn_key;                                            // a text the view's frame records
};

}  // namespace

TEST(AppClickables, EveryControlThatSensesThePointerHasAFocusStopAndARecord) {
    const Case cases[] = {
        {"the main window without a video", [](App&, Rig&, const fs::path&) {}, "Chat.Send"},
        {"the chat card with a picture attached",
         [](App& app, Rig&, const fs::path&) { app.main->chat.attachments.push({"image/png", "not a picture"}, std::nullopt); },
         "Chat.RemoveAttachment"},
        {"the player with a paused video",
         [](App& app, Rig&, const fs::path& home) {
             auto& player = app.main->player;
             player.media.emplace();
             player.media->path = home / "clip.mp4";
             player.media->controller.player.state = cw::player::player::Paused{};
             player.media->controller.player.end_at = {20, 0};
         },
         "Player.Play"},
        {"the settings page", [](App& app, Rig&, const fs::path&) { app.open_settings_at(ui::settings_view::Tab::General); },
         "Settings.Save"},
        {"the first-run page",
         [](App& app, Rig&, const fs::path&) { app.onboarding->begin({}, "http://127.0.0.1:9", "openai"); },
         "Onboarding.Continue"},
        {"the file browser over a folder",
         [](App& app, Rig& r, const fs::path& home) {
             fs::create_directories(home / "shown" / "inner");
             std::ofstream(home / "shown" / "a.mp4") << "x";
             app.main->files.navigate(home / "shown", {});
             ASSERT_TRUE(cw::test::wait_until([&] {
                 r.frame(app);
                 return app.main->files.rows.size() == 2;
             }));
         },
         "FileBrowser.Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        AppHome home;
        Rig r;
        auto app = cw::test::main_screen_app();
        r.frame(*app);
        ui::kit::clear_focus();
        c.bring(*app, r, home.dir.path());
        ASSERT_TRUE(cw::test::wait_until([&] {
            r.frame(*app);
            return has_label(cw::i18n::t(c.drawn_key)) && !app->main->chat.history_loading();
        })) << c.drawn_key << " is not among the records";
        for (const std::string& line : unreachable(r, *app)) ADD_FAILURE() << line;
    }
}

// The remove button of a picture attached to the chat is reached by Tab like every control, and
// Enter on it removes the picture.
TEST(AppClickables, TabReachesTheRemoveButtonOfAnAttachedPicture) {
    AppHome home;
    Rig r;
    auto app = cw::test::main_screen_app();
    app->main->chat.attachments.push({"image/png", "not a picture"}, std::nullopt);
    ui::kit::clear_focus();
    const std::string& remove = cw::i18n::t("Chat.RemoveAttachment");
    auto remove_focused = [&] {
        for (const a11y::Node& n : a11y::nodes())
            if (n.label == remove) return n.focused;
        return false;
    };
    ASSERT_TRUE(cw::test::wait_until([&] {
        r.frame(*app);
        return has_label(remove) && !app->main->chat.history_loading();
    }));
    auto press = [&](SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        r.rig.keys.record(e);
        r.frame(*app);
        r.frame(*app);
    };
    // A bound only to fail instead of going round for ever: the window has a few dozen stops.
    constexpr std::size_t stops = 200;
    std::string went;
    for (std::size_t i = 0; i < stops && !remove_focused(); ++i) {
        press(SDLK_TAB);
        for (const a11y::Node& n : a11y::nodes())
            if (n.focused) went += n.label + " / ";
    }
    ASSERT_TRUE(remove_focused()) << "Tab went " << stops << " times round without reaching it: " << went;
    press(SDLK_RETURN);
    EXPECT_TRUE(app->main->chat.attachments.empty());
}
