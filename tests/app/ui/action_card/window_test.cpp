// Cards' status lines in a real window under Xvfb, in both themes, kept as screenshots.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/theme.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/i18n.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ph = action_card::phase;

namespace {

// Builds one card for each kind of status line, with phases and fields set by hand so that no
// ffmpeg runs. make returns a reference into out, which the next push_back may leave dangling, so
// a returned card is filled in before make is called again.
std::vector<ActionCard> cards() {
    std::vector<ActionCard> out;
    auto make = [&](action_card::Phase p, const char* title) -> ActionCard& {
        cw::chat::executor::FfmpegRequest r{{"-an", "quiet clip.mp4", std::nullopt, std::nullopt, title},
                                             "/v/quiet clip.mp4", std::nullopt};
        out.push_back(ActionCard::shown(r, fs::path("/v/clip.mp4")));
        out.back().phase = std::move(p);
        return out.back();
    };
    make(ph::Checking{}, "Drop the sound");
    make(ph::Blocked{"the output would overwrite its own input \"clip.mp4\"; choose another name, the video stays "
                     "untouched"},
         "Overwrite");
    auto& slow = make(ph::Ready{}, "Slow encode");
    // 1,572,864 bytes are 1.5 × 1024 × 1024, shown as 1.5 MB, and 125 s are 2 × 60 + 5, shown as 2
    // min 5 s.
    slow.cost = action_card::CostEstimate{std::nullopt, cw::chat::card_cost::SizeKind::Known, 1'572'864, 125s};
    slow.picture.at_risk = true;
    make(ph::Running{0.42, std::nullopt, action_card::Stage::None, nullptr}, "Running");
    auto& done = make(ph::Done{"quiet clip.mp4"}, "Done");
    cw::ffmpeg::probe::Metadata m;
    m.path = "/v/quiet clip.mp4";
    // 83 s and 600,000,000 ns make 83.6 s, which the status line rounds up to 84 s and shows as
    // 00:01:24.
    m.duration = {83, 600'000'000};
    m.resolution = "1280x720";
    done.output_metadata = m;
    done.result = m.path;
    return out;
}

void draw(ThemeKind kind, const std::vector<ActionCard>& list) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    theme::apply(ImGui::GetCurrentContext(), kind);
    theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                        kind);
    ImGui::SetNextWindowPos(ImVec2(24, 24));
    ImGui::SetNextWindowSize(ImVec2(420, 500));
    ImGui::Begin("cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        list[i].state_line();
        ImGui::Dummy(ImVec2(1, 10));
        ImGui::PopID();
    }
    ImGui::End();
}

TEST(CardWindow, StatusLinesInBothThemes) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    const auto list = cards();
    cw::test::WindowRun w;
    w.options.inner = {480, 560};
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    std::vector<std::pair<ThemeKind, shell::Screenshot>> shots;
    std::vector<std::string> painted;
    int phase = 0, frames = 0;
    bool asked = false;
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        const ThemeKind kind = phase == 0 ? ThemeKind::Pearl : ThemeKind::Graphite;
        draw(kind, list);
        kit::end_frame();
        ++frames;
        // A picture can arrive some frames after it was asked for. Only this branch moves phase
        // on, so the picture still belongs to the theme drawn in this frame. The counters then
        // start again for the second theme, and the window closes after it.
        if (f.screenshot) {
            shots.emplace_back(kind, std::move(*f.screenshot));
            // Cleared for each theme, so the comparison at the end sees the texts of the last one,
            // Graphite.
            painted.clear();
            for (const auto& t : records::texts()) painted.push_back(t.text);
            asked = false;
            frames = 0;
            if (++phase == 2) f.waker.close();
        }
        // Three frames and finished fonts come before the request, so that the picture shows the
        // final glyphs; asked keeps later frames from requesting a second picture while the first
        // is on its way.
        if (frames >= 3 && !asked && !fonts::pending()) {
            f.push({shell::CommandKind::Screenshot, {}, {}});
            asked = true;
        }
        f.waker.repaint();
    };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(shots.size(), 2u);
    const fs::path dir = cw::test::screenshot_dir();
    for (const auto& [kind, pic] : shots) {
        // The PNG writer reads height × width × 4 bytes from a raw pointer, so a buffer of another
        // size must end the test here.
        ASSERT_EQ(pic.rgba.size(), std::size_t(pic.size.w) * pic.size.h * 4);
        const auto name = dir / ("cards-" + std::string(theme::theme_name(kind)) + ".png");
        stbi_write_png(name.c_str(), pic.size.w, pic.size.h, 4, pic.rgba.data(), pic.size.w * 4);
    }
    // In card order: one line each for the checking and the refused card, three for the slow
    // encode, one for the running card (0.42 gives 42 %) and two for the finished one.
    const std::vector<std::string> want = {
        "Checking the command…",
        "Refused: the output would overwrite its own input \"clip.mp4\"; choose another name, the video stays untouched",
        "Estimated: about 1.5 MB, about 2 min 5 s.",
        "About 2 min 5 s: nothing starts before you click Run.",
        std::string(cw::i18n::text_at(cw::i18n::ENGLISH, "Card.PictureAtRisk")),
        "Running… 42 %",
        "Created: quiet clip.mp4",
        "00:01:24 · 1280x720 · no sound",
    };
    EXPECT_EQ(painted, want);
}

}  // namespace
