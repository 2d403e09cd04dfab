/*
 * Recognises pictures by their leading bytes, loads dropped files and prepares messages that carry
 * pictures. `read_dropped` goes from cheap to costly checks: file kind, name, size, then the
 * bytes, whose signature decides the media type whatever the extension says. The PNG readers share
 * one header test and look at fixed offsets, so they verify neither checksums nor pixel data.
 */
#include "core/vision/vision.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/i18n.h"
#include "core/providers/vision.h"
#include "core/utf8.h"

namespace cw::vision {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// The text after the last "." of the file name; none for ".png" alone or a final ".".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

// Needs at least four bytes. Each goes through uint8_t first, since a signed char of 0x80 or more
// would spread its sign into the higher bits. The bytes 00 00 07 80 give 1920.
std::uint32_t big_endian(std::string_view b) {
    return (std::uint32_t(std::uint8_t(b[0])) << 24) | (std::uint32_t(std::uint8_t(b[1])) << 16) |
           (std::uint32_t(std::uint8_t(b[2])) << 8) | std::uint32_t(std::uint8_t(b[3]));
}

// The signature, then the IHDR chunk's length and type (its width and height follow).
bool has_header(std::string_view b) {
    // The 24 bytes are signature 8, chunk length 4, type 4, width 4 and height 4, so a caller may
    // read both dimensions after this test. The chunk length itself is not compared.
    return b.size() >= 24 && b.substr(0, 8) == kPngSignature && b.substr(12, 4) == "IHDR";
}

}  // namespace

std::optional<std::string_view> sniff_mime(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == kPngSignature) return "image/png";
    if (b.size() < 3) return std::nullopt;
    if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is skipped.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

bool is_image_name(const std::filesystem::path& path) {
    auto ext = extension_of(path);
    if (!ext || !utf8::is_valid(*ext)) return false;
    for (std::string_view known : {"png", "jpg", "jpeg", "webp"})
        if (utf8::iequals_ascii(*ext, known)) return true;
    return false;
}

std::string DropError::message() const {
    switch (kind) {
        case Kind::NotAFile: return "not a file";
        case Kind::NotAnImageName: return "not a png, jpg, jpeg or webp file";
        case Kind::NotAnImage: return "its content is not a png, jpeg or webp image";
        case Kind::TooLarge: return fmt::format("too large ({} bytes, at most {})", size, kMaxDropped);
        case Kind::Unreadable: return fmt::format("could not be read: {}", error.message());
    }
    return "not a file";
}

Result<ImageData, DropError> read_dropped(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err(DropError{DropError::Kind::NotAFile, 0, {}});
    if (!is_image_name(path)) return err(DropError{DropError::Kind::NotAnImageName, 0, {}});
    if (std::uint64_t(st.st_size) > kMaxDropped)
        return err(DropError{DropError::Kind::TooLarge, std::uint64_t(st.st_size), {}});
    // Opened without blocking: the file may have been swapped for a pipe since the stat.
    auto fd = file_bytes::open_regular(path, O_RDONLY);
    if (!fd) return err(DropError{DropError::Kind::Unreadable, 0, fd.error()});
    // Asks for one byte more than allowed, so that a file that grew after the stat is noticed. It
    // shows up as a file_too_large error or as a longer result, and both become TooLarge.
    auto bytes = file_bytes::read_fd(fd->get(), kMaxDropped + 1);
    if (!bytes) {
        if (bytes.error().is(std::errc::file_too_large))
            return err(DropError{DropError::Kind::TooLarge, kMaxDropped + 1, {}});
        return err(DropError{DropError::Kind::Unreadable, 0, bytes.error()});
    }
    if (bytes->size() > kMaxDropped) return err(DropError{DropError::Kind::TooLarge, std::uint64_t(bytes->size()), {}});
    auto mime = sniff_mime(*bytes);
    if (!mime) return err(DropError{DropError::Kind::NotAnImage, 0, {}});
    // The type comes from the content: a JPEG named "a.png" goes out as image/jpeg.
    return ImageData::make(*mime, std::move(*bytes));
}

OutgoingMessage outgoing(std::string_view provider_id, std::string_view model, std::string text,
                         std::vector<ImageData> images) {
    OutgoingMessage out{std::move(text), std::move(images), std::nullopt};
    // Anything short of a definite Yes adds the notice. The pictures stay in the message all the
    // same.
    if (!out.images.empty() &&
        providers::vision::supports_vision(provider_id, model) != providers::vision::VisionSupport::Yes)
        out.notice = i18n::Text::of("Chat.VisionNotSupported", {std::string(model)});
    return out;
}

std::optional<PngSize> png_size(std::string_view b) {
    if (!has_header(b)) return std::nullopt;
    return PngSize{big_endian(b.substr(16, 4)), big_endian(b.substr(20, 4))};
}

std::optional<std::uint8_t> png_colour_type(std::string_view b) {
    // Byte 24 is the bit depth and byte 25 the colour type, so this needs two bytes more than the
    // size does.
    if (!has_header(b) || b.size() < 26) return std::nullopt;
    return std::uint8_t(b[25]);
}

std::pair<std::string, std::vector<ImageData>> CaptureGuard::follow_up(ImageData image) {
    // Stays set until `clear` is called.
    active = true;
    std::vector<ImageData> images;
    images.push_back(std::move(image));
    return {std::string(kFollowUpText), std::move(images)};
}

}  // namespace cw::vision
