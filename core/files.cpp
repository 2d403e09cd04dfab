#include "core/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <fmt/std.h>

namespace cw::files {

Result<std::string, IoError> path_to_c_string(const fs::path& path) {
    const std::string& s = path.native();
    if (s.find('\0') != std::string::npos)
        return err(IoError::with_text(std::make_error_code(std::errc::invalid_argument),
                                      fmt::format("{} holds a NUL byte", path.string())));
    return s;
}

namespace {

int renameat2_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

Result<void, IoError> rename_noreplace(const fs::path& from, const fs::path& to) {
    auto f = path_to_c_string(from);
    if (!f) return err(f.error());
    auto t = path_to_c_string(to);
    if (!t) return err(t.error());
    if (renameat2_noreplace(f->c_str(), t->c_str()) == 0) return {};
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return err(IoError::from_errno(e));
    struct stat st;
    if (::lstat(t->c_str(), &st) == 0)
        return err(IoError::with_text(std::make_error_code(std::errc::file_exists),
                                      fmt::format("{} already exists", to.string())));
    if (::rename(f->c_str(), t->c_str()) != 0) return err(IoError::from_errno());
    return {};
}

}  // namespace cw::files
