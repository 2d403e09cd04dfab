/*
 * Extracts a chosen list of files from a ZIP or tar.xz archive, and fails on the first unsafe
 * name, link, duplicate or excess of size. extract() normalizes the wanted names once and picks
 * the format. A ZIP has its whole central directory checked before anything is written; a tar.xz
 * has its xz framing checked, is decoded to a temporary tar, and is then walked entry by entry.
 * Both end in write_entry, where one Allowance is shared by all members, so the cap holds for
 * their sum. Files written before a failure stay on disk for the caller to remove.
 */
#include "core/archive.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <lzma.h>

#include "core/debug_fmt.h"
#include "core/fd.h"
#include "core/utf8.h"

namespace cw::archive {

namespace {

constexpr std::size_t kReadBuffer = 8192;
// Also the step between two cancellation checks, so a cancelled extraction stops after at most
// this much more output.
constexpr std::size_t kChunk = 65536;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

ArchiveError io_error(int e) { return ArchiveError::io(errno_text(e)); }
ArchiveError io_error(const IoError& e) { return ArchiveError::io(e.message()); }

ArchiveError xz(std::string_view phrase) { return ArchiveError::corrupt(fmt::format("xz: {}", phrase)); }

using fd::Fd;

// Owns the libarchive handle and frees it on every return path. It cannot be copied, as two owners
// would free the handle twice.
struct Reader {
    struct ::archive* a = archive_read_new();
    ~Reader() {
        if (a) archive_read_free(a);
    }
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::string error() const {
        // libarchive returns null when it has recorded no message, and a std::string must not be
        // built from null.
        const char* s = archive_error_string(a);
        return s ? s : "unknown error";
    }
};

// Exact reads at an offset; a short file is "xz: truncated".
Result<std::vector<std::uint8_t>, ArchiveError> read_at(int fd, std::uint64_t offset, std::uint64_t n) {
    // The whole size is allocated before reading, so callers first bound n by the file size or by
    // a small fixed field.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < buf.size()) {
        // pread leaves the file position alone, which lets tar_type look at headers through the
        // descriptor that libarchive is reading from.
        ssize_t r = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // End of file and read errors are reported alike. The ZIP and tar callers replace this
        // text with one of their own.
        if (r <= 0) return err(xz("truncated"));
        done += static_cast<std::size_t>(r);
    }
    return buf;
}

std::string_view bytes(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Code page 437, the upper half, for ZIP names that are not UTF-8.
constexpr std::array<char16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string from_cp437(std::string_view raw) {
    std::string out;
    for (unsigned char c : raw) {
        // The lower half is ASCII and passes unchanged. Byte 0x82 takes table index 2, U+00E9, and
        // is written as two UTF-8 bytes.
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else utf8::append(out, kCp437[c - 0x80]);
    }
    return out;
}

// Gives the first equal name, so the wanted list must not name an entry twice: the second would be
// reported as missing.
std::optional<std::size_t> match(const std::vector<std::string>& norm, const std::string& name) {
    for (std::size_t i = 0; i < norm.size(); ++i)
        if (norm[i] == name) return i;
    return std::nullopt;
}

// What may still be written, and the original limit for the error message. With a cap of 100, a
// member of 70 bytes leaves 30, and a second one of 40 is refused.
struct Allowance {
    std::uint64_t left;
    std::uint64_t cap;
};

// Copies the current member of the reader into a new file at dest.
Result<void, ArchiveError> write_entry(Reader& r, const fs::path& dest, Allowance& allow, const CancelCheck& cancelled) {
    // The destination must not exist yet: O_EXCL refuses an existing file, and O_NOFOLLOW a link
    // put in its place.
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return err(io_error(errno));
    std::vector<std::uint8_t> buf(kChunk);
    for (;;) {
        if (cancelled && cancelled()) return err(ArchiveError::cancelled());
        la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
        if (n == ARCHIVE_RETRY) continue;
        // Warnings are negative too, so a warning while reading data is a failure here, although
        // one on a header is accepted by the callers.
        if (n < 0) return err(ArchiveError::corrupt(r.error()));
        if (n == 0) break;
        auto got = static_cast<std::uint64_t>(n);
        // Checked on the bytes really produced and before they are written, so the cap holds even
        // if the header gave no size or a false one.
        if (got > allow.left) return err(ArchiveError::too_large(allow.cap));
        allow.left -= got;
        if (auto w = fd::write_all(out.get(), bytes(buf.data(), static_cast<std::size_t>(n))); !w)
            return err(io_error(w.error()));
    }
    if (auto synced = fd::sync(out.get()); !synced) return err(io_error(synced.error()));
    // Gives every extracted file the same mode, whatever the archive stores and whatever the umask
    // took away at creation.
    if (::fchmod(out.get(), 0755) != 0) return err(io_error(errno));
    // A delayed write error can first show up at close, so its result is checked. release() hands
    // the descriptor over, so the destructor does not close it a second time.
    if (::close(out.release()) != 0) return err(io_error(errno));
    return {};
}

// The descriptor belongs to the caller, because libarchive goes on reading from it after this
// returns. The format must be enabled on the reader before this call.
Result<void, ArchiveError> open_reader(Reader& r, Fd& fd, const fs::path& path) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return err(io_error(errno));
    if (archive_read_open_fd(r.a, fd.get(), kReadBuffer) != ARCHIVE_OK) return err(ArchiveError::corrupt(r.error()));
    return {};
}

// One record of a ZIP central directory, as stored.
struct ZipRecord {
    // The exact stored bytes, which may not be UTF-8; the second pass of extract_zip finds the
    // entry again by them.
    std::string raw_name;
    std::uint32_t external = 0;
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened before the shift, because 0x80 or more shifted by 24 does not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

Result<std::vector<std::uint8_t>, ArchiveError> zip_read(int fd, std::uint64_t offset, std::uint64_t n) {
    auto r = read_at(fd, offset, n);
    if (!r) return err(ArchiveError::corrupt("zip: truncated central directory"));
    return r;
}

// The central directory's names and modes, in index order. The names are read here
// rather than from the ZIP reader, which turns "\" into "/" before anyone sees it.
Result<std::vector<ZipRecord>, ArchiveError> zip_central_directory(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return err(io_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 22) return err(ArchiveError::corrupt("zip: no end of central directory"));
    // The end record is 22 bytes, followed by a comment of at most 65535, so it must start within
    // this tail.
    const std::uint64_t tail = std::min<std::uint64_t>(size, 22 + 65535);
    auto t = zip_read(fd, size - tail, tail);
    if (!t) return err(t.error());
    std::optional<std::uint64_t> eocd;
    // Searches backward from the last place where a full record fits. Testing before the decrement
    // lets the loop visit index 0 without the unsigned counter wrapping: a tail of 22 bytes starts
    // at 1 and looks at 0.
    for (std::uint64_t i = tail - 22 + 1; i-- > 0;)
        if (le32(t->data() + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (!eocd) return err(ArchiveError::corrupt("zip: no end of central directory"));
    const std::uint8_t* e = t->data() + *eocd;
    std::uint64_t count = le16(e + 10), cd_size = le32(e + 12), cd_offset = le32(e + 16);
    const std::uint64_t eocd_at = size - tail + *eocd;
    // A zip64 locator, if there is one, fills the 20 bytes right before the end record. It points
    // to a larger record whose 64-bit values then replace the ones read above.
    if (eocd_at >= 20) {
        auto loc = zip_read(fd, eocd_at - 20, 20);
        if (loc && le32(loc->data()) == 0x07064b50) {
            auto z = zip_read(fd, le64(loc->data() + 8), 56);
            if (!z || le32(z->data()) != 0x06064b50) return err(ArchiveError::corrupt("zip: bad zip64 end record"));
            count = le64(z->data() + 32);
            cd_size = le64(z->data() + 40);
            cd_offset = le64(z->data() + 48);
        }
    }
    // Subtracting instead of adding keeps huge stored values from overflowing. A record takes at
    // least 46 bytes, so a directory of 460 bytes can hold at most 10; this bounds the loop below.
    if (cd_offset > size || cd_size > size - cd_offset || count > cd_size / 46)
        return err(ArchiveError::corrupt("zip: central directory out of the file"));
    std::vector<ZipRecord> out;
    std::uint64_t pos = cd_offset, end = cd_offset + cd_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (end - pos < 46) return err(ArchiveError::corrupt("zip: truncated central directory"));
        auto h = zip_read(fd, pos, 46);
        if (!h) return err(h.error());
        if (le32(h->data()) != 0x02014b50) return err(ArchiveError::corrupt("zip: bad central directory record"));
        std::uint64_t name_len = le16(h->data() + 28), extra = le16(h->data() + 30), comment = le16(h->data() + 32);
        // Compared with what is left after the fixed part, so pos cannot pass end and the
        // subtractions stay positive.
        if (end - pos - 46 < name_len + extra + comment)
            return err(ArchiveError::corrupt("zip: truncated central directory"));
        auto name = zip_read(fd, pos + 46, name_len);
        if (!name) return err(name.error());
        out.push_back({std::string(name->begin(), name->end()), le32(h->data() + 38)});
        pos += 46 + name_len + extra + comment;
    }
    return out;
}

Result<void, ArchiveError> extract_zip(const fs::path& path, const std::vector<Wanted>& wanted,
                                       const std::vector<std::string>& norm, std::uint64_t cap,
                                       const CancelCheck& cancelled) {
    // Filled by the first pass over the directory, at the same index as wanted. Nothing is written
    // until that pass has accepted every record.
    std::vector<std::optional<std::string>> found(wanted.size());  // the raw name matched
    {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return err(io_error(errno));
        auto records = zip_central_directory(fd.get());
        if (!records) return err(records.error());
        for (const ZipRecord& rec : *records) {
            const std::string& raw = rec.raw_name;
            std::string shown = utf8::lossy(raw);
            // A name that is not valid UTF-8 is read as code page 437, so it can be checked and
            // matched as text.
            std::string name = utf8::is_valid(raw) ? raw : from_cp437(raw);
            auto n = normalized(name);
            // The upper 16 bits hold the Unix mode: 0xA1FF0000 gives 0xA1FF, whose type bits
            // 0xA000 mean a symbolic link.
            const bool symlink = ((rec.external >> 16) & S_IFMT) == S_IFLNK;
            // This applies to all records and not just the wanted ones, so a single bad name
            // refuses the archive.
            if (!n || symlink) return err(ArchiveError::unsafe(shown));
            if (raw.ends_with('/') || raw.ends_with('\\')) continue;
            if (auto i = match(norm, *n)) {
                // Names are compared after normalizing, so "bin/a" and "./bin/a" count as the same
                // entry twice.
                if (found[*i]) return err(ArchiveError::duplicate(shown));
                found[*i] = raw;
            }
        }
    }
    Allowance allow{cap, cap};
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        if (!found[w]) return err(ArchiveError::missing(wanted[w].entry));
        // Each wanted file gets a new reader that starts at the front, so the order of the list
        // need not follow the order in the archive.
        Reader r;
        Fd fd;
        archive_read_support_format_zip_seekable(r.a);
        if (auto o = open_reader(r, fd, path); !o) return o;
        archive_entry* e = nullptr;
        for (;;) {
            int rc = archive_read_next_header(r.a, &e);
            if (rc == ARCHIVE_EOF) return err(ArchiveError::corrupt(fmt::format("zip: entry {} unreadable", *found[w])));
            // Codes below ARCHIVE_WARN are real failures; a header that merely gave a warning is
            // still usable.
            if (rc < ARCHIVE_WARN) return err(ArchiveError::corrupt(r.error()));
            const char* name = archive_entry_pathname(e);
            if (name && *found[w] == name) break;
        }
        // The type is asked again from the reader, since it is the reader's view of the entry that
        // gets extracted.
        if (archive_entry_filetype(e) == AE_IFLNK) return err(ArchiveError::unsafe(utf8::lossy(*found[w])));
        if (archive_entry_is_encrypted(e))
            return err(ArchiveError::corrupt(fmt::format("{} is encrypted", utf8::lossy(*found[w]))));
        // Refuses early on the declared size, before the file is created. write_entry still
        // counts, as the size may be unset or wrong.
        if (archive_entry_size_is_set(e) && static_cast<std::uint64_t>(archive_entry_size(e)) > allow.left)
            return err(ArchiveError::too_large(cap));
        if (auto ok = write_entry(r, wanted[w].dest, allow, cancelled); !ok) return ok;
    }
    return {};
}

// The tar reader treats a header of a type it does not know as a regular file (or, for
// GNU's dump folders, as a folder), so the entry's own type byte is read here: the header
// chain starting where the reader began the entry is walked past its pax and GNU long-name
// headers. Only regular, contiguous and folder entries pass.
constexpr std::size_t kTarBlock = 512;

// Reads the 12-byte size at offset 124 in either of its two encodings, and gives nothing when the
// number does not fit 64 bits.
std::optional<std::uint64_t> tar_size_field(const std::uint8_t* h) {
    const std::uint8_t* f = h + 124;
    std::uint64_t v = 0;
    if (f[0] & 0x80) {  // base-256
        // Only a first byte of exactly 0x80 is taken; other marks would mean a negative or far too
        // large number.
        if (f[0] != 0x80) return std::nullopt;
        for (int i = 1; i < 12; ++i) {
            // Tested before the shift, as the top eight bits would otherwise be lost without
            // notice.
            if (v >> 56) return std::nullopt;
            v = v << 8 | f[i];
        }
        return v;
    }
    int i = 0;
    while (i < 12 && f[i] == ' ') ++i;
    // Octal digits up to the first other character: "00000001750" gives 1000, and a blank field
    // gives 0.
    for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i) {
        if (v >> 61) return std::nullopt;
        v = v * 8 + (f[i] - '0');
    }
    return v;
}

Result<char, ArchiveError> tar_type(int fd, std::uint64_t pos) {
    // The limit stops an archive that is one long chain of extension headers.
    for (int hops = 0; hops < 64; ++hops) {
        auto h = read_at(fd, pos, kTarBlock);
        if (!h) return err(ArchiveError::corrupt("tar: truncated header"));
        const char type = static_cast<char>((*h)[156]);
        if (type != 'x' && type != 'g' && type != 'L' && type != 'K') return type;
        auto size = tar_size_field(h->data());
        // Half of the remaining range leaves room for the header and the rounding in the next sum,
        // so pos cannot wrap.
        if (!size || *size > (UINT64_MAX - pos) / 2) return err(ArchiveError::corrupt("tar: bad extension header size"));
        // Skips the header and its data, padded to whole blocks: a size of 600 moves on by 512 +
        // 1024 = 1536 bytes.
        pos += kTarBlock + (*size + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
    return err(ArchiveError::corrupt("tar: too many extension headers"));
}

// The zero byte is the old mark for a regular file.
bool plain_tar_type(char type) { return type == '0' || type == '\0' || type == '7' || type == '5'; }

Result<void, ArchiveError> extract_tar(const fs::path& path, const std::vector<Wanted>& wanted,
                                       const std::vector<std::string>& norm, std::uint64_t cap,
                                       const CancelCheck& cancelled) {
    Reader r;
    Fd fd;
    archive_read_support_format_tar(r.a);
    if (auto o = open_reader(r, fd, path); !o) return o;
    // Entries are written as they come up in a single walk, so a missing one is known only at the
    // end.
    std::vector<bool> found(wanted.size(), false);
    Allowance allow{cap, cap};
    for (;;) {
        if (cancelled && cancelled()) return err(ArchiveError::cancelled());
        archive_entry* e = nullptr;
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return err(ArchiveError::corrupt(r.error()));
        const char* raw_c = archive_entry_pathname(e);
        // libarchive gives null when it cannot express the name in the current character set. If
        // both calls do, the name becomes empty, which normalized refuses.
        if (!raw_c) raw_c = archive_entry_pathname_utf8(e);
        std::string raw = raw_c ? raw_c : "";
        // Unlike ZIP there is no fallback code page: a name that is not UTF-8 is refused.
        std::optional<std::string> n = utf8::is_valid(raw) ? normalized(raw) : std::nullopt;
        if (!n) return err(ArchiveError::unsafe(utf8::lossy(raw)));
        // The position is where the entry's first header starts, which may be an extension header,
        // so tar_type walks on from there.
        auto raw_type = tar_type(fd.get(), static_cast<std::uint64_t>(archive_read_header_position(r.a)));
        if (!raw_type) return err(raw_type.error());
        if (!plain_tar_type(*raw_type)) return err(ArchiveError::unsafe(raw));
        auto type = archive_entry_filetype(e);
        // The type byte does not tell everything: extension headers can make an entry with a
        // regular type sparse, for example.
        if (archive_entry_hardlink(e) || archive_entry_symlink(e) || archive_entry_sparse_count(e) > 0 ||
            (type != AE_IFREG && type != AE_IFDIR))
            return err(ArchiveError::unsafe(raw));
        // Folders are passed over only after the checks above. A wanted name that is a folder is
        // therefore reported as missing.
        if (type == AE_IFDIR) continue;
        auto i = match(norm, *n);
        if (!i) continue;
        if (found[*i]) return err(ArchiveError::duplicate(raw));
        found[*i] = true;
        if (archive_entry_size(e) < 0 || static_cast<std::uint64_t>(archive_entry_size(e)) > allow.left)
            return err(ArchiveError::too_large(cap));
        if (auto ok = write_entry(r, wanted[*i].dest, allow, cancelled); !ok) return ok;
    }
    // The walk goes on to the end of the archive even when everything is found, so a duplicate or
    // unsafe entry after the last wanted one still fails.
    for (std::size_t w = 0; w < wanted.size(); ++w)
        if (!found[w]) return err(ArchiveError::missing(wanted[w].entry));
    return {};
}

// A writer that refuses to pass the cap and stops when the work is no longer wanted.
struct CappedWriter {
    // Borrowed from the caller, which keeps the duty to close it.
    int fd;
    Allowance allow;
    // Held by reference, so the writer must not outlive the caller's callback.
    const CancelCheck& cancelled;

    Result<void, ArchiveError> write(const std::uint8_t* p, std::size_t n) {
        if (cancelled && cancelled()) return err(ArchiveError::cancelled());
        if (n > allow.left) return err(ArchiveError::too_large(allow.cap));
        allow.left -= n;
        if (auto w = fd::write_all(fd, bytes(p, n)); !w) return err(io_error(w.error()));
        return {};
    }
};

std::string lzma_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "cannot allocate memory";
        case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
        case LZMA_FORMAT_ERROR: return "file format not recognized";
        case LZMA_OPTIONS_ERROR: return "unsupported compression options";
        case LZMA_DATA_ERROR: return "compressed data is corrupt";
        // liblzma reports this when it can make no more progress, which here means that the file
        // was cut short.
        case LZMA_BUF_ERROR: return "unexpected end of input";
        default: return fmt::format("xz decoder error {}", static_cast<int>(rc));
    }
}

// Decodes the single xz stream of `in` into `out` through the capped writer.
Result<void, ArchiveError> decode_xz(int in, int out, std::uint64_t cap, const CancelCheck& cancelled) {
    lzma_stream s = LZMA_STREAM_INIT;
    // The pre-check bounds the dictionary; the memory limit keeps that true for every block.
    const std::uint64_t memlimit = kDictionaryLimit + (64u << 20);
    // With no flags the decoder stops at the end of the first stream instead of going on to a
    // following one, which makes the check for trailing data possible.
    if (lzma_ret rc = lzma_stream_decoder(&s, memlimit, 0); rc != LZMA_OK)
        return err(ArchiveError::corrupt(lzma_text(rc)));
    // Frees the decoder's memory on each of the returns below.
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&s};
    CappedWriter w{out, {cap, cap}, cancelled};
    std::vector<std::uint8_t> inbuf(kReadBuffer), outbuf(kChunk);
    bool eof = false;
    s.next_out = outbuf.data();
    s.avail_out = outbuf.size();
    for (;;) {
        if (s.avail_in == 0 && !eof) {
            ssize_t n = ::read(in, inbuf.data(), inbuf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(io_error(errno));
            // From here on the decoder is told to finish, so a stream cut short becomes an error
            // instead of a wait for more input.
            if (n == 0) eof = true;
            s.next_in = inbuf.data();
            s.avail_in = static_cast<std::size_t>(n);
        }
        lzma_ret rc = lzma_code(&s, eof ? LZMA_FINISH : LZMA_RUN);
        // Output is written when the buffer is full or the stream has ended, so the last, partly
        // filled buffer is not lost.
        if (s.avail_out == 0 || rc == LZMA_STREAM_END) {
            std::size_t have = outbuf.size() - s.avail_out;
            if (have > 0)
                if (auto written = w.write(outbuf.data(), have); !written) return written;
            s.next_out = outbuf.data();
            s.avail_out = outbuf.size();
        }
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK) return err(ArchiveError::corrupt(lzma_text(rc)));
    }
    // One stream only: nothing may follow it.
    if (s.avail_in > 0) return err(xz("data after the stream"));
    // The input buffer may have ended exactly with the stream, so one more byte is asked of the
    // file itself.
    std::uint8_t extra;
    for (;;) {
        ssize_t n = ::read(in, &extra, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(io_error(errno));
        if (n > 0) return err(xz("data after the stream"));
        break;
    }
    return {};
}

Result<void, ArchiveError> extract_tar_xz(const fs::path& path, const std::vector<Wanted>& wanted,
                                          const std::vector<std::string>& norm, const fs::path& work,
                                          std::uint64_t cap, const CancelCheck& cancelled) {
    // Created exclusively below, so the work folder must not hold a file of this name already.
    fs::path tar = work / "archive.tar";
    {
        Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) return err(io_error(errno));
        struct stat st;
        if (::fstat(in.get(), &st) != 0) return err(io_error(errno));
        // Runs before any decoding, so an archive that declares too large a dictionary is refused
        // before the decoder allocates it.
        if (auto c = check_xz(in.get(), static_cast<std::uint64_t>(st.st_size)); !c) return c;
        // decode_xz reads from the current position and has to see the stream from its first byte.
        if (::lseek(in.get(), 0, SEEK_SET) != 0) return err(io_error(errno));
        Fd out(::open(tar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() < 0) return err(io_error(errno));
        // The cap holds here for the whole tar, with its headers, padding and unwanted entries.
        // extract_tar then starts a new count for the wanted files.
        if (auto d = decode_xz(in.get(), out.get(), cap, cancelled); !d) return d;
        if (::close(out.release()) != 0) return err(io_error(errno));
    }
    auto result = extract_tar(tar, wanted, norm, cap, cancelled);
    std::error_code ec;
    // A failed removal is ignored, so that the outcome of the extraction is what the caller gets.
    fs::remove(tar, ec);
    return result;
}

}  // namespace

std::string ArchiveError::message() const {
    switch (kind) {
        case Kind::Io: return fmt::format("archive I/O error: {}", text);
        case Kind::Corrupt: return fmt::format("corrupt archive: {}", text);
        case Kind::Unsafe: return fmt::format("unsafe archive entry refused: {}", debug_fmt::quoted(text));
        case Kind::Missing: return fmt::format("the archive has no entry {}", debug_fmt::quoted(text));
        case Kind::Duplicate: return fmt::format("the archive has entry {} twice", debug_fmt::quoted(text));
        case Kind::TooLarge: return fmt::format("the archive extracts to more than {} bytes", size);
        case Kind::Dictionary:
            return fmt::format("the archive declares a {}-byte LZMA2 dictionary, more than {} bytes", size, limit);
        case Kind::Cancelled: return "extraction cancelled";
    }
    return {};
}

// Turns a stored name into a plain relative path, or gives nothing if it could lead elsewhere:
// "./bin//tool" becomes "bin/tool", while "/bin", "a\b" and "a/../b" are refused. A name such as
// "./" gives an empty string, which callers must expect.
std::optional<std::string> normalized(std::string_view path) {
    if (path.empty() || path[0] == '/') return std::nullopt;
    // The length 3 is given because the set contains a zero byte, which would otherwise end it
    // early.
    if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        // One past the end marks that the last part was taken, as a pos equal to the size still
        // stands for an empty part after a final slash.
        pos = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay inside the folder, so no path has to be resolved.
        if (part == "..") return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out += part;
    }
    return out;
}

// The result keeps the order and length of wanted, so an index found by match fits both lists.
Result<std::vector<std::string>, ArchiveError> normalized_wanted(const std::vector<Wanted>& wanted) {
    std::vector<std::string> out;
    for (const Wanted& w : wanted) {
        auto n = normalized(w.entry);
        // Such a name could not match any entry, so it is reported before the archive is opened.
        if (!n || n->empty()) return err(ArchiveError::missing(w.entry));
        out.push_back(std::move(*n));
    }
    return out;
}

Result<std::uint8_t, ArchiveError> Cursor::byte() {
    if (pos >= size) return err(xz("truncated header"));
    return data[pos++];
}

// Seven bits per byte, lowest first, with the high bit meaning that more follow: 0xAC 0x02 is 44 +
// (2 << 7) = 300. Nine bytes give 63 bits, so the shift stays in range.
Result<std::uint64_t, ArchiveError> Cursor::multibyte() {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        auto b = byte();
        if (!b) return err(b.error());
        value |= static_cast<std::uint64_t>(*b & 0x7f) << (7 * i);
        if (!(*b & 0x80)) return value;
    }
    return err(xz("integer too long"));
}

// Walks the filter list of one block to find its declared dictionary size. The bound is where the
// index starts, and a header may not reach into it.
Result<void, ArchiveError> check_block_header(int fd, std::uint64_t pos, std::uint64_t bound) {
    auto first = read_at(fd, pos, 1);
    if (!first) return err(first.error());
    std::uint8_t b = (*first)[0];
    if (b == 0) return err(xz("empty block header"));
    // The stored byte counts units of four, less one: 2 means 12 bytes, and the largest header is
    // 1024.
    std::uint64_t header_size = (static_cast<std::uint64_t>(b) + 1) * 4;
    if (pos > bound || header_size > bound - pos) return err(xz("block header out of the stream"));
    auto header = read_at(fd, pos, header_size);
    if (!header) return err(header.error());
    const std::vector<std::uint8_t>& h = *header;
    std::uint8_t flags = h[1];
    // Starts after the size and flag bytes and leaves out the last four, which are the checksum,
    // so that a field cannot be read from it.
    Cursor c{h.data() + 2, h.size() - 2 - 4};
    // The two optional sizes are read only to move past them; a set flag says that the field is
    // there.
    if (flags & 0x40)
        if (auto v = c.multibyte(); !v) return err(v.error());
    if (flags & 0x80)
        if (auto v = c.multibyte(); !v) return err(v.error());
    // The low two bits hold the number of filters less one, so it is 1 to 4.
    int filters = (flags & 3) + 1;
    for (int f = 0; f < filters; ++f) {
        auto id = c.multibyte();
        if (!id) return err(id.error());
        auto props = c.multibyte();
        if (!props) return err(props.error());
        // Guards both the property byte read below and the jump over the properties.
        if (*props > c.size - c.pos) return err(xz("truncated header"));
        if (*id == 0x21) {
            if (*props != 1) return err(xz("LZMA2 properties"));
            std::uint8_t p = c.data[c.pos];
            if (p > 40) return err(xz("LZMA2 dictionary size"));
            // Sizes go up in steps of 2 and 3 times a power of two: 22 gives 2 << 22, 8 MiB, and
            // 23 gives 3 << 22, 12 MiB. The value 40 stands for one byte less than 4 GiB.
            std::uint64_t dict = p == 40 ? 0xFFFFFFFFull : (2ull + (p & 1)) << (p / 2 + 11);
            if (dict > kDictionaryLimit) return err(ArchiveError::dictionary(dict));
        }
        c.pos += static_cast<std::size_t>(*props);
    }
    return {};
}

// Goes from the footer to the index and from there over every block, so all dictionary sizes are
// checked without decompressing anything.
Result<void, ArchiveError> check_xz(int fd, std::uint64_t file_size) {
    // The stream header and the footer take 12 bytes each.
    if (file_size < 24) return err(xz("too short"));
    auto footer = read_at(fd, file_size - 12, 12);
    if (!footer) return err(footer.error());
    const auto& f = *footer;
    if (f[10] != 'Y' || f[11] != 'Z') return err(xz("no stream footer"));
    std::uint64_t stored = f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<std::uint64_t>(f[7]) << 24);
    // The index size is stored like the block header size, in units of four less one: a stored 1
    // means 8 bytes.
    std::uint64_t backward = (stored + 1) * 4;
    // Tested in this order so that the second subtraction cannot wrap; the index must also leave
    // room for the stream header.
    if (file_size - 12 < backward || file_size - 12 - backward < 12) return err(xz("index out of the stream"));
    std::uint64_t index_start = file_size - 12 - backward;
    auto index = read_at(fd, index_start, backward);
    if (!index) return err(index.error());
    if ((*index)[0] != 0) return err(xz("no index indicator"));
    // Starts at 1, after the indicator byte just checked.
    Cursor c{index->data(), index->size(), 1};
    auto records = c.multibyte();
    if (!records) return err(records.error());
    // A record is two integers of at least one byte each, so a larger count cannot be true.
    if (*records > backward / 2) return err(xz("index record count"));
    // The first block follows the 12-byte stream header.
    std::uint64_t pos = 12;
    for (std::uint64_t r = 0; r < *records; ++r) {
        auto unpadded = c.multibyte();
        if (!unpadded) return err(unpadded.error());
        auto uncompressed = c.multibyte();
        if (!uncompressed) return err(uncompressed.error());
        if (auto h = check_block_header(fd, pos, index_start); !h) return h;
        if (*unpadded > UINT64_MAX - 3) return err(xz("block out of the stream"));
        // The index stores block sizes without their padding, and the next block starts at a
        // multiple of four: 101 moves on by 104.
        std::uint64_t step = (*unpadded + 3) & ~std::uint64_t{3};
        if (step > UINT64_MAX - pos || pos + step > index_start) return err(xz("block out of the stream"));
        pos += step;
    }
    return {};
}

namespace {

// The reader turns names marked as UTF-8 into the locale's character set, and fails for
// any name outside ASCII in the C locale, which the program keeps: while this lives, the
// calling thread's character set is UTF-8. Names not so marked are raw bytes either way.
struct Utf8Names {
    // Null if the system has no such locale; the thread then keeps the one it had.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    locale_t previous = utf8 ? ::uselocale(utf8) : locale_t(0);
    Utf8Names() = default;
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;
    ~Utf8Names() {
        // The earlier locale is put back before this one is freed, as a locale in use must not be
        // freed.
        if (!utf8) return;
        ::uselocale(previous);
        ::freelocale(utf8);
    }
};

}  // namespace

Result<void, ArchiveError> extract(const fs::path& archive, Format format, const std::vector<Wanted>& wanted,
                                   const fs::path& work_folder, std::uint64_t cap, const CancelCheck& cancelled) {
    auto norm = normalized_wanted(wanted);
    if (!norm) return err(norm.error());
    // Has to live until the extractor returns, because libarchive converts names while it reads
    // headers.
    Utf8Names utf8_names;
    if (format == Format::Zip) return extract_zip(archive, wanted, *norm, cap, cancelled);
    return extract_tar_xz(archive, wanted, *norm, work_folder, cap, cancelled);
}

}  // namespace cw::archive
