// Picture rules: first bytes, names, dropped files, the notice, PNG sizes and the capture guard.
#include <gtest/gtest.h>

#include <fstream>

#include "core/vision/vision.h"
#include "support/tempdir.h"

using namespace cw::vision;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);
// Three bytes long; the size sums in DroppedFiles rely on that.
const std::string kJpeg = "\xFF\xD8\xFF";
}  // namespace

TEST(Vision, SniffAndNames) {
    // The near misses matter most: a signature one byte short gives no type, and a RIFF file
    // counts only with WEBP after its four size bytes, so WAVE is refused.
    struct Case {
        std::string bytes;
        std::optional<std::string_view> mime;
    } cases[] = {
        {kPng + "rest", "image/png"}, {kPng.substr(0, 7), std::nullopt}, {kJpeg, "image/jpeg"},
        {"\xFF\xD8", std::nullopt}, {"RIFF\x01\x02\x03\x04WEBP", "image/webp"}, {"RIFF\x01\x02\x03\x04WAVE", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_mime(c.bytes), c.mime);
    // Letter case is ignored, and a name that is nothing but an extension is refused.
    for (auto [name, ok] : {std::pair{"PHOTO.JPEG", true}, {"a.webp", true}, {".png", false}, {"photo.gif", false},
                            {"photo.jpe", false}, {"x.", false}})
        EXPECT_EQ(is_image_name(name), ok) << name;
}

TEST(Vision, DroppedFiles) {
    TempDir dir;
    {
        // The inner block closes the stream, so the bytes are on disk before read_dropped looks at
        // the file.
        std::ofstream f(dir / "a.JPG", std::ios::binary);
        // 3 + (kMaxDropped - 3) is exactly the limit, which is still accepted.
        f << kJpeg << std::string(kMaxDropped - 3, '\0');
    }
    auto ok = read_dropped(dir / "a.JPG");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->mime_type, "image/jpeg");
    EXPECT_EQ(ok->bytes.size(), kMaxDropped);
    {
        std::ofstream f(dir / "b.jpg", std::ios::binary);
        // One byte more than before: 3 + (kMaxDropped - 2) = 10485761, the first size refused.
        f << kJpeg << std::string(kMaxDropped - 2, '\0');
    }
    EXPECT_EQ(read_dropped(dir / "b.jpg").error().message(), "too large (10485761 bytes, at most 10485760)");
    fs::create_directory(dir / "pics.png");
    EXPECT_EQ(read_dropped(dir / "pics.png").error().message(), "not a file");
    cw::test::write_bytes(dir / "notes.png", "hello");
    EXPECT_EQ(read_dropped(dir / "notes.png").error().message(), "its content is not a png, jpeg or webp image");
    // The content would pass here, so the refusal comes from the name alone.
    cw::test::write_bytes(dir / "notes.txt", kPng);
    EXPECT_EQ(read_dropped(dir / "notes.txt").error().message(), "not a png, jpg, jpeg or webp file");
    cw::test::write_bytes(dir / "real.jpg", kPng + "data");
    EXPECT_EQ(read_dropped(dir / "real.jpg")->mime_type, "image/png") << "the content decides the type";
}

TEST(Vision, OutgoingSizeAndGuard) {
    auto plain = outgoing("openai", "whatever-model", "hi", {});
    EXPECT_FALSE(plain.notice);
    // A model that is not known to take pictures brings a notice naming it, but the picture still
    // goes out.
    auto doubtful = outgoing("openai_compatible", "mystery", "look", {ImageData::make("image/png", "x")});
    ASSERT_TRUE(doubtful.notice);
    EXPECT_NE(doubtful.notice->str().find("mystery"), std::string::npos);
    EXPECT_EQ(doubtful.images.size(), 1u);

    // After the signature come a four-byte length, IHDR, then width 0x140 = 320 and height 0xf0 =
    // 240, big-endian. The explicit 16 keeps the zero bytes, which would otherwise end the string.
    std::string header = kPng + std::string("\0\0\0\x0dIHDR\0\0\x01\x40\0\0\0\xf0", 16);
    EXPECT_EQ(png_size(header), (PngSize{320, 240}));
    // The height ends at byte 24, so 23 bytes are too few.
    EXPECT_FALSE(png_size(header.substr(0, 23)));
    // Long enough, but without the PNG signature.
    EXPECT_FALSE(png_size(kJpeg + std::string(30, 'x')));

    CaptureGuard guard;
    // Asking for the follow-up is what sets the guard active.
    auto [text, images] = guard.follow_up(ImageData::make("image/png", "p"));
    EXPECT_TRUE(guard.active);
    // Pins the length of the fixed wording; a change to that text must change this number too.
    EXPECT_EQ(text.size(), 177u);
    EXPECT_EQ(images.size(), 1u);
}
