// The player pane in a real window under Xvfb: a file made by ffmpeg opened, fed and drawn
// through the GPU surface (or, without one, the "player-frame" texture), read back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/script/mouse.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/records.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::app::ui::player_view::PlayerStatus;
namespace fs = std::filesystem;

namespace {


// What one run of show_file leaves behind; shot stays empty when the file fails to open. The
// texture names pile up over all frames, so a name can appear many times.
struct Pane {
    shell::Screenshot shot;
    std::vector<std::string> textures;
    PlayerStatus status;
    bool opened_with_planes = false;
};

// Opens the file in a pane filling an 800×600 window and takes its picture once shown.
Pane show_file(const fs::path& file, bool with_surface) {
    Pane out;
    PlayerView view;
    // The view is given the cell's address before the cell is filled; create settles its content
    // before the file is opened, so the picture's format follows the case asked for.
    video_surface::Cell cell;
    view.surface_cell = &cell;
    cw::test::WindowRun run;
    run.options.inner = {800, 600};
    run.create = [&](shell::CreationContext& cc) {
        fonts::install(ImGui::GetIO());
        if (with_surface) video_surface::install(cell);
        else cell.set(nullptr);
        view.waker = cc.waker;
        view.open(file, cw::test::ffmpeg_path().parent_path());
    };
    int shown_frames = 0;
    bool asked = false;
    run.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        // Pushed before Begin, which reads it. Padding of more than 5 pixels would move the
        // picture's left edge past the sample the test takes at x = 5.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        view.show();
        ImGui::End();
        ImGui::PopStyleVar();
        // Names are kept from each frame, so finding no "player-frame" afterwards speaks for the
        // whole run and not just its last frame.
        for (const auto& t : records::textures()) out.textures.push_back(t.name);
        kit::end_frame();
        // The answer to the request pushed further down comes in a later frame. Status and planes
        // are read in that same frame, before the window is told to close.
        if (f.screenshot) {
            out.shot = std::move(*f.screenshot);
            out.status = view.status();
            out.opened_with_planes = view.picture != nullptr;
            f.waker.close();
            return;
        }
        // A failed file ends the run at once instead of waiting for the timeout; the caller's
        // check of the status then prints its text.
        if (view.status().kind == PlayerStatus::Kind::Failed) {
            out.status = view.status();
            f.waker.close();
            return;
        }
        // The count goes up only in frames whose status is Shown: the first two pass, the third
        // asks for the screenshot, and asked keeps later frames from asking again.
        if (view.status().kind == PlayerStatus::Kind::Shown && ++shown_frames > 2 && !asked) {
            f.push({shell::CommandKind::Screenshot, {}, {}});
            asked = true;
        }
        f.waker.repaint_after(std::chrono::milliseconds(10));
    };
    auto r = run.run();
    EXPECT_TRUE(r) << r.error();
    EXPECT_FALSE(run.timed_out);
    return out;
}

// Four bytes a pixel, rows packed without gaps: x = 5, y = 80 in an 800 wide shot starts at byte
// (80 * 800 + 5) * 4 = 256020. Nothing checks the range, so x and y must lie inside the shot.
const std::uint8_t* px(const shell::Screenshot& s, int x, int y) {
    return &s.rgba[(static_cast<std::size_t>(y) * s.size.w + x) * 4];
}
// The largest difference of one channel, not the sum, with alpha left out: 22 7F C3 against 20 80
// C0 differs by 2, 1 and 3, which gives 3.
int distance(const std::uint8_t* p, int r, int g, int b) {
    return std::max({std::abs(p[0] - r), std::abs(p[1] - g), std::abs(p[2] - b)});
}

}  // namespace

// A 640×360 picture of one colour in an 800×600 pane: 800×450 centred, black above and below;
// the same with the GPU surface and with the texture it falls back to.
TEST(PlayerPane, DrawsTheOpenedPictureLetterboxed) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::TempDir dir("cw-pane");
    const fs::path clip = dir.path() / "blue.mp4";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x2080C0:s=640x360:r=25:d=2", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", clip.string()});
    for (bool surface : {true, false}) {
        SCOPED_TRACE(surface ? "GPU surface" : "texture");
        const Pane p = show_file(clip, surface);
        // These two assertions stand before the pixel reads: a failed run has no pixels, and the
        // PNG's row length below is fixed at 800 * 4.
        ASSERT_EQ(p.status.kind, PlayerStatus::Kind::Shown) << p.status.text.str();
        ASSERT_EQ(p.shot.size.w, 800);
        stbi_write_png((cw::test::screenshot_dir() / (surface ? "pane-surface.png" : "pane-texture.png")).c_str(), 800, 600, 4,
                       p.shot.rgba.data(), 800 * 4);
        EXPECT_EQ(p.opened_with_planes, surface);
        const bool recorded = std::find(p.textures.begin(), p.textures.end(), "player-frame") != p.textures.end();
        EXPECT_EQ(recorded, !surface);
        // The scale is the smaller of 800/640 and 600/360, 1.25, so the picture covers rows 75 to
        // 524; 80 and 520 lie just inside its edges. The tolerance of 4 leaves room for the lossy
        // trip through yuv420p.
        for (int y : {80, 300, 520})
            for (int x : {5, 400, 795}) EXPECT_LE(distance(px(p.shot, x, y), 0x20, 0x80, 0xC0), 4) << x << "," << y;
        // Rows 30 and 570 lie within the 75-row bands, where no decoded picture is drawn, hence
        // the tighter limit.
        for (int y : {30, 570})
            for (int x : {100, 400, 700}) EXPECT_LE(distance(px(p.shot, x, y), 0, 0, 0), 1) << x << "," << y;
    }
}

// The empty pane: its message and Open button centred; a click on the button asks the
// application for its file picker.
TEST(PlayerPane, EmptyPaneAsksForAFile) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    PlayerView view;
    video_surface::Cell none;
    none.set(nullptr);
    view.surface_cell = &none;
    cw::test::WindowRun run;
    run.options.inner = {600, 400};
    run.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    std::optional<records::Rect> button;
    std::optional<ImVec2> message;
    int n = 0;
    run.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        view.show();
        ImGui::End();
        ImGui::PopStyleVar();
        for (const auto& t : records::texts())
            if (t.text == "Open a video or drop it here") message = t.centre;
        // The widget recorded last is taken for the button, so another widget drawn after it in
        // the pane would be measured and clicked instead.
        if (!records::widgets().empty()) button = records::widgets().back().rect;
        kit::end_frame();
        // The frame count is the way out when the click has no effect: frame 61 closes the window
        // and the last expectation fails.
        if (view.outbox.open_requested || ++n > 60) return f.waker.close();
        // The program's own scripted pointer clicks the button.
        if (n == 3 && button && f.plugins) {
            const ImVec2 at((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
            auto& mouse = cw::app::script::Mouse::of(*f.plugins);
            using K = cw::app::script::PointerEvent::Kind;
            // The order matters: the pointer has to be over the button before the press, and the
            // release there completes the click.
            for (K k : {K::Moved, K::Pressed, K::Released}) mouse.push({k, at});
        }
        f.waker.repaint_after(std::chrono::milliseconds(10));
    };
    ASSERT_TRUE(run.run());
    ASSERT_TRUE(message);
    EXPECT_NEAR(message->x, 300, 2);
    ASSERT_TRUE(button);
    EXPECT_NEAR((button->min.x + button->max.x) / 2, 300, 2);
    EXPECT_NEAR(button->max.y - button->min.y, 34, 0.5);
    // From the message's centre, half a 15 point line (7.5) and the 14 point gap make 21.5;
    // distances from 15.5 to 27.5 pass.
    EXPECT_NEAR(button->min.y - message->y, 14 + 0.5f * 15, 6) << "14 points under the message";
    EXPECT_TRUE(view.outbox.open_requested);
}
