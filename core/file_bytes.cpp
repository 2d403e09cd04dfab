#include "core/file_bytes.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace cw::file_bytes {
namespace {

constexpr std::size_t kStep = 65536;

// Moves the bytes into a bigger buffer, wiping the old one when it may hold a secret.
void grow(std::string& out, std::size_t capacity, Secret secret) {
    if (secret == Secret::No) {
        out.reserve(capacity);
        return;
    }
    std::string bigger;
    bigger.reserve(capacity);
    bigger.assign(out);
    explicit_bzero(out.data(), out.capacity());
    out.swap(bigger);
}

}  // namespace

IoError not_regular() { return IoError::with_text(std::make_error_code(std::errc::invalid_argument), kNotRegular); }

IoError too_large(std::size_t max) {
    return IoError::with_text(std::make_error_code(std::errc::file_too_large), fmt::format("larger than {} bytes", max));
}

bool is_not_regular(const IoError& e) {
    return e.is(std::errc::is_a_directory) || (e.is(std::errc::invalid_argument) && e.text == kNotRegular);
}

Result<fd::Fd, IoError> open_regular(const std::filesystem::path& path, int flags, int mode) {
    // Look first, so that no device is opened at all (opening one can have effects);
    // then check what was opened, in case the path changed in between.
    struct stat st {};
    auto refuse = [](const struct stat& s) { return err(S_ISDIR(s.st_mode) ? IoError::from_errno(EISDIR) : not_regular()); };
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return refuse(st);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return err(IoError::from_errno());
    }
    int raw;
    do {
        raw = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return err(errno == ENXIO ? not_regular() : IoError::from_errno());  // ENXIO: a socket
    fd::Fd f(raw);
    if (::fstat(f.get(), &st) != 0) return err(IoError::from_errno());
    if (!S_ISREG(st.st_mode)) return refuse(st);
    int fl = ::fcntl(f.get(), F_GETFL);
    if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return err(IoError::from_errno());
    return f;
}

Result<std::string, IoError> read_fd(int fd, std::size_t max, Secret secret) {
    // The size the file claims only sizes the first buffer; the bound is on what is read.
    struct stat st {};
    std::size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::string out;
    out.reserve(std::min(hint, max) + 1);
    auto fail = [&](IoError e) -> Result<std::string, IoError> {
        if (secret == Secret::Yes) explicit_bzero(out.data(), out.capacity());
        return err(std::move(e));
    };
    for (;;) {
        if (out.size() == out.capacity()) grow(out, std::min(out.capacity() * 2, max + 1) + kStep, secret);
        std::size_t before = out.size();
        // Reading into the string itself leaves no copy in a buffer of ours.
        out.resize(out.capacity());
        ssize_t n = ::read(fd, out.data() + before, out.size() - before);
        out.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::from_errno());
        }
        if (n == 0) return out;
        if (out.size() > max) return fail(too_large(max));
    }
}

Result<std::string, IoError> read_whole(const std::filesystem::path& path, std::size_t max, Secret secret) {
    auto f = open_regular(path, O_RDONLY);
    if (!f) return err(std::move(f).error());
    return read_fd(f->get(), max, secret);
}

}  // namespace cw::file_bytes
