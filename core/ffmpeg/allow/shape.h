// The accepted forms of option values and the small terms they are built from.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cw::ffmpeg::allow::shape {

enum class Kind {
    Time,
    WholeNumber,
    Number,
    ZeroOrOne,
    Bitrate,
    FrameRate,
    Size,
    Aspect,
    Word,
    OneOf,
    Flags,
    StreamMap,
    FileIndex,
    KeyValue,
    Encoder,
    BitstreamFilters,
    Filtergraph,
    InputFile,
};

struct Shape {
    Kind kind = Kind::Word;
    std::int64_t min = 0, max = 0;          // WholeNumber
    std::span<const std::string_view> list;  // OneOf, Flags

    // The value as it is, without trimming.
    bool accepts(std::string_view value) const;
};

// 1 to 18 digits, optionally "." and 0 to 18 digits.
bool is_decimal(std::string_view s);
// A:B, each side 1 to 18 digits holding one from 1 to 9.
bool is_ratio(std::string_view s);
// 1 to 4 parts separated by ":", each 1 to 32 letters, digits or "_".
bool is_stream_specifier(std::string_view s);
// A file index: optional "-", 1 to 18 digits, optionally ":" and a stream specifier.
bool is_meta_spec(std::string_view s);
// 1 to 32 ASCII letters, digits, "_", ".", "+" or "-".
bool is_word(std::string_view s);
// Whether the text holds a control character (below U+0020, U+007F to U+009F) or an
// invisible formatting one (a bidirectional override such as U+202E, a zero-width space,
// a line or paragraph separator). Bytes that are not UTF-8 are not judged here.
bool has_control_or_format(std::string_view s);

// The 53 size names in order.
std::span<const std::string_view> size_names();

}  // namespace cw::ffmpeg::allow::shape
