// The speech-model table: the five whisper.cpp models the program knows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cw::whisper::models {

// One row of the table; static data. The download address and digest are not filled in yet.
struct Model {
    std::string_view name;  // short name, "base"
    std::string_view file;  // file name in the models folder, "ggml-base.bin"
    std::uint64_t bytes;    // exact file size
};

std::span<const Model> table();

// The row whose name or file name equals the trimmed text, ASCII case ignored;
// otherwise the text exactly as given.
Result<const Model*, std::string> find(std::string_view name);

}  // namespace cw::whisper::models
