/*
 * Converts a premultiplied picture to straight alpha, encodes it as PNG in memory and writes the
 * bytes to a file. `write_screenshot` takes the picture by value, so converting in place changes
 * its own copy. The file is opened, and so truncated, before the picture is checked, which means a
 * later failure can leave an empty or partial file behind. Failures come back as text in `Failed`;
 * `Written` is returned after the close succeeds.
 */
#include "app/script/shot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "core/fd.h"

namespace cw::app::script {

void unpremultiply(std::vector<std::uint8_t>& rgba) {
    // Stops before an incomplete last pixel, and does nothing on an empty buffer.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const std::uint8_t a = rgba[i + 3];
        if (a == 0 || a == 255) continue;
        const float scale = 255.0f / static_cast<float>(a);
        for (std::size_t c = 0; c < 3; ++c) {
            float v = static_cast<float>(rgba[i + c]) * scale + 0.5f;
            // With alpha 128, a channel of 64 gives 127.5 + 0.5 = 128; a channel of 200 would give
            // about 398, hence the clamp before the narrowing cast.
            rgba[i + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    }
}

Capture::Value write_screenshot(const std::filesystem::path& file, ui::shell::Screenshot picture) {
    const std::string shown = file.string();
    unpremultiply(picture.rgba);

    fd::Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return Failed{fmt::format("cannot create {} ({})", shown, std::strerror(errno))};

    const int w = picture.size.w, h = picture.size.h;
    // The signs are tested first because a negative side would become huge as `size_t`. A 2 × 3
    // picture must hold exactly 24 bytes.
    if (w <= 0 || h <= 0 || picture.rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        return Failed{fmt::format("cannot write the PNG header of {} ({})", shown, "the picture has no pixels")};
    std::string png;
    auto append = [](void* to, void* data, int size) {
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &png, w, h, 4, picture.rgba.data(), w * 4) || png.empty())
        return Failed{fmt::format("cannot write the PNG header of {} ({})", shown, "the encoder found no memory")};
    auto wrote = fd::write_all(out.get(), png);
    if (!wrote) return Failed{fmt::format("cannot write {} ({})", shown, wrote.error().message())};
    // A write error may surface only at close, so its result counts. `release` gives up the
    // descriptor first, so that the destructor does not close it again.
    if (::close(out.release()) != 0) return Failed{fmt::format("cannot finish {} ({})", shown, std::strerror(errno))};
    return Written{};
}

}  // namespace cw::app::script
