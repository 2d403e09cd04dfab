/*
 * Loads a file whole into memory and lets stb_image, compiled privately into this unit with its
 * PNG decoder alone, turn it into a Png.
 */
#include "support/png_file.h"

#include <fstream>
#include <iterator>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cw::test {

std::optional<Png> read_png(const std::filesystem::path& file, std::string* why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (why) *why = "cannot open " + file.string();
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, n = 0;
    // The last argument forces four channels whatever the file stores, so n merely receives the
    // file's own count.
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &w, &h, &n, 4);
    if (!data) {
        if (why) *why = stbi_failure_reason();
        return std::nullopt;
    }
    Png p;
    p.width = w;
    p.height = h;
    // Widening w first keeps the product in size_t; a 2 by 3 picture copies 24 bytes before stb's
    // buffer is freed.
    p.rgba.assign(data, data + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(data);
    return p;
}

}  // namespace cw::test
