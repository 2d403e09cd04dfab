// The command gate's encoder allow-list (43 rows) and bitstream filters (3), in a fixed order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cw::ffmpeg::allow::codecs {

enum class Kind { Video, Audio, Subtitle };

struct AllowedEncoder {
    std::string_view name;
    std::optional<Kind> kind;  // none for the stream copy "copy"
    bool hardware = false;
};

// The rows in table order.
std::span<const AllowedEncoder> table();
const AllowedEncoder* find(std::string_view name);

// The three bitstream filters in order.
std::span<const std::string_view> bitstream_filters();

}  // namespace cw::ffmpeg::allow::codecs
