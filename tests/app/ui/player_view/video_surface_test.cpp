// The GPU video surface in a real GL 3.3 window under Xvfb (llvmpipe): pictures made by ffmpeg
// drawn through the draw-list callback and read back, against ffmpeg's own conversion.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/player_view/video_surface.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/screenshots.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
namespace fs = std::filesystem;
using cw::player::frame::Frame;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<Frame> frame_of(std::vector<std::uint8_t> bytes, std::uint32_t w, std::uint32_t h) {
    auto f = std::make_shared<Frame>();
    f->width = w;
    f->height = h;
    f->yuv420p = cw::player::frame::Buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(f->yuv420p.data(), bytes.data(), bytes.size());
    return f;
}

// One yuv420p picture of a lavfi source, as ffmpeg writes it; "{s}" in the source is the size.
struct Made {
    fs::path raw;
    std::shared_ptr<Frame> frame;
};
Made picture_of(const fs::path& dir, const std::string& source, int w, int h) {
    const fs::path raw = dir / ("picture-" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
    std::string graph = source;
    graph.replace(graph.find("{s}"), 3, std::to_string(w) + "x" + std::to_string(h));
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", graph, "-frames:v",
                          "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw.string()});
    return {raw, frame_of(read_all(raw), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h))};
}

// ffmpeg's own RGB of those planes with the given matrix (limited range in, full range out).
std::vector<std::uint8_t> reference(const Made& m, const std::string& matrix) {
    const fs::path out = fs::path(m.raw).replace_extension("." + matrix + ".rgb");
    cw::test::run_ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                          std::to_string(m.frame->width) + "x" + std::to_string(m.frame->height), "-i", m.raw.string(),
                          "-vf",
                          "scale=in_color_matrix=" + matrix + ":in_range=tv:flags=accurate_rnd+full_chroma_int,format=rgb24",
                          "-f", "rawvideo", out.string()});
    return read_all(out);
}


void save(const shell::Screenshot& s, const std::string& name) {
    stbi_write_png((cw::test::screenshot_dir() / name).c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
}

// A window of the picture's size whose frames draw the pictures `show` gives, over the whole
// window, until it returns none; the screenshot of every frame is kept.
struct Drawn {
    std::vector<shell::Screenshot> shots;
    std::shared_ptr<video_surface::VideoSurface> surface;
};
using Show = std::function<std::shared_ptr<const video_surface::Picture>(int frame)>;
// `warm`: the frames that ask for the surface's warm-up draw before their picture.
Drawn draw_frames(int w, int h, int frames, const Show& show, bool srgb_on = false,
                  const std::function<bool(int frame)>& warm = {}) {
    Drawn d;
    cw::test::WindowRun run;
    run.options.inner = {w, h};
    run.create = [&](shell::CreationContext&) {
        if (srgb_on) glEnable(GL_FRAMEBUFFER_SRGB);
        auto made = video_surface::VideoSurface::create(video_surface::framebuffer_converts());
        ASSERT_TRUE(made) << made.error();
        d.surface = std::make_shared<video_surface::VideoSurface>(std::move(made).value());
    };
    int n = 0;
    run.frame = [&](shell::Frame& f) {
        if (f.screenshot) d.shots.push_back(std::move(*f.screenshot));
        if (!d.surface || n > 2 * frames + 4) return f.waker.close();
        // Every frame draws, and every other one asks for its picture.
        const int index = n / 2;
        if (index >= frames) {
            if (static_cast<int>(d.shots.size()) >= frames) f.waker.close();
            else f.waker.repaint();
            ++n;
            return;
        }
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        if (warm && warm(index)) d.surface->warm_up(ImGui::GetBackgroundDrawList());
        if (auto p = show(index))
            d.surface->callback(ImGui::GetBackgroundDrawList(), vp->Pos,
                                ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), p);
        if (n % 2 == 0) f.push({shell::CommandKind::Screenshot, {}, {}});
        ++n;
        f.waker.repaint();
    };
    auto r = run.run();
    EXPECT_TRUE(r) << r.error();
    EXPECT_FALSE(run.timed_out);
    return d;
}

// Compares the drawn picture with the reference where the reference is uniform around the
// point (colour edges are where chroma siting differs); gives the largest difference seen and
// the number of points compared.
struct Compared {
    int worst = 0;
    int points = 0;
};
Compared compare(const shell::Screenshot& s, const std::vector<std::uint8_t>& ref, int w, int h) {
    Compared c;
    auto at = [&](int x, int y, int k) { return static_cast<int>(ref[(static_cast<std::size_t>(y) * w + x) * 3 + k]); };
    for (int y = 6; y < h - 6; y += 7)
        for (int x = 6; x < w - 6; x += 7) {
            bool uniform = true;
            for (int dy = -4; dy <= 4 && uniform; ++dy)
                for (int dx = -4; dx <= 4 && uniform; ++dx)
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(at(x + dx, y + dy, k) - at(x, y, k)) > 1) uniform = false;
            if (!uniform) continue;
            ++c.points;
            const std::uint8_t* p = &s.rgba[(static_cast<std::size_t>(y) * s.size.w + x) * 4];
            for (int k = 0; k < 3; ++k) c.worst = std::max(c.worst, std::abs(p[k] - at(x, y, k)));
        }
    return c;
}

class VideoSurfaceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    }
    cw::test::WindowEnv env;
    cw::test::TempDir dir{"cw-surface"};
};

}  // namespace

TEST(VideoSurface, ColourBlockByPictureHeight) {
    struct Case {
        std::uint32_t height;
        bool srgb;
        float rv, gu, gv, bu, on;
    } cases[] = {
        {720, false, 1.792741f, -0.213249f, -0.532909f, 2.112402f, 0.0f},
        {2160, true, 1.792741f, -0.213249f, -0.532909f, 2.112402f, 1.0f},
        {718, false, 1.596027f, -0.391762f, -0.812968f, 2.017232f, 0.0f},
        {0, true, 1.596027f, -0.391762f, -0.812968f, 2.017232f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto b = video_surface::colour_block(c.height, c.srgb);
        SCOPED_TRACE(c.height);
        EXPECT_FLOAT_EQ(b[0][0], 1.164384f);
        EXPECT_FLOAT_EQ(b[0][2], c.rv);
        EXPECT_FLOAT_EQ(b[0][3], -0.0730594f - c.rv * 0.5019608f);
        EXPECT_FLOAT_EQ(b[1][1], c.gu);
        EXPECT_FLOAT_EQ(b[1][2], c.gv);
        EXPECT_FLOAT_EQ(b[1][3], -0.0730594f - c.gu * 0.5019608f - c.gv * 0.5019608f);
        EXPECT_FLOAT_EQ(b[2][1], c.bu);
        EXPECT_FLOAT_EQ(b[2][2], 0.0f);
        EXPECT_FLOAT_EQ(b[3][0], c.on);
        // Black (16, 128, 128) is black and white (235, 128, 128) white in every row.
        for (int row = 0; row < 3; ++row) {
            const float black = b[row][0] * 16 / 255 + (b[row][1] + b[row][2]) * 128 / 255 + b[row][3];
            const float white = b[row][0] * 235 / 255 + (b[row][1] + b[row][2]) * 128 / 255 + b[row][3];
            EXPECT_NEAR(black, 0.0f, 1e-5);
            EXPECT_NEAR(white, 1.0f, 1e-5);
        }
    }
}

TEST(VideoSurface, SerialsAreDistinctAndCountFromOne) {
    const auto before = video_surface::SERIAL.load();
    auto a = video_surface::Picture::of(std::make_shared<Frame>());
    auto b = video_surface::Picture::of(a->frame);
    EXPECT_EQ(a->serial, before + 1);
    EXPECT_EQ(b->serial, before + 2);
}

// Colour bars from ffmpeg at 720 lines (BT.709) and just below (BT.601) match ffmpeg's own
// conversion within 2 everywhere the bars are uniform; the other standard's matrix would not.
TEST_F(VideoSurfaceWindow, ColoursFollowTheStandardOfThePictureHeight) {
    struct Case {
        int w, h;
        const char* matrix;
        const char* other;
    } cases[] = {{1280, 720, "bt709", "bt601"}, {1280, 718, "bt601", "bt709"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        const Made m = picture_of(dir.path(), "smptehdbars=s={s}", c.w, c.h);
        const auto picture = video_surface::Picture::of(m.frame);
        Drawn d = draw_frames(c.w, c.h, 1, [&](int) { return picture; });
        ASSERT_EQ(d.shots.size(), 1u);
        save(d.shots[0], "surface-bars-" + std::to_string(c.h) + ".png");
        ASSERT_EQ(d.shots[0].size.w, c.w);
        ASSERT_EQ(d.shots[0].size.h, c.h);
        const Compared right = compare(d.shots[0], reference(m, c.matrix), c.w, c.h);
        EXPECT_GT(right.points, 2000);
        EXPECT_LE(right.worst, 2);
        EXPECT_GT(compare(d.shots[0], reference(m, c.other), c.w, c.h).worst, 8);
    }
}

// 1366 is no multiple of four: with the default unpack alignment every row would shift.
TEST_F(VideoSurfaceWindow, OddRowLengthsKeepAVerticalEdgeStraight) {
    const Made m = picture_of(dir.path(), "color=c=white:s={s},drawbox=x=683:y=0:w=683:h=768:color=black:t=fill", 1366, 768);
    const auto picture = video_surface::Picture::of(m.frame);
    Drawn d = draw_frames(1366, 768, 1, [&](int) { return picture; });
    ASSERT_EQ(d.shots.size(), 1u);
    save(d.shots[0], "surface-edge-1366.png");
    const auto& s = d.shots[0];
    for (int y = 0; y < s.size.h; ++y) {
        int edge = -1;
        for (int x = 0; x < s.size.w && edge < 0; ++x)
            if (s.rgba[(static_cast<std::size_t>(y) * s.size.w + x) * 4] < 128) edge = x;
        ASSERT_EQ(edge, 683) << "row " << y;
    }
}

// The same picture drawn on three frames is uploaded once; a new size makes new textures
// once, the same size again reuses them.
TEST_F(VideoSurfaceWindow, UploadsOncePerPictureAndTexturesOncePerSize) {
    auto grey = [](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> b(w * h * 3 / 2, 128);
        return video_surface::Picture::of(frame_of(std::move(b), w, h));
    };
    const auto small = grey(640, 360), large = grey(1920, 1080), again = grey(1920, 1080);
    const std::vector<std::shared_ptr<const video_surface::Picture>> order = {small, small, small, large, again};
    Drawn d = draw_frames(320, 180, static_cast<int>(order.size()), [&](int i) { return order[i]; });
    ASSERT_TRUE(d.surface);
    const auto counts = d.surface->resources()->counts_now();
    EXPECT_EQ(counts.uploads, 3u);
    EXPECT_EQ(counts.texture_sets, 2u);
}

// The warm-up draw before the first picture writes nothing and uploads nothing; the picture
// after it shows in its right colours.
TEST_F(VideoSurfaceWindow, TheWarmUpWritesNothingAndThePictureAfterItIsRight) {
    const Made m = picture_of(dir.path(), "smptebars=s={s}", 330, 186);
    const auto picture = video_surface::Picture::of(m.frame);
    Drawn d = draw_frames(
        330, 186, 3, [&](int i) { return i == 2 ? picture : nullptr; }, false, [](int i) { return i >= 1; });
    ASSERT_EQ(d.shots.size(), 3u);
    EXPECT_EQ(d.shots[1].rgba, d.shots[0].rgba) << "the warm-up left the frame as it was";
    EXPECT_TRUE(d.surface->resources()->warmed);
    const auto counts = d.surface->resources()->counts_now();
    EXPECT_EQ(counts.uploads, 1u);
    EXPECT_EQ(counts.texture_sets, 1u);
    const Compared c = compare(d.shots[2], reference(m, "bt601"), 330, 186);
    EXPECT_GT(c.points, 500);
    EXPECT_LE(c.worst, 2);
}

// A picture of no bytes, or one byte too many, is not uploaded: the previous picture stays on
// screen, and the bad one is tried again on the next frame.
TEST_F(VideoSurfaceWindow, APictureOfTheWrongSizeLeavesTheScreenAsItWas) {
    const Made m = picture_of(dir.path(), "smptebars=s={s}", 320, 240);
    std::vector<std::uint8_t> longer = read_all(m.raw);
    longer.push_back(0);
    const auto good = video_surface::Picture::of(m.frame);
    const auto empty = video_surface::Picture::of(frame_of({}, 320, 240));
    const auto too_long = video_surface::Picture::of(frame_of(std::move(longer), 320, 240));
    const std::vector<std::shared_ptr<const video_surface::Picture>> order = {good, empty, empty, too_long, too_long};
    Drawn d = draw_frames(320, 240, static_cast<int>(order.size()), [&](int i) { return order[i]; });
    ASSERT_EQ(d.shots.size(), order.size());
    for (std::size_t i = 1; i < d.shots.size(); ++i) EXPECT_EQ(d.shots[i].rgba, d.shots[0].rgba) << "frame " << i;
    EXPECT_EQ(d.surface->resources()->counts_now().uploads, 1u);
    std::lock_guard lk(d.surface->resources()->serial_mu);
    EXPECT_EQ(d.surface->resources()->last_serial, good->serial);
}

// Mesa calls the window's framebuffer sRGB while the conversion is off: that is no sRGB
// target. With the conversion on, the shader undoes it and the colours are the same.
TEST_F(VideoSurfaceWindow, AnSrgbTargetShowsTheSameColours) {
    bool reported_srgb = false, converts_off = true;
    {
        cw::test::WindowRun run;
        run.create = [&](shell::CreationContext&) {
            GLint encoding = 0;
            glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_BACK_LEFT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
            reported_srgb = encoding == GL_SRGB;
            converts_off = video_surface::framebuffer_converts();
        };
        run.frame = [](shell::Frame& f) { f.waker.close(); };
        ASSERT_TRUE(run.run());
    }
    EXPECT_FALSE(converts_off);
    if (!reported_srgb) CW_SKIP() << "this driver's framebuffer is not sRGB-capable";
    const Made m = picture_of(dir.path(), "smptehdbars=s={s}", 1280, 720);
    const auto picture = video_surface::Picture::of(m.frame);
    Drawn d = draw_frames(1280, 720, 1, [&](int) { return picture; }, true);
    ASSERT_EQ(d.shots.size(), 1u);
    EXPECT_TRUE(d.surface->resources()->srgb);
    save(d.shots[0], "surface-bars-srgb.png");
    const Compared c = compare(d.shots[0], reference(m, "bt709"), 1280, 720);
    EXPECT_GT(c.points, 2000);
    EXPECT_LE(c.worst, 2);
}

// The creation step fills the process-wide cell once: a second creation keeps the first
// surface, and a cell told there is none stays so.
TEST_F(VideoSurfaceWindow, ASecondCreationKeepsTheFirst) {
    video_surface::Cell cell, none;
    std::shared_ptr<video_surface::VideoSurface> first, second;
    std::optional<std::shared_ptr<video_surface::VideoSurface>> still_none;
    cw::test::WindowRun run;
    run.create = [&](shell::CreationContext&) {
        video_surface::install(cell);
        first = cell.surface();
        video_surface::install(cell);
        second = cell.surface();
        none.set(nullptr);
        video_surface::install(none);
        still_none = none.get();
    };
    run.frame = [](shell::Frame& f) { f.waker.close(); };
    ASSERT_TRUE(run.run());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(still_none.has_value());
    EXPECT_EQ(*still_none, nullptr);
}
