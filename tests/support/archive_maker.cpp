/*
 * Makes test archives in two ways: libarchive writes whole zip and tar files from a member list,
 * while the tar_ functions build raw bytes that a test can join, end with tar_end and compress
 * with write_xz. The xz functions at the end work on a finished file: one finds the dictionary
 * byte by walking the first block header, the other overwrites it and recomputes the header's
 * checksum.
 */
#include "support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace cw::test {

bool write_archive(const std::filesystem::path& path, ArchiveKind kind, const std::vector<Member>& members) {
    struct archive* a = archive_write_new();
    if (kind == ArchiveKind::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (kind == ArchiveKind::TarXz) archive_write_add_filter_xz(a);
    }
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const Member& m : members) {
        if (!ok) break;
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, m.mode);
        switch (m.type) {
            case Member::Type::File:
                archive_entry_set_filetype(e, AE_IFREG);
                // Tar stores the size in the header, ahead of the data, so it has to be known
                // before the header is written.
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
                break;
            case Member::Type::Dir: archive_entry_set_filetype(e, AE_IFDIR); break;
            case Member::Type::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.data.c_str());
                break;
            case Member::Type::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.data.c_str());
                archive_entry_set_size(e, 0);
                break;
            case Member::Type::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
        }
        // Libarchive's codes fall as they get worse, so this accepts a warning and stops at a
        // failed or fatal result.
        ok = archive_write_header(a, e) >= ARCHIVE_WARN;
        if (ok && m.type == Member::Type::File && !m.data.empty())
            ok = archive_write_data(a, m.data.data(), m.data.size()) == static_cast<la_ssize_t>(m.data.size());
        archive_entry_free(e);
    }
    // The close writes the end of the archive and can fail by itself; it stands first in the
    // condition so that it runs even after an earlier error.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Names are cut at 100 bytes, the width of the ustar name field. The type byte goes in unchecked,
// which lets a test ask for any.
std::string tar_header(const std::string& name, char type, std::size_t size) {
    std::string h(512, '\0');
    h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    h.replace(100, 7, "0000755");
    h.replace(108, 7, "0000000");
    h.replace(116, 7, "0000000");
    char field[16];
    // Eleven octal digits: a size of 1000 becomes "00000001750".
    std::snprintf(field, sizeof field, "%011zo", size);
    h.replace(124, 11, field);
    h.replace(136, 11, "00000000000");
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is summed with its own field read as eight spaces, so this comes after every
    // other field is filled in.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(field, sizeof field, "%06o", sum);
    // Six digits and a NUL cover seven of the eight bytes; the last keeps its space.
    h.replace(148, 7, std::string(field, 6) + '\0');
    return h;
}

std::string tar_member(const std::string& name, char type, const std::string& data) {
    // Fills the last 512-byte block: 1000 bytes of data get 24 of padding. The outer modulo gives
    // 0 instead of 512 when the data already fits or is empty.
    std::string padding((512 - data.size() % 512) % 512, '\0');
    return tar_header(name, type, data.size()) + data + padding;
}

std::string tar_end() { return std::string(1024, '\0'); }

bool write_xz(const std::filesystem::path& path, const std::string& bytes) {
    // Room for data that does not shrink: half as much again, plus 4096 bytes for the container,
    // which also covers empty input.
    std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
    std::size_t n = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size(), reinterpret_cast<uint8_t*>(out.data()), &n, out.size()) != LZMA_OK)
        return false;
    out.resize(n);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << out;
    return static_cast<bool>(f);
}

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes with the high bit set continue the number. On a truncated one the result lies past the
// end, so callers must check it before indexing.
std::size_t skip_varint(const std::string& s, std::size_t pos) {
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0x80)) ++pos;
    return pos + 1;
}

}  // namespace

long xz_dictionary_offset(const std::filesystem::path& xz) {
    std::string s = read_all(xz);
    if (s.size() < 24) return -1;
    std::size_t pos = 12;  // the first block header
    unsigned char flags = static_cast<unsigned char>(s[pos + 1]);
    std::size_t p = pos + 2;
    // The two flag bits announce optional compressed and uncompressed sizes, each of which pushes
    // the filter list further back.
    if (flags & 0x40) p = skip_varint(s, p);
    if (flags & 0x80) p = skip_varint(s, p);
    // Only a first filter that is LZMA2 (0x21) with one property byte is accepted.
    if (p + 2 >= s.size() || s[p] != 0x21 || s[p + 1] != 0x01) return -1;
    return static_cast<long>(p + 2);
}

bool set_xz_dictionary_byte(const std::filesystem::path& xz, unsigned char value) {
    long off = xz_dictionary_offset(xz);
    if (off < 0) return false;
    std::string s = read_all(xz);
    s[static_cast<std::size_t>(off)] = static_cast<char>(value);
    // The size byte counts four-byte units less one: 2 means a 12-byte header, whose CRC covers
    // bytes 12 to 19 of the file and sits, low byte first, at 20 to 23.
    std::size_t header = (static_cast<unsigned char>(s[12]) + 1u) * 4u;
    uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(s.data() + 12), header - 4, 0);
    for (int i = 0; i < 4; ++i) s[12 + header - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    std::ofstream(xz, std::ios::binary | std::ios::trunc) << s;
    return true;
}

}  // namespace cw::test
