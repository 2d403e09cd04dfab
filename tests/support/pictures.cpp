/*
 * Encodes small test pictures into strings, with stb writing through a callback that appends to
 * the string. The indexed PNG is put together by hand: a grey PNG is encoded first, then its
 * header chunk is rebuilt and a palette is inserted, both with fresh checksums.
 */
#include "support/pictures.h"

#include <array>
#include <cstring>

#include <stb/stb_image_write.h>

namespace cw::test {
namespace {

void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the checksum covers the type and the data.
std::string chunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    return be32(std::uint32_t(data.size())) + body + be32(crc32(body));
}

}  // namespace

std::string png_bytes(int w, int h, int channels, const std::vector<std::uint8_t>& pixels) {
    std::string out;
    stbi_write_png_to_func(append, &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

std::string plain_png(int w, int h, int channels, std::vector<std::uint8_t> pixel) {
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    // The index modulo the channel count repeats the pixel: with 3 channels, byte 4 gets pixel[1].
    // So pixel needs at least `channels` values.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = pixel[i % std::size_t(channels)];
    return png_bytes(w, h, channels, px);
}

std::string indexed_png(int w, int h, const std::vector<std::uint8_t>& indices) {
    // A grey 8-bit picture has the same image data as an indexed 8-bit one: only the
    // header's colour type and a palette chunk differ.
    const std::string grey = png_bytes(w, h, 1, indices);
    // The header's 13 data bytes start at 16, after the 8-byte signature, the 4-byte length and
    // the 4-byte type; byte 9 of them is the colour type.
    std::string ihdr = grey.substr(16, 13);
    ihdr[9] = 3;
    std::string palette;
    for (int i = 0; i < 256; ++i) palette += {char(i), char(i), char(i)};
    const std::size_t rest = 8 + 25;  // signature, IHDR chunk
    // PLTE has to stand before the image data, so it goes right after the new header.
    return grey.substr(0, 8) + chunk("IHDR", ihdr) + chunk("PLTE", palette) + grey.substr(rest);
}

std::string jpeg_bytes(int w, int h) {
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 3, 128);
    std::string out;
    stbi_write_jpg_to_func(append, &out, w, h, 3, px.data(), 90);
    return out;
}

}  // namespace cw::test
