// File descriptors: an owner that closes, and the write and flush loops every file
// writer needs (short writes continued, interrupted calls retried).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::fd {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, then holds `fd`.
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes every byte; a write that accepts none fails with "failed to write whole buffer".
Result<void, IoError> write_all(int fd, std::string_view bytes);

// fsync, retried while the system reports an interruption.
Result<void, IoError> sync(int fd);

// Opens `folder` (the current folder when empty) and syncs it with `sync` (fsync), so that
// the names just made or changed in it survive a power cut. A file system that cannot sync
// a folder says so with EINVAL: that counts as done.
Result<void, IoError> sync_folder(const std::filesystem::path& folder, int (*sync)(int) = ::fsync);

}  // namespace cw::fd
