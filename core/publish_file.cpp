/*
 * Publishes a staged file under its final name, by hard link where possible and by copying
 * otherwise. Both ways start with open, which pins the staging file by descriptor, device and
 * inode, so that later steps can tell it from anything else that takes its name. The link is
 * checked against that identity afterwards, while the copy reads from the descriptor and no longer
 * depends on the name. Both end in settled, which syncs the folder or removes the new name.
 */
#include "core/publish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/file_bytes.h"

namespace cw::publish_file {

namespace {

// Copies the rest of `in`, in the kernel where it can.
Result<void, IoError> copy_content(int in, int out) {
    // Null offsets make copy_file_range advance both descriptors' own positions, so the read loop
    // can take over halfway without losing or repeating bytes. One call moves at most 1 GiB; the
    // loop goes on until a call returns 0.
    bool kernel = true;
    std::vector<char> buf;
    for (;;) {
        if (kernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            // These codes mean that the kernel cannot copy between this pair of files, so reading
            // and writing may still work. Any other code ends the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
                return err(IoError::from_errno());
            kernel = false;  // go on by hand from where the kernel stopped
            buf.resize(1 << 17);
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_errno());
        }
        if (n == 0) return {};
        if (auto w = fd::write_all(out, {buf.data(), static_cast<std::size_t>(n)}); !w) return w;
    }
}

Error failure(const IoError& e) { return e.is(std::errc::file_exists) ? Error::exists() : Error::of(e); }

Result<void, Error> copy_exclusive(const Opened& from, const std::filesystem::path& target) {
    // O_EXCL turns an existing target into Exists, and the unlink further down is reached only
    // after this call has created the name.
    fd::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) return err(failure(IoError::from_errno()));
    auto copied = copy_content(from.fd.get(), out.get());
    if (copied) copied = fd::sync(out.get());
    // A delayed write error may surface only at close, so its result counts. The descriptor is
    // released first, or the Fd would close it a second time.
    if (copied && ::close(out.release()) != 0) copied = err(IoError::from_errno());
    if (!copied) {
        out.reset();
        ::unlink(target.c_str());
        return err(failure(copied.error()));
    }
    return {};
}

}  // namespace

std::string Error::message() const {
    switch (kind) {
        case Kind::Exists: return "the output already exists";
        case Kind::Replaced: return "the output was replaced during the run and was not published";
        case Kind::Io: return io.message();
    }
    return {};
}

Result<Opened, Error> open(const std::filesystem::path& staged) {
    struct stat st {};
    if (::lstat(staged.c_str(), &st) != 0) return err(Error::of(IoError::from_errno()));
    if (!S_ISREG(st.st_mode)) return err(Error::replaced());
    auto f = file_bytes::open_regular(staged, O_RDONLY | O_NOFOLLOW);
    if (!f) {
        const IoError& e = f.error();
        // A link or folder can take the name between lstat and this open; O_NOFOLLOW reports a
        // link as too many levels of links.
        if (e.is(std::errc::too_many_symbolic_link_levels) || e.is(std::errc::is_a_directory) ||
            file_bytes::is_not_regular(e))
            return err(Error::replaced());
        return err(Error::of(e));
    }
    // open_regular checked the opened file's type; its identity is what later names must hold.
    if (::fstat(f->get(), &st) != 0) return err(Error::of(IoError::from_errno()));
    return Opened{std::move(*f), st.st_dev, st.st_ino};
}

// An inode number is unique only within its device, so both are compared. While the descriptor in
// `opened` stays open, the number cannot pass to a new file.
bool holds(const std::filesystem::path& name, const Opened& opened) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == opened.device &&
           st.st_ino == opened.inode;
}

// The new name made durable with its folder; a name that cannot be is taken back, so that
// the publish is either done for good or not at all.
Result<void, Error> settled(Result<void, Error> published, const std::filesystem::path& target) {
    if (!published) return published;
    if (auto synced = fd::sync_folder(target.parent_path()); !synced) {
        ::unlink(target.c_str());
        return err(Error::of(std::move(synced).error()));
    }
    return {};
}

Result<void, Error> link_or_copy(const std::filesystem::path& staged, const std::filesystem::path& target) {
    auto opened = open(staged);
    if (!opened) return err(std::move(opened).error());
    // link works on the name, not on the descriptor, so what it linked has to be compared with the
    // opened file afterwards.
    if (::link(staged.c_str(), target.c_str()) == 0) {
        if (holds(target, *opened)) return settled({}, target);
        ::unlink(target.c_str());  // the name made a moment ago, holding what was swapped in
        return err(Error::replaced());
    }
    // errno still belongs to link here. Any failure but an existing target leads to the copy,
    // which can itself report Exists if the target has appeared meanwhile.
    if (errno == EEXIST) return err(Error::exists());
    return settled(copy_exclusive(*opened, target), target);
}

Result<void, Error> copy(const std::filesystem::path& staged, const std::filesystem::path& target) {
    auto opened = open(staged);
    if (!opened) return err(std::move(opened).error());
    return settled(copy_exclusive(*opened, target), target);
}

}  // namespace cw::publish_file
