// Pictures sent to the model: recognised by their first bytes, dropped picture files
// accepted within a size limit, the notice for a model not known to read pictures, a PNG's
// size, and the guard on the follow-up turn of a captured frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/i18n.h"
#include "core/io_error.h"
#include "core/providers/message.h"
#include "core/result.h"

namespace cw::vision {

using providers::ImageData;

inline constexpr std::uint64_t kMaxDropped = 10'485'760;

inline constexpr std::string_view kFollowUpText =
    "Here is the captured frame from the current video position. Look at it and answer the user's previous "
    "request about what is visible. Describe what you actually see in the image.";

// "image/png", "image/jpeg" or "image/webp" from the first bytes; nothing otherwise.
std::optional<std::string_view> sniff_mime(std::string_view bytes);

// The extension is png, jpg, jpeg or webp (ASCII case ignored).
bool is_image_name(const std::filesystem::path& path);

struct DropError {
    enum class Kind { NotAFile, NotAnImageName, NotAnImage, TooLarge, Unreadable };
    Kind kind = Kind::NotAFile;
    std::uint64_t size = 0;  // TooLarge
    IoError error;           // Unreadable
    std::string message() const;
};

// A dropped picture file, read whole when it is a regular file of a picture name and size.
Result<ImageData, DropError> read_dropped(const std::filesystem::path& path);

struct OutgoingMessage {
    std::string text;
    std::vector<ImageData> images;
    std::optional<i18n::Text> notice;  // read in the language of the frame that draws it
};

// The message as it goes out; with pictures for a model not known to take them, a notice.
OutgoingMessage outgoing(std::string_view provider_id, std::string_view model, std::string text,
                         std::vector<ImageData> images);

struct PngSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PngSize&) const = default;
};
// Width and height from the IHDR header.
std::optional<PngSize> png_size(std::string_view bytes);
// The colour type byte of the IHDR header (0 grey, 2 RGB, 3 indexed, 4 grey and alpha,
// 6 RGBA; anything else is unknown). Decoders expand palettes, so only the header tells.
std::optional<std::uint8_t> png_colour_type(std::string_view bytes);

// Set while the current turn is the automatic follow-up of a frame captured for the model.
struct CaptureGuard {
    bool active = false;

    // Sets the guard; gives the follow-up text and the one picture.
    std::pair<std::string, std::vector<ImageData>> follow_up(ImageData image);
    void clear() { active = false; }
};

}  // namespace cw::vision
