// Frames drawn in part against the same frames drawn whole, in a real window under Xvfb
// (llvmpipe): a video picture with text and a toast over it, in a window of soft shapes and
// text, where from frame to frame only the picture and a time label change. The partial frames
// must give the very same pixels, and redraw far less than the window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/player_view/video_surface.h"
#include "app/ui/shell/shell.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::player::frame::Frame;

namespace {

constexpr int kW = 640, kH = 400;

// A 320x180 yuv420p picture: a luma ramp shifted by `phase`, chroma by `phase` too.
std::shared_ptr<const video_surface::Picture> picture(int phase) {
    constexpr std::uint32_t w = 320, h = 180;
    auto f = std::make_shared<Frame>();
    f->width = w;
    f->height = h;
    f->yuv420p = cw::player::frame::Buffer(w * h * 3 / 2);
    std::uint8_t* p = f->yuv420p.data();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p[y * w + x] = static_cast<std::uint8_t>(16 + (x + y + phase * 37) % 219);
    for (std::uint32_t i = 0; i < w * h / 2; ++i) p[w * h + i] = static_cast<std::uint8_t>(64 + (i / 97 + phase * 11) % 128);
    return video_surface::Picture::of(f);
}

// The window's frame: soft shapes and text around the picture, a cue over it and a toast across
// its edge; `label` is a time that changes with the picture.
void scene(const video_surface::VideoSurface& surface, const std::shared_ptr<const video_surface::Picture>& pic,
           const std::string& label) {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    dl->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(30, 34, 40, 255), IM_COL32(50, 40, 60, 255),
                                IM_COL32(20, 60, 50, 255), IM_COL32(10, 10, 20, 255));
    for (int i = 0; i < 6; ++i) {
        const ImVec2 at(20.5f + 100 * i, 330.25f);
        dl->AddRectFilled(ImVec2(at.x + 3, at.y + 4), ImVec2(at.x + 83, at.y + 44), IM_COL32(0, 0, 0, 90), 9);
        dl->AddRectFilled(at, ImVec2(at.x + 80, at.y + 40), IM_COL32(200, 200, 210, 255), 8);
        dl->AddText(ImVec2(at.x + 12, at.y + 12), IM_COL32(20, 20, 20, 255), "Button");
    }
    const ImVec2 min(100.3f, 60.7f), max(500.6f, 285.2f);
    dl->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), IM_COL32(255, 255, 255, 80), 4, 0, 1.5f);
    surface.callback(dl, min, max, pic);
    dl->AddText(ImVec2(230, 255), IM_COL32(255, 255, 255, 255), "A cue over the picture");
    dl->AddRectFilled(ImVec2(420, 40), ImVec2(620, 90), IM_COL32(250, 240, 200, 230), 10);
    dl->AddText(ImVec2(432, 56), IM_COL32(40, 30, 10, 255), "A toast across its edge");
    dl->AddText(ImVec2(20, 300), IM_COL32(230, 230, 230, 255), label.c_str());
}

struct Shots {
    shell::Screenshot same, next;  // a frame whose only change is the callback; then the next picture
    shell::DrawCounts at_same, at_next;
    bool ok = false;
};

// Draws picture 0 until the window is settled, then takes the frame of picture 0 again and the
// frame of picture 1 with a new label; partially drawn frames must be seen for both unless
// the window draws every frame whole. Tried again while input makes a frame whole.
Shots run_scene(bool partial) {
    Shots out;
    cw::test::WindowRun run;
    run.options.inner = {kW, kH};
    run.options.partial_frames = partial;
    std::shared_ptr<video_surface::VideoSurface> surface;
    run.create = [&](shell::CreationContext&) {
        auto made = video_surface::VideoSurface::create(video_surface::framebuffer_converts());
        ASSERT_TRUE(made) << made.error();
        surface = std::make_shared<video_surface::VideoSurface>(std::move(made).value());
    };
    const auto first = picture(0), second = picture(1);
    int step = 0, rounds = 0;
    shell::DrawCounts before_same, before_next;
    run.frame = [&](shell::Frame& f) {
        if (!surface) return f.waker.close();
        f.waker.repaint();
        // Each round: frame 0 asks for a picture of frame 1 (picture 0 again), frame 1 for
        // one of frame 2 (picture 1); frames 2 and 3 receive them.
        const int k = step % 4;
        const bool next = k == 2;
        scene(*surface, next ? second : first, next ? "0:01" : "0:00");
        if (k == 0 || k == 1) f.push({shell::CommandKind::Screenshot, {}, {}});
        if (k == 1) before_same = shell::draw_counts();
        if (k == 2) {
            before_next = shell::draw_counts();
            if (f.screenshot) out.same = std::move(*f.screenshot);
        }
        if (k == 3) {
            const shell::DrawCounts now = shell::draw_counts();
            if (f.screenshot) out.next = std::move(*f.screenshot);
            out.at_same = before_next;
            out.at_next = now;
            const bool both_partial =
                before_next.partial == before_same.partial + 1 && now.partial == before_next.partial + 1;
            if (!partial || both_partial || ++rounds >= 20) {
                out.ok = !partial || both_partial;
                return f.waker.close();
            }
            // A round before the window settled: picture 0 again before the next round.
        }
        ++step;
    };
    auto r = run.run();
    EXPECT_TRUE(r) << r.error();
    EXPECT_FALSE(run.timed_out);
    return out;
}

void save(const shell::Screenshot& s, const std::string& name) {
    stbi_write_png((cw::test::screenshot_dir() / name).c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
}

}  // namespace

TEST(PartialFrames, APictureChangeRedrawsOnlyItsBoxAndTheSamePixelsAsAWholeFrame) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    const Shots part = run_scene(true);
    const Shots whole = run_scene(false);
    ASSERT_TRUE(part.ok) << "no round of two partial frames in 20";
    ASSERT_EQ(part.next.size.w, kW);
    ASSERT_EQ(whole.next.size.w, kW);
    save(part.next, "partial-frames-partial.png");
    save(whole.next, "partial-frames-whole.png");
    // The picture did change between the two frames, and the partial frames drew a small part.
    EXPECT_NE(part.same.rgba, part.next.rgba);
    const long long drawn = part.at_next.partial_pixels - part.at_same.partial_pixels;
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, (kW * kH) / 2) << "the picture's box with the label's, not the window";
    // Byte for byte what the whole frames gave.
    ASSERT_EQ(part.same.rgba.size(), whole.same.rgba.size());
    EXPECT_TRUE(part.same.rgba == whole.same.rgba) << "the frame whose only change is the callback";
    ASSERT_EQ(part.next.rgba.size(), whole.next.rgba.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < part.next.rgba.size(); ++i) differ += part.next.rgba[i] != whole.next.rgba[i];
    EXPECT_EQ(differ, 0u) << "bytes differ between the partial and the whole frame of the next picture";
    EXPECT_EQ(whole.at_next.partial, 0u);
}
