// Every kit control in a real window under Xvfb, in both themes.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/brand.h"
#include "app/ui/kit/dropdown.h"
#include "app/ui/kit/progress_bar.h"
#include "app/ui/kit/slider.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
namespace fs = std::filesystem;

namespace {

// The gallery: every control, enabled and disabled.
void gallery(ThemeKind kind, bool on) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The theme is applied before Begin, so the window and every control in this frame take their
    // colours from the same palette as the ground painted behind them.
    theme::apply(ImGui::GetCurrentContext(), kind);
    theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), kind);
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    ImGui::SetNextWindowSize(ImVec2(560, 320));
    ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
    text::label("Buttons");
    widgets::button("Export", widgets::Kind::Main, 0);
    ImGui::SameLine();
    widgets::button("Cancel", widgets::Kind::Plain, 0);
    ImGui::SameLine();
    widgets::button("Delete", widgets::Kind::Danger, 0);
    // Controls between BeginDisabled and EndDisabled are still drawn and recorded. "Export later"
    // thus becomes the fourth node, index 3, which the test expects to be not enabled.
    ImGui::BeginDisabled();
    widgets::button("Export later", widgets::Kind::Main, 0);
    ImGui::SameLine();
    widgets::button("Not now", widgets::Kind::Plain, 0);
    ImGui::EndDisabled();
    widgets::chip("Trim 0:10");
    ImGui::SameLine();
    widgets::chip("日本語 ☂ 🎬");
    widgets::toggle("Loudness", on);
    ImGui::SameLine();
    widgets::toggle("Quiet", !on);
    ImGui::SameLine();
    widgets::icon_button("Send", widgets::send_icon);
    // The slider and the bar are placed by hand from this point: the slider takes y to y+24 and
    // the bar y+34 to y+54. The cursor is then moved to y+64 by hand, so the brand button starts
    // 10 points below the bar.
    ImVec2 at = ImGui::GetCursorScreenPos();
    slider::slider(at, ImVec2(at.x + 240, at.y + 24), {"40 %", 0, 100, "Volume", 40, 5, true});
    progress_bar::progress_bar(ImVec2(at.x, at.y + 34), ImVec2(at.x + 240, at.y + 54), "Export", 0.6f,
                               std::string_view("12 MB"));
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 64));
    brand::brand_button();
    ImGui::SameLine(0, 40);
    // Index 1 picks "Français", which is why the test looks for the combined label "Language:
    // Français". A change of order here changes that label.
    static const std::string_view languages[] = {"English", "Français", "Español"};
    dropdown::dropdown("Language", 1, languages, 200);
    // The text fields in the right-hand column.
    static std::string name = "clip 🎬 final.mp4", query, key = "sk-demo-1234", chat = "cut from 00:01:00 to 00:02:00";
    // Static like the strings above, so the text of each field outlives the frame and is the same
    // object in the next one.
    static std::string empty_chat;
    ImGui::SetCursorScreenPos(ImVec2(330, 50));
    text_input::text_input(name, "File name");
    ImGui::SetCursorScreenPos(ImVec2(330, 90));
    text_input::text_input(query, "Search the conversation");
    ImGui::SetCursorScreenPos(ImVec2(330, 130));
    text_input::secret_input(key, "API key");
    // The composer holds text when `on` is set and is empty otherwise, so the two pictures show
    // both states. Its recorded label is expected to be the hint even in the frame where it holds
    // text.
    text_input::composer(ImVec2(330, 172), ImVec2(592, 240), on ? chat : empty_chat,
                         "Ask AI: cut, compress, extract audio...", 70);
    ImGui::End();
}

// Gives the palette's ground colour as red, green and blue bytes. Alpha is left out because the
// pixel check compares the first three bytes of a pixel.
std::array<std::uint8_t, 3> ground_of(ThemeKind kind, bool top) {
    const auto& p = theme::palette(kind);
    theme::Color c = top ? p.ground_top : p.ground_bottom;
    return {c.r, c.g, c.b};
}


TEST(KitWindow, EveryControlInBothThemesWithFocusAndRecords) {
    cw::test::WindowEnv env;
    // Without a display the test is skipped, not failed.
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::WindowRun w;
    // The gallery covers 40 to 600 across and 40 to 360 down, so in a 640 by 400 window the
    // corners stay bare ground. A larger gallery would break the corner checks below.
    w.options.inner = {640, 400};
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    // Keeps each picture with the theme it was drawn in, so its corners are compared with the
    // right palette.
    struct Shot {
        ThemeKind kind;
        shell::Screenshot picture;
    };
    std::vector<Shot> shots;
    std::vector<access::Node> nodes;
    int phase = 0;  // 0: pearl; 1: graphite; 2: Tab sent; 3: focus seen
    int frames_in_phase = 0;
    bool ring = false;
    bool asked = false;
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        // `on` is true in phase 1 alone, so the two toggles swap their states between the Pearl
        // and the Graphite picture.
        ThemeKind kind = phase == 0 ? ThemeKind::Pearl : ThemeKind::Graphite;
        gallery(kind, phase == 1);
        kit::end_frame();
        ++frames_in_phase;
        // A picture asked for further down arrives here in a later frame. The phase moves on only
        // when it arrives, so `kind` is still the theme it was asked for. The nodes are
        // overwritten each time and end up being those of the second picture.
        if (f.screenshot) {
            shots.push_back({kind, std::move(*f.screenshot)});
            nodes = access::nodes();
            asked = false;
            if (phase < 2) {
                ++phase;
                frames_in_phase = 0;
            }
        }
        // Once the glyphs the gallery asked for are in the atlas.
        if (phase < 2 && frames_in_phase >= 3 && !asked && !fonts::pending()) {
            // Three frames must have passed in the phase, and `asked` keeps a second request from
            // going out while one is pending. Two phases ask for one picture each, hence the two
            // shots expected below.
            f.push({shell::CommandKind::Screenshot, {}, {}});
            asked = true;
        }
        // The counter is reset when the second picture arrives and raised before this test, so it
        // equals 1 in exactly one frame and a single Tab is sent.
        if (phase == 2 && frames_in_phase == 1) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_TAB;
            e.key.keysym.scancode = SDL_SCANCODE_TAB;
            SDL_PushEvent(&e);
        }
        if (phase == 2 && frames_in_phase > 1) {
            for (const auto& n : access::nodes())
                if (n.focused) ring = n.label == "Export";
            // The run ends when "Export" has the focus, or at frame 31 of the phase. A Tab that
            // has no effect then ends in a failed expectation instead of a run without end.
            if (ring || frames_in_phase > 30) f.waker.close();
        }
        // The phases count frames, so each frame asks for the next one.
        f.waker.repaint();
    };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(shots.size(), 2u);
    for (const auto& s : shots) {
        const auto& pic = s.picture;
        ASSERT_EQ(pic.rgba.size(), std::size_t(pic.size.w) * pic.size.h * 4);
        // Four bytes a pixel, row after row: in a picture 640 wide, (1, 1) starts at byte (640 +
        // 1) * 4 = 2564. The size check above keeps this index inside the buffer.
        auto px = [&](int x, int y) { return &pic.rgba[(std::size_t(y) * pic.size.w + x) * 4]; };
        // Each channel may differ by up to 2: 100 against 102 passes, 100 against 103 does not.
        auto near = [](const std::uint8_t* p, std::array<std::uint8_t, 3> want) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(p[i]) - int(want[i])) > 2) return false;
            return true;
        };
        EXPECT_TRUE(near(px(1, 1), ground_of(s.kind, true))) << "top left";
        EXPECT_TRUE(near(px(pic.size.w - 2, 1), ground_of(s.kind, true))) << "top right";
        EXPECT_TRUE(near(px(1, pic.size.h - 2), ground_of(s.kind, false))) << "bottom left";
        EXPECT_TRUE(near(px(pic.size.w - 2, pic.size.h - 2), ground_of(s.kind, false))) << "bottom right";
        // The theme's name is part of the file name, so the second picture does not overwrite the
        // first.
        auto name = cw::test::screenshot_dir() / (std::string("kit-") + std::string(theme::theme_name(s.kind)) + ".png");
        stbi_write_png(name.c_str(), pic.size.w, pic.size.h, 4, pic.rgba.data(), pic.size.w * 4);
    }
    EXPECT_TRUE(ring) << "after a Tab the first control has the focus";
    // The nodes are expected in the order the gallery draws its controls. Role and label are
    // compared together, since a button and the progress bar are both called "Export". A control
    // added to the gallery needs its entry at the same place here.
    std::vector<std::pair<access::Role, std::string>> want = {
        {access::Role::Button, "Export"},       {access::Role::Button, "Cancel"},
        {access::Role::Button, "Delete"},       {access::Role::Button, "Export later"},
        {access::Role::Button, "Not now"},      {access::Role::Button, "Trim 0:10"},
        {access::Role::Button, "日本語 ☂ 🎬"}, {access::Role::Switch, "Loudness"},
        {access::Role::Switch, "Quiet"},        {access::Role::Button, "Send"},
        {access::Role::Slider, "Volume"},       {access::Role::ProgressBar, "Export"},
        {access::Role::Button, "by Lumadrift"}, {access::Role::ComboBox, "Language: Français"},
        {access::Role::TextField, "File name"},  {access::Role::TextField, "Search the conversation"},
        {access::Role::TextField, "API key"},
        {access::Role::MultiLineTextField, "Ask AI: cut, compress, extract audio..."},
    };
    // Stops the test on a different count, so the loop and the fixed indices after it never read
    // past the end of `nodes`.
    ASSERT_EQ(nodes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(nodes[i].role, want[i].first) << i;
        EXPECT_EQ(nodes[i].label, want[i].second) << i;
    }
    EXPECT_FALSE(nodes[3].enabled);
    EXPECT_TRUE(nodes[0].enabled);
}

}  // namespace
