/*
 * Names cached pictures after a hash of the media file's path, size and modification time, so a
 * changed file gets a new name and its old entries wait for prune. A new picture starts as a
 * temporary created exclusively in the open folder, and Listed holds its name and a folder
 * descriptor in a process-wide list until it is dropped, so an exiting program can unlink what is
 * left. prune walks the whole folder and consults SPARED, which the gallery workers fill, to
 * delete pictures on show last. Leftovers of ended programs are recognised by the process id in
 * their names.
 */
#include "core/media/thumbs_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/decimal.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::media::thumbs {

Spared SPARED;

namespace {

// Relaxed order is enough in next_attempt: the numbers only have to differ within this process,
// and the process id in the name tells programs apart.
std::atomic<std::uint64_t> g_attempts{0};

// Attempts at a temporary name before giving up: each name taken means another
// extraction of this key is running, or someone planted an entry there.
constexpr int kNameAttempts = 32;

// Both steps return 0 or errno. A dup2 copy does not inherit close-on-exec, so descriptor 1
// survives the exec although the temporary itself was opened with O_CLOEXEC.
int put_stdout(std::intptr_t fd) { return ::dup2(static_cast<int>(fd), 1) < 0 ? errno : 0; }
int enter_folder(std::intptr_t fd) { return ::fchdir(static_cast<int>(fd)) != 0 ? errno : 0; }

using Nanos = std::int64_t;

// Seconds and nanoseconds as one count; the sum saturates instead of overflowing.
Nanos nanos_of(const timespec& t) {
    // The division gives 9223372036; one less leaves room to add a tv_nsec of nearly a second
    // without passing LLONG_MAX.
    constexpr Nanos kMaxSecs = LLONG_MAX / 1'000'000'000 - 1;
    if (t.tv_sec > kMaxSecs) return LLONG_MAX;
    if (t.tv_sec < -kMaxSecs) return LLONG_MIN;
    return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Nanos now_nanos() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanos_of(t);
}

struct Candidate {
    Nanos time = 0;
    std::uint64_t size = 0;
    fs::path path;
    bool spared = false;
};

// A failed unlink is reported through `removed`, so that prune keeps the file's bytes in its total
// and goes on to the next candidate.
void remove_logged(const fs::path& path, bool& removed) {
    removed = ::unlink(path.c_str()) == 0;
    if (removed) return;
    IoError e = IoError::from_errno();
    log::debug(kTarget, "{} is kept: {}", log::outside(path.string()), e.message());
}

// The picture a file belongs to: its extension replaced by "png", or "png" added.
fs::path as_picture(fs::path p) { return p.replace_extension("png"); }

}  // namespace

fs::path absolute(const fs::path& path) {
    const std::string& s = path.native();
    if (!s.empty() && s.front() == '/') return path;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return path;
    return cwd / path;
}

Key Key::from_parts(std::string_view path_bytes, std::uint64_t size, unsigned __int128 time_ns) {
    // The tail always takes 24 bytes, so path and numbers cannot run into each other in the hash.
    // Shifting fixes the byte order on every host: a size of 258 becomes 02 01 and six zero bytes.
    unsigned char tail[24];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(size >> (8 * i));
    for (int i = 0; i < 16; ++i) tail[8 + i] = static_cast<unsigned char>(time_ns >> (8 * i));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, path_bytes.data(), path_bytes.size());
    EVP_DigestUpdate(ctx, tail, sizeof tail);
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);

    static constexpr char kHex[] = "0123456789abcdef";
    Key key;
    key.text.reserve(32);
    // Half of the 32 digest bytes, high four bits first: 0xa7 becomes "a7". Changing this renames
    // every entry, and existing ones would no longer be found.
    for (int i = 0; i < 16; ++i) {
        key.text.push_back(kHex[digest[i] >> 4]);
        key.text.push_back(kHex[digest[i] & 15]);
    }
    return key;
}

std::optional<Key> Key::of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    unsigned __int128 time = 0;
    // A time before 1970 stays 0 instead of wrapping to a huge unsigned value. 2 s and 5 ns give
    // 2000000005.
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000)
        time = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    return from_parts(thumbs::absolute(path).native(), static_cast<std::uint64_t>(st.st_size), time);
}

namespace {

// The temporaries being written, by their number in the list.
struct Written {
    std::mutex mu;
    // Starts at 1 because an id of 0 in Listed means not listed.
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<fd::Fd, std::string>> entries;
};
// Never destroyed: a detached worker may drop its temporary after the statics are gone.
Written& written() {
    static Written* w = new Written;
    return *w;
}

}  // namespace

Listed::Listed(int folder, std::string name) {
    // The list owns its own duplicate of the descriptor, so the unlink at exit does not depend on
    // the worker keeping the folder open.
    fd::Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) return;  // not listed: only the prune of an hour-old temporary removes it then
    Written& w = written();
    std::lock_guard lk(w.mu);
    id_ = w.next++;
    w.entries.emplace(id_, std::pair{std::move(copy), std::move(name)});
}

Listed& Listed::operator=(Listed&& o) noexcept {
    if (this != &o) {
        // Takes over the old id, and its destructor delists it at the end of this block.
        // Overwriting id_ directly would leave the old entry and its descriptor in the list.
        Listed gone(std::move(*this));
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

Listed::~Listed() {
    if (!id_) return;
    Written& w = written();
    std::lock_guard lk(w.mu);
    w.entries.erase(id_);
}

std::size_t remove_listed_temporaries() {
    Written& w = written();
    std::lock_guard lk(w.mu);
    std::size_t removed = 0;
    // Entries stay in the list, since their Listed owners erase them later. A name that is already
    // gone fails to unlink and is not counted.
    for (const auto& [id, entry] : w.entries)
        if (::unlinkat(entry.first.get(), entry.second.c_str(), 0) == 0) ++removed;
    return removed;
}

std::optional<pid_t> temporary_writer(std::string_view entry) {
    constexpr std::string_view kTail = ".png";
    const auto mark = entry.find(kPartMark);
    // For "ab.part-12-7.png" the mark is at 2, the middle becomes "12-7", and the result is 12. A
    // mark at 0 would mean an empty key and is refused.
    if (mark == 0 || mark == std::string_view::npos || !entry.ends_with(kTail)) return std::nullopt;
    std::string_view middle = entry.substr(mark + kPartMark.size());
    if (middle.size() < kTail.size()) return std::nullopt;
    middle.remove_suffix(kTail.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid_text = middle.substr(0, dash), n_text = middle.substr(dash + 1);
    if (!digits(pid_text) || !digits(n_text) || !decimal::parse<std::uint64_t>(n_text)) return std::nullopt;
    const auto pid = decimal::parse<pid_t>(pid_text);
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

std::size_t remove_dead_temporaries(const fs::path& folder) {
    const auto removed = process::remove_dead_temporaries(folder, [](std::string_view e) { return temporary_writer(e); });
    for (const auto& entry : removed)
        log::info(kTarget, "removed {}, left by a program that ended while writing it", log::outside((folder / entry).string()));
    return removed.size();
}

std::uint64_t next_attempt() { return g_attempts.fetch_add(1, std::memory_order_relaxed); }

std::string picture_name(std::string_view key) { return fmt::format("{}.png", key); }
std::string details_name(std::string_view key) { return fmt::format("{}.json", key); }
std::string temporary_name(std::string_view key, std::uint64_t n) {
    return fmt::format("{}{}{}-{}.png", key, kPartMark, ::getpid(), n);
}

Result<Temporary, IoError> create_temporary(int folder, std::string_view key) {
    // Only a taken name is worth another try, with a fresh number; any other error returns at
    // once. After 32 taken names the caller gets EEXIST.
    for (int i = 0;; ++i) {
        std::string name = temporary_name(key, next_attempt());
        int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Listed listed(folder, name);
            return Temporary{std::move(name), fd::Fd(fd), std::move(listed)};
        }
        if (errno != EEXIST || i + 1 >= kNameAttempts) return err(IoError::from_errno());
    }
}

void output_into(process::Command& cmd, int folder, const Temporary& temporary) {
    cmd.std_out(process::Stdio::Null);
    cmd.add_pre_exec({put_stdout, temporary.file.get()}).add_pre_exec({enter_folder, folder});
}

bool filled(const Temporary& temporary) {
    struct stat st{};
    // Asks through the open descriptor, which refers to the same file the child wrote to, whatever
    // has happened to the name since.
    return ::fstat(temporary.file.get(), &st) == 0 && st.st_size > 0;
}

void remove_temporary(int folder, const Temporary& temporary) { (void)::unlinkat(folder, temporary.name.c_str(), 0); }

void prune(const fs::path& folder, std::uint64_t budget, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        log::debug(kTarget, "the picture cache cannot be read: {}", ec.message());
        return;
    }
    const Nanos now = now_nanos();
    std::vector<Candidate> candidates;
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path path = folder / it->path().filename();
        struct stat st{};
        // lstat does not follow links, so a symbolic link is skipped here, as is a folder.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = it->path().filename().native();
        // Temporaries never count towards the budget. One younger than an hour may still be being
        // written and is left alone, as is one dated in the future.
        if (utf8::is_valid(name) && name.find(kPartMark) != std::string::npos) {
            Nanos modified = nanos_of(st.st_mtim);
            bool old = modified <= now && now - modified >= kTemporaryAgeSecs * 1'000'000'000LL;
            bool removed = false;
            if (old) remove_logged(path, removed);
            continue;
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        candidates.push_back({nanos_of(st.st_atim), size, std::move(path), false});
        total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
    }
    if (total <= budget) return;

    std::set<fs::path> shown;
    {
        // The set is copied so that the lock is not held during the sorting and unlinking below.
        std::lock_guard lk(SPARED.mu);
        for (const auto& [id, paths] : SPARED.by_gallery) shown.insert(paths.begin(), paths.end());
    }
    // A details file shares its picture's fate: "k.json" is looked up as "k.png".
    for (auto& c : candidates) c.spared = shown.count(as_picture(c.path)) > 0;
    // Pictures not on show come first, and within each group the one with the oldest access time.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.spared != b.spared) return !a.spared;
        return a.time < b.time;
    });

    // With a budget of 100 and sizes 60, 50 and 30 in this order, the total of 140 falls to 80
    // after the first deletion and the loop stops.
    for (const auto& c : candidates) {
        if (total <= budget) break;
        // The kept picture still counts in the total, so others have to make room for it.
        if (!keep.empty() && paths::same_components(c.path, keep)) continue;
        if (!paths::same_components(c.path.parent_path(), folder)) continue;
        bool removed = false;
        remove_logged(c.path, removed);
        if (removed) total -= std::min(total, c.size);
    }
}

Result<fd::Fd, IoError> open_folder(const fs::path& folder) { return files::open_private_folder(folder); }

}  // namespace cw::media::thumbs
