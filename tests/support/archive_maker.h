// Builds archives for tests with libarchive's writer, hostile ones included.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cw::test {

struct Member {
    enum class Type { File, Dir, Symlink, Hardlink, Fifo };
    std::string name;
    std::string data;  // File: contents; Symlink/Hardlink: the target
    Type type = Type::File;
    unsigned mode = 0755;
};

enum class ArchiveKind { Zip, Tar, TarXz };

// Writes the members in order; false when libarchive refused something.
bool write_archive(const std::filesystem::path& path, ArchiveKind kind, const std::vector<Member>& members);

// The offset of the LZMA2 dictionary byte of the first block of a single-stream .xz file,
// or -1; and a rewrite of that byte with the block header's CRC32 made right again.
long xz_dictionary_offset(const std::filesystem::path& xz);
bool set_xz_dictionary_byte(const std::filesystem::path& xz, unsigned char value);

}  // namespace cw::test
