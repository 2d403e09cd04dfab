/*
 * Turns a PNG into a small premultiplied picture for drawing, and holds the attached images until
 * a message takes them. The bytes pass from a colour type check through a bounded decode to
 * nearest-neighbour sampling, and a failure at any step gives no thumbnail while the image itself
 * can still be attached. The pixel work touches no shared state. The list, by contrast, owns
 * texture handles, which have to be released before its entries are dropped.
 */
#include "app/ui/chat_view/attachments.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>

#include <stb/stb_image.h>

#include "app/ui/shell/texture.h"
#include "core/vision/vision.h"

namespace cw::app::ui::attachments {
namespace {

constexpr std::uint8_t kIndexed = 3;

struct Decoded {
    // stb allocates the pixels, so its own free function is the deleter; each early return after
    // the load then releases them.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels{nullptr, stbi_image_free};
    std::uint32_t width = 0, height = 0;
    int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
};

bool known_colour(std::uint8_t type) { return type == 0 || type == 2 || type == 4 || type == 6; }

// The size is read first: nothing above the pixel bound is decoded. 8 bits per channel,
// as many channels as the file has.
std::optional<Decoded> decode(const std::string& bytes) {
    // stb takes the length as an int, so a larger buffer is refused before the cast could change
    // its value.
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) return std::nullopt;
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // bound.
    if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kMaxPixels) return std::nullopt;
    Decoded d;
    d.pixels.reset(stbi_load_from_memory(data, size, &w, &h, &channels, 0));
    if (!d.pixels || w <= 0 || h <= 0 || channels < 1 || channels > 4) return std::nullopt;
    // The load writes width and height again, so the bound is checked on the values that are kept.
    if (std::uint64_t(w) * std::uint64_t(h) > kMaxPixels) return std::nullopt;
    d.width = std::uint32_t(w);
    d.height = std::uint32_t(h);
    d.channels = channels;
    return d;
}

std::uint32_t fitted(std::uint32_t side, double scale) {
    // A very thin picture would round to nothing: 10000 x 20 has scale 0.0112, its height becomes
    // 0.224, and the floor of 1 keeps one row.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(side) * scale)));
}

std::uint8_t premultiplied(std::uint32_t c, std::uint32_t a) {
    // Rounds c * a / 255 using divisions by 256. For c = 200 and a = 128, t is 25600, the inner
    // term is 100, and the result is 25828 / 256 = 100.
    const std::uint32_t t = c * a;
    return std::uint8_t((t + (t + 128) / 256 + 128) / 256);
}

// One source pixel as premultiplied RGBA.
void put(const stbi_uc* px, int channels, std::uint8_t* out) {
    const bool grey = channels <= 2;
    // Alpha is the last channel when there are two or four; otherwise the pixel is opaque.
    const std::uint32_t a = (channels == 2 || channels == 4) ? px[channels - 1] : 255;
    for (int i = 0; i < 3; ++i) out[i] = premultiplied(px[grey ? 0 : i], a);
    out[3] = std::uint8_t(a);
}

}  // namespace

std::optional<Thumbnail> thumbnail_pixels(const ImageData& image) {
    if (image.mime_type != "image/png") return std::nullopt;
    const auto colour = vision::png_colour_type(image.bytes);
    if (!colour || *colour == kIndexed || !known_colour(*colour)) return std::nullopt;
    auto d = decode(image.bytes);
    if (!d) return std::nullopt;
    const double side = kThumbnailSide;
    // The tighter side decides and 1.0 prevents enlarging: 1920 x 1080 gets 112 / 1920 and becomes
    // 112 x 63.
    const double scale = std::min({side / d->width, side / d->height, 1.0});
    Thumbnail t;
    t.width = fitted(d->width, scale);
    t.height = fitted(d->height, scale);
    t.size = ImVec2(float(t.width), float(t.height));
    t.rgba.resize(std::size_t(t.width) * t.height * 4);
    for (std::uint32_t y = 0; y < t.height; ++y) {
        // Maps the output row back to a source row, rounding down: with 1080 rows shown in 63, row
        // 62 reads source row 1062.
        const std::uint64_t row = std::min<std::uint64_t>(d->height - 1, std::uint64_t(y) * d->height / t.height);
        for (std::uint32_t x = 0; x < t.width; ++x) {
            const std::uint64_t col = std::min<std::uint64_t>(d->width - 1, std::uint64_t(x) * d->width / t.width);
            const stbi_uc* px = d->pixels.get() + (row * d->width + col) * std::uint64_t(d->channels);
            put(px, d->channels, &t.rgba[(std::size_t(y) * t.width + x) * 4]);
        }
    }
    return t;
}

void Attachments::push(ImageData image, std::optional<Thumbnail> thumbnail) {
    items.push_back(Attachment{std::nullopt, std::move(image), std::move(thumbnail)});
}

std::vector<ImageData> Attachments::take_images() {
    std::vector<ImageData> out;
    out.reserve(items.size());
    for (auto& a : items) {
        // The texture id is a plain handle, so clearing the list would not free the texture behind
        // it.
        if (a.texture) texture::release(*a.texture);
        out.push_back(std::move(a.image));
    }
    items.clear();
    return out;
}

}  // namespace cw::app::ui::attachments
