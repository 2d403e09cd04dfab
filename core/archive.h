// Extraction of a few named members of a downloaded archive (ZIP or tar.xz) into chosen
// files, refusing anything that could write elsewhere, exhaust memory or fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cw::archive {

namespace fs = std::filesystem;

enum class Format : std::uint8_t { Zip = 0, TarXz = 1 };

struct Wanted {
    std::string entry;  // the member's path inside the archive
    fs::path dest;      // the file to create (never replaced)
};

inline constexpr std::uint64_t kDictionaryLimit = 536'870'912;  // 512 MiB

struct ArchiveError {
    enum class Kind { Io, Corrupt, Unsafe, Missing, Duplicate, TooLarge, Dictionary, Cancelled };
    Kind kind;
    std::string text;            // Io, Corrupt: the description; Unsafe, Missing, Duplicate: the name
    std::uint64_t size = 0;      // TooLarge: the cap; Dictionary: the declared size
    std::uint64_t limit = 0;     // Dictionary
    std::string message() const;

    static ArchiveError io(std::string t) { return {Kind::Io, std::move(t)}; }
    static ArchiveError corrupt(std::string t) { return {Kind::Corrupt, std::move(t)}; }
    static ArchiveError unsafe(std::string name) { return {Kind::Unsafe, std::move(name)}; }
    static ArchiveError missing(std::string name) { return {Kind::Missing, std::move(name)}; }
    static ArchiveError duplicate(std::string name) { return {Kind::Duplicate, std::move(name)}; }
    static ArchiveError too_large(std::uint64_t cap) { return {Kind::TooLarge, {}, cap}; }
    static ArchiveError dictionary(std::uint64_t declared) { return {Kind::Dictionary, {}, declared, kDictionaryLimit}; }
    static ArchiveError cancelled() { return {Kind::Cancelled, {}}; }
};

using CancelCheck = std::function<bool()>;

// Writes each wanted member to its dest (mode 0755, flushed to disk). work_folder holds
// the intermediate tar of a tar.xz. cap bounds the bytes produced.
Result<void, ArchiveError> extract(const fs::path& archive, Format format, const std::vector<Wanted>& wanted,
                                   const fs::path& work_folder, std::uint64_t cap, const CancelCheck& cancelled);

// "/"-joined parts without empty and "." parts; nothing for an empty or absolute text, a
// ".." part, or a NUL, ":" or "\".
std::optional<std::string> normalized(std::string_view path);

Result<std::vector<std::string>, ArchiveError> normalized_wanted(const std::vector<Wanted>& wanted);

// The xz container's pre-check: a single stream whose blocks declare LZMA2 dictionaries
// of at most 512 MiB. Reads only headers, footer and index.
Result<void, ArchiveError> check_xz(int fd, std::uint64_t file_size);

// A read position over bytes, for xz headers.
struct Cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    Result<std::uint8_t, ArchiveError> byte();
    Result<std::uint64_t, ArchiveError> multibyte();
};

// Checks one block header at pos, within bound.
Result<void, ArchiveError> check_block_header(int fd, std::uint64_t pos, std::uint64_t bound);

}  // namespace cw::archive
