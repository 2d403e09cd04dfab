// Opening and reading the files the program keeps at its own paths. Anything can be
// planted there: a named pipe (whose open blocks), a link to /dev/zero (endless), a
// device, a socket, a folder. Every such file is opened without blocking, only used when
// it is a regular file, and read up to a bound.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/fd.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::file_bytes {

// The bound of a read that names none: far above any file the program keeps.
inline constexpr std::size_t kDefaultMax = 64 * 1024 * 1024;

// What is not a regular file: a folder is EISDIR ("Is a directory"), anything else EINVAL
// with the text "not a regular file". More than the bound: EFBIG, "larger than {} bytes".
inline constexpr const char* kNotRegular = "not a regular file";
IoError not_regular();
IoError too_large(std::size_t max);
// Whether the error says that the path holds something other than a regular file.
bool is_not_regular(const IoError& e);

// open(2) of a path that must hold a regular file (links followed): `flags` are the
// access and creation flags (O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, ...). Never
// blocks on a named pipe or a device and opens none of them, nor a socket or a folder:
// those give not_regular() (a folder EISDIR). The descriptor is close-on-exec and blocking again.
Result<fd::Fd, IoError> open_regular(const std::filesystem::path& path, int flags, int mode = 0666);

// Whether a key or other secret may be in the bytes: every buffer left behind is wiped.
enum class Secret : bool { No, Yes };

// The rest of an open file, at most `max` bytes; more is too_large(max). Interrupted
// reads are retried.
Result<std::string, IoError> read_fd(int fd, std::size_t max, Secret secret = Secret::No);

// A whole file through open_regular and read_fd.
Result<std::string, IoError> read_whole(const std::filesystem::path& path, std::size_t max = kDefaultMax,
                                        Secret secret = Secret::No);

}  // namespace cw::file_bytes
