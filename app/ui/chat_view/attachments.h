// The pictures attached to the chat's next message, in the order attached, each with the
// thumbnail that the chat card shows for it; and the thumbnail maker itself, a pure function
// that runs on whichever thread reads the picture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

#include "core/providers/message.h"

namespace cw::app::ui::attachments {

using providers::ImageData;

inline constexpr std::uint32_t kThumbnailSide = 112;
inline constexpr std::uint64_t kMaxPixels = 33'177'600;  // 7680 x 4320

// Premultiplied RGBA, rows top first.
struct Thumbnail {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
    ImVec2 size;  // the same, for drawing
};

// A PNG's thumbnail: fitted into 112 x 112, never enlarged, sampled nearest-neighbour,
// premultiplied. None for another type, an indexed or unknown colour type, an empty
// picture, more than 7680 x 4320 pixels (refused before decoding), or bytes that do not
// decode.
std::optional<Thumbnail> thumbnail_pixels(const ImageData& image);

// A picture ready to attach: what is sent, and its thumbnail when it has one.
struct Picture {
    ImageData image;
    std::optional<Thumbnail> thumbnail;
};

struct Attachment {
    std::optional<ImTextureID> texture;  // uploaded by the chat card
    ImageData image;                     // what is sent
    std::optional<Thumbnail> thumbnail;  // waiting for upload
};

struct Attachments {
    std::vector<Attachment> items;

    void push(ImageData image, std::optional<Thumbnail> thumbnail);
    // Every image in the order attached, leaving the list empty; uploaded thumbnails are
    // freed through the window's texture freer.
    std::vector<ImageData> take_images();
    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
};

}  // namespace cw::app::ui::attachments

namespace cw::app::ui {
using attachments::Attachments;
}
