/*
 * Decodes PNG bytes held in memory through stb_image, which is compiled into this source with only
 * its PNG reader. The overload with a side limit looks at the dimensions first and then hands the
 * same bytes to the plain one.
 */
#include "core/media/png.h"

#include <climits>
#include <cstdlib>
#include <memory>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace cw::media::png {

std::optional<Pixels> decode(std::string_view bytes) {
    // stb_image takes the length as an int, so a larger size could not be passed on intact.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w,
                              &h, &channels, 4),
        stbi_image_free);
    if (!data || w <= 0 || h <= 0) return std::nullopt;
    Pixels p{w, h, {}};
    // Widened before multiplying: 30000 x 30000 x 4 is 3,600,000,000, more than a 32-bit int
    // holds.
    p.rgba.assign(data.get(), data.get() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    return p;
}

std::optional<Pixels> decode(std::string_view bytes, int max_side) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                               &channels))
        return std::nullopt;
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) return std::nullopt;
    return decode(bytes);
}

}  // namespace cw::media::png
