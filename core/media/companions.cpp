/*
 * Lists the media files of a folder and sorts the names beside a video into its companions and the
 * rest. list_media_files reads the disk, while find_companions works on names alone; both use the
 * extension table to tell what a name stands for. Names are matched by their lower-cased stems.
 */
#include "core/media/companions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/files.h"
#include "core/media/extensions.h"
#include "core/utf8.h"

namespace cw::media::companions {

namespace {

std::string stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace

Result<std::vector<std::string>, IoError> list_media_files(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return err(IoError::from_errno());
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) return err(IoError::from_errno());
            break;
        }
        std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        unsigned char type = e->d_type;
        // Some file systems do not report the type, so the entry is examined itself; a link stays
        // a link here and is dropped below.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return err(IoError::from_errno());
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_REG) continue;
        if (!extensions::kind_of(std::filesystem::path(std::string(raw)))) continue;
        names.push_back(utf8::lossy(raw));
    }
    std::stable_sort(names.begin(), names.end());
    return names;
}

CompanionFiles find_companions(std::string_view video_name, const std::vector<std::string>& names) {
    const std::string stem = files::unicode_lower(stem_of(video_name));
    std::vector<std::string> longer;
    for (const auto& n : names) {
        if (n == video_name || extensions::kind_of(std::filesystem::path(n)) != MediaKind::Video) continue;
        std::string s = files::unicode_lower(stem_of(n));
        // Strictly longer: a video with the same stem, such as "Trip.mkv" beside "Trip.mp4", would
        // otherwise claim every companion.
        if (s.size() > stem.size() && s.starts_with(stem)) longer.push_back(std::move(s));
    }
    CompanionFiles out;
    for (const auto& n : names) {
        if (n == video_name) continue;
        const auto* row = extensions::lookup(n);
        if (!row || !row->companion) continue;
        const std::string s = files::unicode_lower(stem_of(n));
        // For "Trip.mp4" beside "Trip 2.mp4", "Trip.en.srt" is a companion, but "Trip 2.srt" is
        // claimed by the stem "trip 2" and goes to the others.
        const bool claimed = std::any_of(longer.begin(), longer.end(), [&](const auto& l) { return s.starts_with(l); });
        (s.starts_with(stem) && !claimed ? out.companions : out.others).push_back(n);
    }
    return out;
}

}  // namespace cw::media::companions
