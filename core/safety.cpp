#include "core/safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cerrno>
#include <mutex>

#include "core/fd.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::safety {

namespace {

std::mutex granted_lock;
std::vector<fs::path> granted;  // canonical, no two with the same components

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// lstat: whether the path itself (a final link not followed) can be examined.
bool examinable(const fs::path& p) {
    if (has_nul(p)) return false;
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return fs::path(real.get());
}

bool contains(const fs::path& folder, const fs::path& path) {
    const auto f = paths::components(folder);
    const auto p = paths::components(path);
    return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

bool same_path(const fs::path& a, const fs::path& b) { return paths::same_components(a, b); }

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
        if (part.empty() || part == ".") continue;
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
    if (out.empty()) return fs::path(".");
    return fs::path(std::move(out));
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (same_path(a, b)) return true;
    const auto ca = real_path(a);
    if (!ca) return false;
    const auto cb = real_path(b);
    return cb && same_path(*ca, *cb);
}

Result<fs::path, PathError> resolve_for(const std::optional<fs::path>& video, std::string_view given,
                                        bool for_reading) {
    using K = PathError::Kind;
    if (!video) return err(PathError{K::NoVideo});
    if (utf8::trim(given).empty()) return err(PathError{K::Empty});
    // No system call can name a file with a NUL byte, and the word would be cut there on
    // its way to a child's arguments.
    if (given.find('\0') != std::string_view::npos) return err(PathError{K::OutsideFolder});
    const fs::path folder = video->parent_path();
    if (folder.empty()) return err(PathError{K::OutsideFolder});

    const fs::path candidate = normalize(!given.empty() && given[0] == '/' ? fs::path(given) : folder / fs::path(given));

    fs::path ancestor = candidate;
    while (!examinable(ancestor)) {
        fs::path parent = ancestor.parent_path();
        if (parent.empty() || parent == ancestor) return err(PathError{K::OutsideFolder});
        ancestor = std::move(parent);
    }
    const auto real = real_path(ancestor);
    if (!real) return err(PathError{K::OutsideFolder});

    bool confined = false;
    if (!for_reading) {
        for (const auto& g : granted_folders())
            if (contains(g, *real)) confined = true;
    }
    if (!confined) {
        // An output named in the folder itself has the folder as its deepest existing part.
        const auto real_folder = same_path(ancestor, folder) ? real : real_path(folder);
        if (!real_folder || !contains(*real_folder, *real)) return err(PathError{K::OutsideFolder});
    }

    if (same_path(normalize(*video), candidate)) return err(PathError{K::LoadedVideo});
    // A candidate that does not exist cannot be canonicalised, so it is not the video; one
    // that does is its own deepest existing ancestor, canonicalised above.
    if (ancestor == candidate) {
        const auto real_video = real_path(*video);
        if (real_video && same_path(*real, *real_video)) return err(PathError{K::LoadedVideo});
    }
    return candidate;
}

Result<fs::path, PathError> grant_picked(fs::path folder) {
    const auto real = real_path(folder);
    std::error_code ec;
    if (!real || !fs::is_directory(*real, ec)) return err(PathError{PathError::Kind::OutsideFolder});
    std::lock_guard lock(granted_lock);
    if (std::none_of(granted.begin(), granted.end(), [&](const fs::path& g) { return same_path(g, *real); }))
        granted.push_back(*real);
    return *real;
}

std::vector<fs::path> granted_folders() {
    std::lock_guard lock(granted_lock);
    return granted;
}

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
        if (t.size() == 6) return true;
        const char c = t[6];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
    }

    std::size_t i = 0;
    while (i < t.size() && (t[i] == '\r' || t[i] == '\n')) ++i;
    const auto line_end = [&](std::size_t from) {
        std::size_t e = from;
        while (e < t.size() && t[e] != '\n' && t[e] != '\r' && t[e] != '\0') ++e;
        return e;
    };
    const std::size_t e1 = line_end(i);
    if (e1 < t.size() && t[e1] == '\0') return false;
    const auto first = t.substr(i, e1 - i);
    if (first.empty() || first.size() > 9 || !std::all_of(first.begin(), first.end(), is_digit)) return false;
    std::size_t k = e1;
    while (k < t.size() && t[k] == '\r') ++k;
    if (k < t.size() && t[k] == '\n') ++k;
    const std::size_t e2 = line_end(k);
    if (e2 < t.size() && t[e2] == '\0') return false;
    auto second = t.substr(k, e2 - k).substr(0, 63);
    if (!second.empty() && second[0] == '-') second.remove_prefix(1);
    auto rest = srt_timestamp(second);
    if (!rest || !rest->starts_with(" --> ")) return false;
    return srt_timestamp(rest->substr(5)).has_value();
}

}  // namespace cw::safety
