/*
 * Wraps the POSIX write, flush and close calls on descriptors; writes and flushes interrupted by a
 * signal are repeated.
 */
#include "core/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cw::fd {

void Fd::reset(int fd) {
    // Resetting to the descriptor already held must not close it, or the object would go on
    // holding a closed number.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_errno());
        }
        // Without this exit the loop would never end, since bytes does not shrink.
        if (w == 0) return err(IoError::general("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

Result<void, IoError> sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return err(IoError::from_errno());
    return {};
}

Result<void, IoError> sync_folder(const std::filesystem::path& folder, int (*sync)(int)) {
    // The parent path of a bare file name is empty, and open fails on an empty path.
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    Fd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return err(IoError::from_errno());
    while (sync(dir.get()) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL) return {};
        return err(IoError::from_errno());
    }
    return {};
}

}  // namespace cw::fd
