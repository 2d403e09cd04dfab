/*
 * Resolves path text against the video's folder and judges where it leads, mixing lexical work
 * with lstat, stat and realpath. Folder::resolve builds a normalised candidate, finds the deepest
 * part of it that exists, tests the canonical form of that part against the granted folders and
 * the video's folder, and then compares the candidate with the video itself. Folder keeps its
 * lookups in mutable members without a lock, while the process-wide list of granted folders has
 * its own mutex. The subtitle check at the end stands apart and judges a file by its first 4096
 * bytes.
 */
#include "core/safety.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cerrno>
#include <mutex>

#include "core/fd.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::safety {

namespace {

// Held both while a folder is added and while the list is copied out, so readers iterate over
// their own copy.
std::mutex granted_lock;
std::vector<fs::path> granted;  // canonical, no two with the same components

// A system call given c_str() stops at the first NUL, so without this test "a\0b" would be
// examined as "a".
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// lstat: whether the path itself (a final link not followed) can be examined.
bool examinable(const fs::path& p) {
    if (has_nul(p)) return false;
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// A plain range test also holds for negative char values, which std::isdigit does not accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-digit from i on, or s.size(). A result equal to i means there
// was no digit, which srt_timestamp treats as a failure.
std::size_t skip_digits(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

}  // namespace

std::string PathError::message() const {
    switch (kind) {
        case Kind::NoVideo: return "no video is loaded, so nothing may be written";
        case Kind::OutsideFolder: return "the output path escapes the video's folder";
        case Kind::LoadedVideo: return "the output path is the loaded video's own file";
        case Kind::Empty: return "the output path is empty";
    }
    return {};
}

std::optional<fs::path> real_path(const fs::path& path) {
    if (has_nul(path) || path.empty()) return std::nullopt;
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    // A missing path or a dangling link gives null here.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return fs::path(real.get());
}

bool contains(const fs::path& folder, const fs::path& path) {
    const auto f = paths::components(folder);
    const auto p = paths::components(path);
    // The size test must come first: std::equal reads f.size() elements from p and would run past
    // a shorter one.
    return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

bool same_path(const fs::path& a, const fs::path& b) { return paths::same_components(a, b); }

// Works on the text alone: "/a/./b/../c" becomes "/a/c" even if b is a link, and "a/../../b"
// becomes "../b".
fs::path normalize(const fs::path& path) {
    const std::string& s = path.native();
    const bool rooted = !s.empty() && s[0] == '/';
    std::vector<std::string> kept;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '/') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != '/') ++j;
        std::string part = s.substr(i, j - i);
        i = j;
        // A trailing slash leaves an empty last part, so "/a/" and "/a" come out the same.
        if (part.empty() || part == ".") continue;
        // A kept ".." is not removed by the next one, so "../../x" keeps both.
        if (part == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += '/';
        out += kept[k];
    }
    // A relative path that cancels out, such as "a/..", becomes "." and not an empty path.
    if (out.empty()) return fs::path(".");
    return fs::path(std::move(out));
}

namespace {

// Whole components are compared, so "/proc" and "/proc/self" match but "/process" does not.
bool under_proc(const fs::path& p) {
    const auto c = paths::components(p);
    return c.size() >= 2 && c[0] == "/" && c[1] == "proc";
}

// Whether the path is a link, or a chain of them, that leads into /proc: resolved here it
// names this process's files, opened by ffmpeg it names ffmpeg's.
bool links_into_proc(fs::path p) {
    // The bound ends the walk on links that point at each other.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::string target(PATH_MAX, '\0');
        const auto n = ::readlink(p.c_str(), target.data(), target.size());
        if (n <= 0) return false;
        // readlink writes no terminator and returns the length, so the buffer is cut to it.
        target.resize(static_cast<std::size_t>(n));
        // A relative target starts from the link's own folder: "/v/a" pointing to "../proc/self"
        // gives "/proc/self".
        p = normalize(target.starts_with('/') ? fs::path(target) : p.parent_path() / target);
        if (under_proc(p)) return true;
    }
    return false;
}

bool is_ascii(std::string_view s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether two names are one name to a volume that folds case.
bool fold_equal(const std::string& a, const std::string& b) {
    if (is_ascii(a) && is_ascii(b)) return a.size() == b.size() && utf8::iequals_ascii(a, b);
    return files::unicode_lower(a) == files::unicode_lower(b);
}

// Whether the folder's listing holds both names exactly.
bool lists_both(const fs::path& folder, const std::string& a, const std::string& b) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;  // unknown: take them for two entries
    bool seen_a = false, seen_b = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        seen_a = seen_a || name == a;
        seen_b = seen_b || name == b;
        if (seen_a && seen_b) break;
    }
    ::closedir(dir);
    return seen_a && seen_b;
}

}  // namespace

// Walks both paths from the root, with folder holding the part already matched. For "/m/Clip.mkv"
// and "/m/clip.mkv" the first two components are equal, the third differs only in case, and the
// listing of "/m" decides.
bool same_entries(const fs::path& real_a, const fs::path& real_b) {
    const auto ca = paths::components(real_a);
    const auto cb = paths::components(real_b);
    if (ca.size() != cb.size()) return false;
    fs::path folder;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (ca[i] != cb[i]) {
            if (!fold_equal(ca[i], cb[i])) return false;
            // Both spellings open a file, yet a folder that keeps names as written lists
            // each of two entries; one that folds case lists only the one it stored.
            if (lists_both(folder, ca[i], cb[i])) return false;
        }
        folder /= ca[i];
    }
    return true;
}

// Goes from cheap to costly: components, then device and inode, then attributes, and directory
// listings only when all the attributes agree.
bool same_file(const fs::path& a, const fs::path& b) {
    if (same_path(a, b)) return true;
    if (has_nul(a) || has_nul(b)) return false;
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    // A FUSE volume numbers each spelling of a name on its own; such spellings share every
    // attribute, while two files rarely share their size and modification time.
    if (sa.st_dev != sb.st_dev || sa.st_size != sb.st_size || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec ||
        sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
        return false;
    // same_entries compares position by position, so links have to be resolved first; otherwise
    // two routes to one file could differ in their number of components.
    const auto ra = real_path(a);
    if (!ra) return false;
    const auto rb = real_path(b);
    return rb && same_entries(*ra, *rb);
}

// Touches no disk. Without a video the other members keep their defaults, and resolve returns
// NoVideo before it uses them.
Folder::Folder(std::optional<fs::path> video) : video_(std::move(video)) {
    if (!video_) return;
    folder_ = video_->parent_path();
    normal_folder_ = normalize(folder_);
    const auto parts = paths::components(folder_);
    // Comparing with the normalised form finds a "." or ".." that normalize removed. The component
    // check is still needed for those it keeps, such as "../v" or a lone ".".
    plain_folder_ = !folder_.empty() && same_path(normal_folder_, folder_) &&
                    std::none_of(parts.begin(), parts.end(), [](const std::string& c) { return c == ".." || c == "."; });
}

// The outer optional records that the lookup was made, the inner one whether it succeeded, so a
// failure is remembered too. video_id_ and real_video_ work the same way.
const std::optional<fs::path>& Folder::real_folder() const {
    if (!real_folder_) real_folder_ = real_path(folder_);
    return *real_folder_;
}

// For a plain name in a plain folder one lstat and the cached folder path replace a full realpath.
// A link, a failed lstat or a path elsewhere falls through to real_path.
std::optional<fs::path> Folder::canonical(const fs::path& normalised) const {
    if (plain_folder_ && same_path(normalised.parent_path(), normal_folder_)) {
        struct stat st;
        if (::lstat(normalised.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            const auto& rf = real_folder();
            if (!rf) return std::nullopt;
            return *rf / normalised.filename();
        }
    }
    return real_path(normalised);
}

// Needs a loaded video, and real must be the canonical path of candidate. stat follows links, so a
// link to the video matches by device and inode.
bool Folder::is_the_video(const fs::path& candidate, const fs::path& real) const {
    if (!video_id_) {
        struct stat st;
        if (!has_nul(*video_) && ::stat(video_->c_str(), &st) == 0)
            video_id_ = std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
        else
            video_id_ = std::optional<std::pair<std::uint64_t, std::uint64_t>>();
    }
    if (!*video_id_) return false;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0) return false;
    if (st.st_dev == (*video_id_)->first && st.st_ino == (*video_id_)->second) return true;
    // Spellings of one entry share a device, so the costlier comparison is made only when the
    // device is equal and the inode differs.
    if (st.st_dev != (*video_id_)->first) return false;
    if (!real_video_) real_video_ = canonical(normalize(*video_));
    return *real_video_ && same_entries(real, **real_video_);
}

Result<fs::path, PathError> Folder::resolve(std::string_view given, bool for_reading) const {
    using K = PathError::Kind;
    if (!video_) return err(PathError{K::NoVideo});
    // Trimming serves this test only; the text is used below with its spaces, since they can be
    // part of a file name.
    if (utf8::trim(given).empty()) return err(PathError{K::Empty});
    // No system call can name a file with a NUL byte, and the word would be cut there on
    // its way to a child's arguments.
    if (given.find('\0') != std::string_view::npos) return err(PathError{K::OutsideFolder});
    // A video given as a bare file name has no parent path, so there is no folder to confine to.
    if (folder_.empty()) return err(PathError{K::OutsideFolder});

    // With the folder "/v", "sub/../a.mp4" becomes "/v/a.mp4" and "../x" becomes "/x", which the
    // confinement test below then judges. An absolute path ignores the folder.
    const fs::path candidate =
        normalize(!given.empty() && given[0] == '/' ? fs::path(given) : folder_ / fs::path(given));
    // /proc/self is whichever process reads the path: here, not ffmpeg.
    if (under_proc(candidate)) return err(PathError{K::OutsideFolder});

    fs::path ancestor;
    std::optional<fs::path> real;
    // maybe_link starts set, so the general walk below always has its ancestor checked for links
    // into /proc. The shortcut clears it once lstat rules a link out.
    bool found = false, maybe_link = true;
    if (plain_folder_ && same_path(candidate.parent_path(), normal_folder_)) {
        // A name of the folder itself: its deepest existing part is the name or the folder.
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) {
            ancestor = candidate;
            maybe_link = S_ISLNK(st.st_mode);
            // A dangling link leaves real empty and is refused below; a write through it would
            // create its target, wherever that is.
            if (maybe_link) real = real_path(candidate);
            else if (const auto& rf = real_folder()) real = *rf / candidate.filename();
            found = true;
        } else if (errno == ENOENT) {
            ancestor = folder_;
            real = real_folder();
            found = true;
            maybe_link = false;
        }
    }
    // Also reached when lstat failed for a reason other than a missing name.
    if (!found) {
        ancestor = candidate;
        // Climbs until a part can be examined: for "/v/new/a.mp4" without "new" it stops at "/v".
        // A dangling link counts as existing here, so it is not skipped in favour of its parent.
        while (!examinable(ancestor)) {
            fs::path parent = ancestor.parent_path();
            if (parent.empty() || parent == ancestor) return err(PathError{K::OutsideFolder});
            ancestor = std::move(parent);
        }
        real = same_path(ancestor, folder_) ? real_folder() : real_path(ancestor);
    }
    if (!real || under_proc(*real) || (maybe_link && links_into_proc(ancestor)))
        return err(PathError{K::OutsideFolder});

    bool confined = false;
    if (!for_reading) {
        // The list is copied at the first write check; a folder granted later is not seen by this
        // object.
        if (!granted_) granted_ = granted_folders();
        for (const auto& g : *granted_)
            if (contains(g, *real)) confined = true;
    }
    if (!confined) {
        const auto& real_folder_path = real_folder();
        // Both sides are canonical, so a link inside the folder that points out of it fails here.
        if (!real_folder_path || !contains(*real_folder_path, *real)) return err(PathError{K::OutsideFolder});
    }

    // Compares text only, so it still refuses the video's path when the video is no longer on
    // disk.
    if (same_path(normalize(*video_), candidate)) return err(PathError{K::LoadedVideo});
    // A candidate that does not exist is not the video; one that does is its own deepest
    // existing ancestor. A hard link, or another spelling on a volume that folds case, is
    // the video as well: writing there would write over it.
    if (same_path(ancestor, candidate) && is_the_video(candidate, *real)) return err(PathError{K::LoadedVideo});
    return candidate;
}

Result<fs::path, PathError> resolve_for(const std::optional<fs::path>& video, std::string_view given,
                                        bool for_reading) {
    return Folder(video).resolve(given, for_reading);
}

Result<fs::path, PathError> grant_picked(fs::path folder) {
    const auto real = real_path(folder);
    std::error_code ec;
    if (!real || !fs::is_directory(*real, ec)) return err(PathError{PathError::Kind::OutsideFolder});
    // Taken after the disk lookups, so a slow volume does not hold up other users of the list.
    std::lock_guard lock(granted_lock);
    if (std::none_of(granted.begin(), granted.end(), [&](const fs::path& g) { return same_path(g, *real); }))
        granted.push_back(*real);
    return *real;
}

std::vector<fs::path> granted_folders() {
    std::lock_guard lock(granted_lock);
    return granted;
}

// Expects digits, ':', digits, ':', digits, '.' or ',', digits. For "00:00:01,000 --> x" it stops
// at index 12 and returns " --> x", a view into the caller's text. The number of digits is not
// checked, and an empty view is a success, unlike none.
std::optional<std::string_view> srt_timestamp(std::string_view s) {
    std::size_t i = 0;
    for (char sep : {':', ':'}) {
        const auto j = skip_digits(s, i);
        if (j == i || j >= s.size() || s[j] != sep) return std::nullopt;
        i = j + 1;
    }
    auto j = skip_digits(s, i);
    if (j == i || j >= s.size() || (s[j] != '.' && s[j] != ',')) return std::nullopt;
    i = j + 1;
    j = skip_digits(s, i);
    if (j == i) return std::nullopt;
    return s.substr(j);
}

bool is_plain_text_subtitle(const fs::path& path) {
    if (has_nul(path)) return false;
    // Non-blocking, and only a regular file is read: a FIFO or a device named like a
    // subtitle file must not hang the check.
    fd::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f) return false;
    struct stat st;
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string buf(4096, '\0');
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until the buffer is full or the file ends.
    while (got < buf.size()) {
        const auto n = ::read(f.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view t(buf.data(), got);
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);

    if (t.starts_with("WEBVTT")) {
        // The signature must be the whole text or be followed by a blank or a line break;
        // "WEBVTTX" goes on to the SubRip test and fails there.
        if (t.size() == 6) return true;
        const char c = t[6];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
    }

    std::size_t i = 0;
    while (i < t.size() && (t[i] == '\r' || t[i] == '\n')) ++i;
    // A NUL ends a line as well, which lets the checks after each call reject binary data.
    const auto line_end = [&](std::size_t from) {
        std::size_t e = from;
        while (e < t.size() && t[e] != '\n' && t[e] != '\r' && t[e] != '\0') ++e;
        return e;
    };
    const std::size_t e1 = line_end(i);
    if (e1 < t.size() && t[e1] == '\0') return false;
    const auto first = t.substr(i, e1 - i);
    // The first line must be a cue number of one to nine digits.
    if (first.empty() || first.size() > 9 || !std::all_of(first.begin(), first.end(), is_digit)) return false;
    // Skips one line ending, even "\r\r\n". A blank line after the number is not skipped and fails
    // the timestamp test.
    std::size_t k = e1;
    while (k < t.size() && t[k] == '\r') ++k;
    if (k < t.size() && t[k] == '\n') ++k;
    const std::size_t e2 = line_end(k);
    if (e2 < t.size() && t[e2] == '\0') return false;
    // A usual timing line, "00:00:01,000 --> 00:00:02,000", takes 29 of these 63 bytes.
    auto second = t.substr(k, e2 - k).substr(0, 63);
    if (!second.empty() && second[0] == '-') second.remove_prefix(1);
    auto rest = srt_timestamp(second);
    if (!rest || !rest->starts_with(" --> ")) return false;
    // The arrow with its spaces is five characters. Whatever follows the second time is ignored.
    return srt_timestamp(rest->substr(5)).has_value();
}

}  // namespace cw::safety
