// PNG files read back for the window tests (stb_image): size and RGBA pixels, top row first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cw::test {

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4

    // The pixel's four bytes.
    const std::uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// None when the file cannot be read or is no PNG; `why` then says so.
std::optional<Png> read_png(const std::filesystem::path& file, std::string* why = nullptr);

}  // namespace cw::test
