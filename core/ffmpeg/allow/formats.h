// Output formats chosen by extension, the extensions an extra input may have and the
// demuxers every file input is confined to.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cw::ffmpeg::allow::formats {

// One file; numbered pictures of the image2 muxer; a container that the segment muxer may
// cut into numbered parts.
enum class FormatClass { SingleFile, PictureSeries, Container };

struct OutputFormat {
    std::string_view extension;  // lower case, no dot
    std::string_view muxer;
    FormatClass format_class = FormatClass::SingleFile;
    bool operator==(const OutputFormat&) const = default;
};

// The 24 rows in table order.
std::span<const OutputFormat> output_table();
// The 32 extra-input extensions in order.
std::span<const std::string_view> input_extensions();
// The 28 demuxers in order, and the same joined by ",".
std::span<const std::string_view> demuxers();
std::string_view demuxer_list();

// The ASCII-lower-cased text after the last "." of the last component (after the last "/"
// or "\"); none without a ".", or when the "." is the component's first or last character.
std::optional<std::string> extension(std::string_view path);
const OutputFormat* output_format(std::string_view path);
bool is_input_extension(std::string_view ext);
// png, jpg, jpeg, bmp or webp.
bool is_image_input(std::string_view path);
// The first "%" starts %0Nd (N from 1 to 9) and no other "%" follows.
bool has_sequence_counter(std::string_view name);

}  // namespace cw::ffmpeg::allow::formats
