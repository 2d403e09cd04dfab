/*
 * Checks the thumbnails made from attached pictures and the hand-over of a composer's images. The
 * thumbnail tests build picture bytes in memory, tag them with a MIME type, run thumbnail_pixels
 * and compare the RGBA bytes that come back; an empty result means no thumbnail. The last test
 * fills an Attachments list and installs a shared texture releaser, which it has to take out
 * again.
 */
#include "app/ui/chat_view/attachments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "app/ui/shell/texture.h"
#include "support/pictures.h"

namespace {

using cw::app::ui::Attachments;
using cw::app::ui::attachments::ImageData;
using cw::app::ui::attachments::thumbnail_pixels;
namespace texture = cw::app::ui::texture;

ImageData png(std::string bytes) { return ImageData::make("image/png", std::move(bytes)); }

// Reads four bytes unchecked, so the thumbnail passed in must hold at least one pixel.
std::vector<std::uint8_t> first_pixel(const cw::app::ui::attachments::Thumbnail& t) {
    return {t.rgba.begin(), t.rgba.begin() + 4};
}

// The longer side comes down to 112 and the other follows in proportion: 7680 x 4320 gives 4320 *
// 112 / 7680 = 63. For 1 x 5000 the width would be about 0.02, so it is held at 1.
TEST(AttachmentThumbnail, FitsIn112WithoutEnlargingAndOnlyUnderThePixelBound) {
    struct Case {
        const char* name;
        int w, h;
        bool made;
        std::uint32_t tw, th;
    };
    const Case cases[] = {
        {"7680 x 4320, the bound itself", 7680, 4320, true, 112, 63},
        {"7681 x 4320, one column over", 7681, 4320, false, 0, 0},
        {"50 x 20, never enlarged", 50, 20, true, 50, 20},
        {"1 x 5000, at least one pixel wide", 1, 5000, true, 1, 112},
        {"300 x 300", 300, 300, true, 112, 112},
    };
    for (const auto& c : cases) {
        auto t = thumbnail_pixels(png(cw::test::plain_png(c.w, c.h, 1, {90})));
        ASSERT_EQ(t.has_value(), c.made) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->width, c.tw) << c.name;
        EXPECT_EQ(t->height, c.th) << c.name;
        EXPECT_EQ(t->size.x, float(c.tw)) << c.name;
        EXPECT_EQ(t->size.y, float(c.th)) << c.name;
        // Fatal, unlike the size checks above, because first_pixel would read past the end of a
        // short buffer.
        ASSERT_EQ(t->rgba.size(), std::size_t(c.tw) * c.th * 4) << c.name;
        EXPECT_EQ(first_pixel(*t), (std::vector<std::uint8_t>{90, 90, 90, 255})) << c.name;
    }
}

TEST(AttachmentThumbnail, ColoursArePremultipliedByTheirAlpha) {
    struct Case {
        const char* name;
        int channels;
        std::vector<std::uint8_t> pixel, expected;
    };
    // Each colour byte becomes colour * alpha / 255, rounded: 200 at alpha 64 is 50.2, stored as
    // 50. White at alpha 128 gives exactly 128, where a shift by 8 instead of the division would
    // give 127.
    const Case cases[] = {
        {"grey is opaque", 1, {77}, {77, 77, 77, 255}},
        {"RGB is opaque", 3, {10, 20, 30}, {10, 20, 30, 255}},
        {"grey with alpha", 2, {200, 64}, {50, 50, 50, 64}},
        {"RGBA at half", 4, {200, 100, 50, 128}, {100, 50, 25, 128}},
        {"white at half rounds to 128", 4, {255, 255, 255, 128}, {128, 128, 128, 128}},
        {"opaque RGBA keeps its colour", 4, {1, 128, 254, 255}, {1, 128, 254, 255}},
        {"transparent is black", 4, {255, 40, 90, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto t = thumbnail_pixels(png(cw::test::plain_png(3, 2, c.channels, c.pixel)));
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(first_pixel(*t), c.expected) << c.name;
    }
}

TEST(AttachmentThumbnail, SamplesTheNearestPixelInsteadOfBlending) {
    // 224 x 2: even columns red, odd ones blue, the second row green. Halving keeps the
    // even columns of the first row: red, never a purple blend.
    const int w = 224, h = 2;
    std::vector<std::uint8_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (y == 1) px.insert(px.end(), {0, 255, 0});
            else if (x % 2 == 0) px.insert(px.end(), {255, 0, 0});
            else px.insert(px.end(), {0, 0, 255});
        }
    auto t = thumbnail_pixels(png(cw::test::png_bytes(w, h, 3, px)));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->width, 112u);
    ASSERT_EQ(t->height, 1u);
    for (std::size_t i = 0; i < t->rgba.size(); i += 4)
        ASSERT_EQ((std::vector<std::uint8_t>(t->rgba.begin() + i, t->rgba.begin() + i + 4)),
                  (std::vector<std::uint8_t>{255, 0, 0, 255}))
            << "pixel " << i / 4;
}

TEST(AttachmentThumbnail, NoneForOtherPictures) {
    const std::string indexed = cw::test::indexed_png(4, 4, std::vector<std::uint8_t>(16, 200));
    // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and name, 8 of width and
    // height and 1 of bit depth come before it.
    ASSERT_EQ(indexed[25], 3) << "the stand-in is an indexed PNG";
    int w = 0, h = 0, n = 0;
    stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(indexed.data()), int(indexed.size()), &w,
                                             &h, &n, 4);
    ASSERT_NE(decoded, nullptr) << "stb expands its palette, so only the header tells";
    stbi_image_free(decoded);
    struct Case {
        const char* name;
        ImageData image;
    };
    // The WebP case holds a real PNG, so its refusal rests on the declared type. The cut PNG keeps
    // 40 bytes, past the 33 of signature and header chunk but short of any pixel data.
    const Case cases[] = {
        {"an indexed PNG, though its palette decodes", png(indexed)},
        {"a JPEG", ImageData::make("image/jpeg", cw::test::jpeg_bytes(8, 8))},
        {"PNG bytes sent as WebP", ImageData::make("image/webp", cw::test::plain_png(4, 4, 3, {1, 2, 3}))},
        {"a PNG cut after its header", png(cw::test::plain_png(40, 40, 3, {1, 2, 3}).substr(0, 40))},
        {"no bytes", png("")},
    };
    for (const auto& c : cases) EXPECT_FALSE(thumbnail_pixels(c.image)) << c.name;
}

TEST(Attachments, TakeImagesKeepsTheOrderAndFreesTheUploadedThumbnails) {
    std::vector<ImTextureID> freed;
    // The lambda refers to the local vector, so it must not stay installed past this test. The
    // reset below comes before the first ASSERT, which could return early.
    texture::set_releaser([&](ImTextureID id) { freed.push_back(id); });
    int first = 0, third = 0;
    Attachments a;
    a.push(png("one"), std::nullopt);
    a.push(ImageData::make("image/jpeg", "two"), std::nullopt);
    a.push(png("three"), std::nullopt);
    // Addresses of two locals serve as distinct non-null ids. The middle item gets none and must
    // not reach the releaser.
    a.items[0].texture = &first;
    a.items[2].texture = &third;

    auto images = a.take_images();
    texture::set_releaser(nullptr);

    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].bytes, "one");
    EXPECT_EQ(images[1], ImageData::make("image/jpeg", "two"));
    EXPECT_EQ(images[2].bytes, "three");
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(freed, (std::vector<ImTextureID>{&first, &third})) << "only uploaded thumbnails are freed";
    EXPECT_TRUE(a.take_images().empty());
}

}  // namespace
