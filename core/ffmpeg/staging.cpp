/*
 * Picks temporary names beside the final path and moves finished output to its final name. A
 * single-file run goes from `part_name` to `publish`, a run with several files from `work_folder`
 * to `publish_all`, and both end in `place`. That either adds a new name or, for an agreed
 * replacement, sends the old file to the trash first. Staying in the final path's folder lets a
 * hard link normally do the publishing without copying data. The names carry the process id, so
 * runs in different processes do not compete for them.
 */
#include "core/ffmpeg/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/publish_file.h"
#include "core/utf8.h"

namespace cw::ffmpeg::run {

namespace {

constexpr std::string_view kTarget = "clipwright_core::ffmpeg::run";

// The last component when it is a plain name, else the empty text.
std::string plain_name(const fs::path& p) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return utf8::lossy(name.native());
}

struct Split {
    std::string stem;
    std::optional<std::string> extension;
};

// Splits at the last dot: "clip.tar.mp4" gives "clip.tar" and "mp4". A leading dot is part of the
// name, so ".mp4" has no extension.
Split split_name(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Works byte by byte, so a non-ASCII letter vanishes whole: "été 1" becomes "t1". A stem with
// nothing left becomes "output".
std::string cleaned(const std::string& stem) {
    std::string out;
    for (char c : stem) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (keep) out += c;
    }
    return out.empty() ? "output" : out;
}

fs::path beside(const fs::path& final_path, const std::string& name) { return final_path.parent_path() / name; }

RunError publish_error(const publish_file::Error& e) {
    switch (e.kind) {
        case publish_file::Error::Kind::Exists: return RunError::output_appeared();
        case publish_file::Error::Kind::Replaced: return RunError::output_replaced();
        case publish_file::Error::Kind::Io: break;
    }
    return RunError::io(e.io);
}

Result<void, RunError> place_new(const fs::path& source, const fs::path& destination) {
    if (auto r = publish_file::link_or_copy(source, destination); !r) return err(publish_error(r.error()));
    return {};
}

// A confirmed replacement: the file at the final name goes to the desktop trash under its
// own name (as an undo sends files there), so the user can take it back, and the new file
// then takes the free name as a new output does. Where the trash refuses it, nothing is
// replaced.
Result<void, RunError> place_replacing(const fs::path& source, const fs::path& destination) {
    // Opened before the old file is touched: a source that cannot be published must fail while the
    // destination is still in place.
    auto opened = publish_file::open(source);
    if (!opened) return err(publish_error(opened.error()));
    struct stat st;
    // lstat does not follow links, so a symbolic link at the destination is refused below like a
    // folder, and its target is left alone.
    if (::lstat(destination.c_str(), &st) != 0) {
        if (errno == ENOENT) return place_new(source, destination);  // gone since the confirmation
        return err(RunError::io(IoError::from_errno()));
    }
    if (!S_ISREG(st.st_mode)) return err(RunError::io(IoError::from_errno(EISDIR)));
    files::SystemTrash trash;
    if (auto trashed = trash.delete_entry(destination); !trashed)
        return err(RunError::io(
            fmt::format("the file to replace could not go to the trash, so nothing was replaced: {}", trashed.error())));
    log::info(kTarget, "the replaced output {} went to the trash", utf8::lossy(destination.native()));
    // The name is free now, so this takes the no-replace path; if another file has appeared there
    // meanwhile, the call fails and the old output stays in the trash.
    auto placed = place_new(source, destination);
    if (!placed)
        log::warn(kTarget, "the new output did not take the place of {}, which is in the trash",
                  utf8::lossy(destination.native()));
    return placed;
}

}  // namespace

Result<void, IoError> Staging::discard() const {
    std::error_code ec;
    // The two kinds differ when nothing is there: unlink reports a missing file as an error, while
    // remove_all counts a missing folder as success.
    if (kind == Kind::File) {
        if (::unlink(path.c_str()) != 0) return err(IoError::from_errno());
        return {};
    }
    fs::remove_all(path, ec);
    if (ec) return err(IoError::from_code(ec));
    return {};
}

// The extension stays last, as in "clip.part-4242-0.mp4", so anything that goes by it sees the
// same one as on the final name.
fs::path part_candidate(const fs::path& final_path, std::uint32_t n) {
    const auto [stem, ext] = split_name(plain_name(final_path));
    if (ext) return beside(final_path, fmt::format("{}.part-{}-{}.{}", stem, ::getpid(), n, *ext));
    return beside(final_path, fmt::format("{}.part-{}-{}", stem, ::getpid(), n));
}

Result<fs::path, RunError> part_name(const fs::path& final_path) {
    for (std::uint32_t n = 0; n < kStagingNames; ++n) {
        fs::path candidate = part_candidate(final_path, n);
        struct stat st;
        // A dangling link also counts as taken. Errors other than ENOENT end the search, since
        // another number would not help.
        if (::lstat(candidate.c_str(), &st) == 0) continue;
        if (errno == ENOENT) return candidate;
        return err(RunError::io(IoError::from_errno()));
    }
    return err(RunError::io("no free partial name beside the output"));
}

fs::path work_candidate(const fs::path& final_path, std::uint32_t n) {
    const auto split = split_name(plain_name(final_path));
    return beside(final_path, fmt::format(".{}.work-{}-{}", cleaned(split.stem), ::getpid(), n));
}

Result<fs::path, RunError> work_folder(const fs::path& final_path) {
    for (std::uint32_t n = 0; n < kStagingNames; ++n) {
        fs::path candidate = work_candidate(final_path, n);
        // mkdir tests and claims the name in one step, so two runs cannot both get the same
        // folder.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return err(RunError::io(IoError::from_errno()));
    }
    return err(RunError::io("no free work folder name beside the output"));
}

Result<void, RunError> place(const fs::path& source, const fs::path& destination, bool replace) {
    return replace ? place_replacing(source, destination) : place_new(source, destination);
}

Result<void, RunError> publish(const fs::path& partial, const fs::path& final_path, bool replace) {
    // After a hard link the data lives on under the final name, so dropping the partial name loses
    // nothing. After a failure the partial output is gone too, and the error returned is that of
    // `place`.
    auto r = place(partial, final_path, replace);
    ::unlink(partial.c_str());
    return r;
}

// Unlike `publish`, this leaves the work folder and its files for the caller to discard. An empty
// folder succeeds with nothing placed.
Result<void, RunError> publish_all(const fs::path& work, const fs::path& final_path, bool replace) {
    const fs::path folder = final_path.parent_path();
    std::vector<fs::path> files;
    {
        DIR* dir = ::opendir(work.c_str());
        if (!dir) return err(RunError::io(IoError::from_errno()));
        for (;;) {
            // readdir returns null both at the end and on failure; only a cleared errno tells them
            // apart. It is saved before closedir, which may change it.
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                const int e = errno;
                ::closedir(dir);
                if (e != 0) return err(RunError::io(IoError::from_errno(e)));
                break;
            }
            const std::string_view name = de->d_name;
            if (name == "." || name == "..") continue;
            fs::path entry = work / de->d_name;
            bool regular = de->d_type == DT_REG;
            // Some filesystems do not report entry types, so the type is looked up. Links and
            // subfolders are skipped either way.
            if (de->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::lstat(entry.c_str(), &st) != 0) {
                    const int e = errno;
                    ::closedir(dir);
                    return err(RunError::io(IoError::from_errno(e)));
                }
                regular = S_ISREG(st.st_mode);
            }
            if (regular) files.push_back(std::move(entry));
        }
    }
    // readdir gives no useful order; sorting makes the placing order, and so the first file to
    // fail, predictable.
    std::sort(files.begin(), files.end());

    std::vector<fs::path> placed;
    for (const auto& file : files) {
        const fs::path destination = folder / file.filename();
        // The user agreed to replace the final path only. Its companions, such as numbered pieces,
        // must find their names free or the whole call fails.
        const bool may_replace = replace && paths::same_components(destination, final_path);
        if (auto r = place(file, destination, may_replace); !r) {
            for (const auto& p : placed) ::unlink(p.c_str());
            return r;
        }
        placed.push_back(destination);
    }
    return {};
}

// The error code is kept, so callers that test it still see the original cause.
IoError kept_aside(const IoError& error, const fs::path& set_aside) {
    return IoError::with_text(error.code, fmt::format("{}; old output kept at {}", error.message(), set_aside.string()));
}

}  // namespace cw::ffmpeg::run
