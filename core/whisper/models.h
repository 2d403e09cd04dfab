// The speech-model table: the five whisper.cpp models the program knows, the private
// folder they live in, and whether one is installed there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::whisper::models {

namespace fs = std::filesystem;

// One row of the table; static data.
struct Model {
    std::string_view name;    // short name, "base"
    std::string_view file;    // file name in the models folder, "ggml-base.bin"
    std::string_view url;     // download address, at a fixed revision of the repository
    std::string_view sha256;  // published digest, lower-case hex
    std::uint64_t bytes;      // exact file size

    // A 64-digit lower-case digest and a plain "ggml-*.bin" file name.
    bool is_valid() const;
};

std::span<const Model> table();

// The row whose name or file name equals the trimmed text, ASCII case ignored;
// otherwise the text exactly as given.
Result<const Model*, std::string> find(std::string_view name);

// The configured folder as given; otherwise "whisper-models" in the data folder, or none.
std::optional<fs::path> folder(const std::optional<fs::path>& configured);
std::optional<fs::path> folder(const std::optional<fs::path>& configured, const std::optional<fs::path>& data_dir);

// Creates the folder (and its parents) when missing and checks that it is a real folder,
// not a link, owned by this user and closed to others (0700; a fresh one is made so).
Result<void, IoError> ensure_private(const fs::path& folder);

struct ModelState {
    enum class Kind { Installed, Missing };
    Kind kind = Kind::Missing;
    const Model* model = nullptr;
    fs::path path;  // where the file is, or where it belongs

    bool installed() const { return kind == Kind::Installed; }
};

// Installed only when the file is a regular file of the row's size whose digest was
// checked against the row's once: the check leaves a "<file>.verified" record of digest,
// size and modification time beside it, and a file changed since no longer counts.
Result<ModelState, std::string> status(std::string_view name, const fs::path& folder);
ModelState status_of(const Model& model, const fs::path& folder);

// Writes the record for a file whose digest has just matched the row's.
Result<void, IoError> record_verified(const Model& model, const fs::path& file);

}  // namespace cw::whisper::models
