// Giving a finished staging file its final name without replacing anything there. A staging
// file lies beside its output, in a folder others can write to, so by the time it is
// published its name may hold something else: a link to another file, a pipe, a file
// swapped in. Only the regular file that was opened is ever published; nothing else
// gets the final name, and nothing a link points at is read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/fd.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::publish_file {

struct Error {
    enum class Kind { Exists, Replaced, Io };
    Kind kind = Kind::Io;
    IoError io;  // Io

    static Error exists() { return {Kind::Exists, {}}; }
    static Error replaced() { return {Kind::Replaced, {}}; }
    static Error of(IoError e) { return {Kind::Io, std::move(e)}; }
    // Exists: "the output already exists"; Replaced: "the output was replaced during the
    // run and was not published"; Io: the system's text.
    std::string message() const;
};

// The staging file, opened for reading.
struct Opened {
    fd::Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens the staging file without following a link and without waiting on a pipe; anything
// but a regular file at the name is Replaced.
Result<Opened, Error> open(const std::filesystem::path& staged);

// Whether `name` (a link not followed) is the opened file itself.
bool holds(const std::filesystem::path& name, const Opened& opened);

// Publishes the staging file under `target`, never replacing what is there (Exists): a hard
// link, else (no links across file systems, or none at all) an exclusive copy of the opened
// file, synced. The folder is synced then, so that the new name survives a power cut; when
// that fails the name is taken back (Io). A staging that is not the regular file opened,
// also one swapped while it was linked, is Replaced and leaves nothing under `target`. The
// staging name stays.
Result<void, Error> link_or_copy(const std::filesystem::path& staged, const std::filesystem::path& target);

// Only the copy of `link_or_copy`: where links are known not to serve.
Result<void, Error> copy(const std::filesystem::path& staged, const std::filesystem::path& target);

}  // namespace cw::publish_file
