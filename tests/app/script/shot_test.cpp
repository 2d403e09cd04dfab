// The screenshot writer: straight alpha from premultiplied, the PNG read back, and the four
// failure texts with the system's own error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/script/shot.h"
#include "support/png_file.h"
#include "support/tempdir.h"

using namespace cw::app::script;
namespace fs = std::filesystem;

namespace {

std::string failure(const Capture::Value& v) {
    if (auto* f = std::get_if<Failed>(&v)) return f->text;
    return std::holds_alternative<Written>(v) ? "written" : "nothing";
}

// Restores the file-creation mask when it goes.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

TEST(ScriptShot, PremultipliedToStraightAlpha) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 0}, {10, 20, 30, 0}},          // transparent: as it is
        {{10, 20, 30, 255}, {10, 20, 30, 255}},      // opaque: as it is
        {{100, 50, 0, 128}, {199, 100, 0, 128}},     // 100 × 255/128 + 0.5 = 199.7: truncated
        {{64, 1, 63, 128}, {128, 2, 126, 128}},      // 64 × 1.992 + 0.5 = 128.0
        {{200, 128, 255, 100}, {255, 255, 255, 100}},  // past 255: clamped
        {{1, 0, 2, 1}, {255, 0, 255, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(c.in.begin(), c.in.end());
        unpremultiply(px);
        EXPECT_EQ(px, std::vector<std::uint8_t>(c.out.begin(), c.out.end()))
            << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
}

TEST(ScriptShot, WrittenAndReadBack) {
    cw::test::TempDir dir("cw-script-shot");
    cw::app::ui::shell::Screenshot pic;
    pic.size = {3, 2};
    pic.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,  // top row
                10, 20, 30, 255, 50, 25, 0, 128, 0, 0, 0, 0};    // bottom row, one pixel half covered
    const fs::path file = dir.path() / "01-empty.png";
    Umask mask(022);
    EXPECT_EQ(failure(write_screenshot(file, pic)), "written");
    std::string why;
    auto png = cw::test::read_png(file, &why);
    ASSERT_TRUE(png) << why;
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    const std::vector<std::uint8_t> straight = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                                10, 20, 30, 255, 100, 50, 0, 128, 0, 0, 0, 0};
    EXPECT_EQ(png->rgba, straight);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the mask

    // An existing file is replaced, not appended to.
    pic.size = {1, 1};
    pic.rgba = {1, 2, 3, 255};
    EXPECT_EQ(failure(write_screenshot(file, pic)), "written");
    png = cw::test::read_png(file, &why);
    ASSERT_TRUE(png) << why;
    EXPECT_EQ(png->width, 1);
}

TEST(ScriptShot, FailuresNameTheFileAndTheError) {
    cw::test::TempDir dir("cw-script-shot");
    cw::app::ui::shell::Screenshot pic;
    pic.size = {2, 2};
    pic.rgba.assign(16, 255);
    const fs::path missing = dir.path() / "no-such-folder" / "01-empty.png";
    EXPECT_EQ(failure(write_screenshot(missing, pic)),
              "cannot create " + missing.string() + " (No such file or directory)");
    // A device that takes no byte.
    EXPECT_EQ(failure(write_screenshot("/dev/full", pic)), "cannot write /dev/full (No space left on device)");
    // A picture without pixels has no PNG header to write.
    cw::app::ui::shell::Screenshot empty;
    EXPECT_EQ(failure(write_screenshot(dir.path() / "empty.png", empty)),
              "cannot write the PNG header of " + (dir.path() / "empty.png").string() + " (the picture has no pixels)");
}
