// The layout of a whisper.cpp model file, walked before the library reads it. The library
// trusts the file: a size read past the end is whatever its buffer held, a count of millions
// of words or a name of negative length goes straight to an allocation, a file cut inside
// its last weights loads with the missing bytes left as they were, and a file with no
// weights at all loads as an empty model. This walk reads only the header, the vocabulary
// and the table of weights, seeking over the weights themselves, and refuses the file with
// a sentence saying what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace cw::whisper::model_file {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"

// The bytes of one row of `elements` values of the library's tensor type `type`; none for a
// type it does not know or a row it cannot store.
using RowBytes = std::function<std::optional<std::uint64_t>(std::int32_t type, std::int64_t elements)>;

// The library's tensor type of the weights of a file whose header gives `file_type` (its
// number of the kind and version of the weights); none for a kind it does not know.
using WeightsType = std::function<std::optional<std::int32_t>(std::int32_t file_type)>;

// Success when the file is laid out as a whisper.cpp model whose dimensions are those of
// one of the published Whisper models (tiny to large-v3), whose weights are those its header
// announces (layers, words, kind), ending exactly after its last weights; else the reason,
// e.g. "the file ends inside the weights of decoder.ln.bias".
Result<void, std::string> check(const fs::path& path, const RowBytes& row_bytes, const WeightsType& weights_type);

}  // namespace cw::whisper::model_file
