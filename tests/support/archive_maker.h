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
// One raw 512-byte ustar header of any type byte, with its checksum, for the hand-made tars
// the writer cannot produce; and a whole tar member (header, data, padding).
std::string tar_header(const std::string& name, char type, std::size_t size);
std::string tar_member(const std::string& name, char type, const std::string& data);
// The two zero blocks that end a tar.
std::string tar_end();
// Compresses bytes into a single-stream .xz file (8 MiB dictionary).
bool write_xz(const std::filesystem::path& path, const std::string& bytes);

long xz_dictionary_offset(const std::filesystem::path& xz);
bool set_xz_dictionary_byte(const std::filesystem::path& xz, unsigned char value);

}  // namespace cw::test
