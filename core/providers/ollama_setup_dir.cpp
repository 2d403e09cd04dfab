/*
 * Creates, releases and sweeps up the folders that installations work in. PrivateDir::create makes
 * a folder under a hashed name, takes an exclusive flock on its lock file and only then writes
 * text into that file. The record it returns owns folder, lock and watcher until remove lets go of
 * them. purge_orphans reads the same marks from outside, so the order of locking and writing in
 * create and the tests in judge_lock have to change together.
 */
#include "core/providers/ollama_setup_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/checked_download.h"
#include "core/log.h"

namespace cw::providers::ollama_setup {
namespace {

using checked_download::io_message;

constexpr int kAttempts = 16;
constexpr int kRemoveAttempts = 5;
constexpr std::chrono::milliseconds kRemovePause{50};
constexpr std::chrono::seconds kOrphanAge{86'400};

// Keys for the name hash, drawn once per thread.
const std::array<unsigned char, 16>& thread_keys() {
    thread_local std::array<unsigned char, 16> keys = [] {
        std::array<unsigned char, 16> k{};
        std::size_t got = 0;
        while (got < k.size()) {
            ssize_t n = ::getrandom(k.data() + got, k.size() - got, 0);
            if (n > 0) got += static_cast<std::size_t>(n);
            else if (errno != EINTR) break;
        }
        return k;
    }();
    return keys;
}

// Lowest byte first, whatever the machine's byte order: 258 in 4 bytes becomes 02 01 00 00.
void put_le(std::string& out, unsigned __int128 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<unsigned char>(v >> (8 * i))));
}

// Keyed SipHash-1-3 of the process id, the wall-clock nanoseconds and the attempt.
std::uint64_t name_hash(std::uint32_t attempt) {
    std::string msg;
    put_le(msg, static_cast<std::uint32_t>(::getpid()), 4);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    put_le(msg, ns > 0 ? static_cast<unsigned __int128>(ns) : 0, 16);
    put_le(msg, attempt, 4);

    std::uint64_t out = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx) {
        // OpenSSL's SipHash defaults to 2 and 4 rounds and a 16-byte result, so the 1-3 variant
        // with 8 bytes needs all three parameters.
        unsigned int size = 8, c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_END};
        const auto& key = thread_keys();
        unsigned char md[8] = {};
        std::size_t len = 0;
        if (EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1 &&
            EVP_MAC_final(ctx, md, &len, sizeof md) == 1) {
            for (int i = 0; i < 8; ++i) out |= static_cast<std::uint64_t>(md[i]) << (8 * i);
        }
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (out == 0 && !ctx) {
        // Without the MAC the name still has to differ between attempts and processes.
        out = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(ns) ^ attempt;
    }
    return out;
}

// A folder that is already gone counts as removed. Links inside it are unlinked, not followed.
Result<void, IoError> remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return err(IoError::from_code(ec));
    return {};
}

int flock_retrying(int fd, int op) {
    while (true) {
        if (::flock(fd, op) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// A modification time in the future gives false, so a folder stays when the clock has been set
// back.
bool older_than_a_day(const struct stat& st) {
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    auto now = std::chrono::system_clock::now();
    return mtime < now && now - mtime > kOrphanAge;
}

void remove_orphan(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec)
        log::warn(kLogTarget, "ollama: the folder of an interrupted installation could not be deleted ({})",
                  io_message(IoError::from_code(ec)));
    else
        log::info(kLogTarget, "ollama: the folder of an interrupted installation was deleted ({})", p.string());
}

enum class Verdict { Keep, Remove, ByAge };

// What the lock file says about the folder's installation.
Verdict judge_lock(const fs::path& dir) {
    fd::Fd lock(::open((dir / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // Only a missing lock file leaves the decision to the folder's age. Other failures, such as a
    // link refused by O_NOFOLLOW, keep the folder.
    if (!lock) return errno == ENOENT ? Verdict::ByAge : Verdict::Keep;
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0) return Verdict::Keep;
    // create writes only once it holds the lock, so an empty file belongs to an installation that
    // is just starting or could not lock. Trying the lock would tell nothing about either.
    if (st.st_size == 0) return Verdict::ByAge;
    // The kernel drops a flock when its last descriptor closes, also after a crash, so getting it
    // here means the process that wrote the text no longer holds it. LOCK_NB keeps the purge from
    // waiting for a running installation.
    int e = flock_retrying(lock.get(), LOCK_EX | LOCK_NB);
    if (e == 0) return Verdict::Remove;
    return Verdict::Keep;  // held by a live installation, or unusable
}

}  // namespace

Result<PrivateDir, IoError> PrivateDir::create(const fs::path& base, std::optional<Watcher> watcher) {
    fs::path dir;
    int last = EEXIST;
    for (std::uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        fs::path candidate = base / fmt::format("{}{:016x}", kPrivatePrefix, name_hash(attempt));
        // mkdir tests and claims the name in one step and fails on an existing entry, so a folder
        // made by someone else is not taken over. Only EEXIST leads to another name; other errors
        // would meet the next name as well.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            dir = candidate;
            break;
        }
        last = errno;
        if (last != EEXIST) return err(IoError::from_errno(last));
    }
    if (dir.empty()) return err(IoError::from_errno(last));

    PrivateDir rec;
    rec.path_ = dir;  // from here on, dropping `rec` removes the folder
    // Without O_CLOEXEC a program started during the installation could inherit the descriptor,
    // share the flock and make the folder look in use after this process has ended.
    fd::Fd lock(::open((dir / "lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!lock) return err(IoError::from_errno());
    // A refused lock does not stop the installation: the file stays empty, locked() returns false
    // and a purge goes by the folder's age.
    if (int e = flock_retrying(lock.get(), LOCK_EX); e != 0) {
        log::debug(kLogTarget, "ollama: the installation's folder is not locked ({})",
                   io_message(IoError::from_errno(e)));
    } else {
        if (auto w = fd::write_all(lock.get(), "locked"); !w) return err(w.error());
        rec.lock_ = std::move(lock);
    }
    rec.watcher_ = std::move(watcher);
    return rec;
}

PrivateDir& PrivateDir::operator=(PrivateDir&& o) noexcept {
    if (this != &o) {
        // The folder owned so far is deleted before the new one is taken over. Emptying o.path_
        // then keeps the destructor of o from deleting the folder that moved here.
        remove();
        held = std::move(o.held);
        watcher_ = std::move(o.watcher_);
        path_ = std::exchange(o.path_, {});
        lock_ = std::move(o.lock_);
    }
    return *this;
}

// The descriptors are closed first, then the folder goes, and the watcher is dropped last so that
// its receiver is not told of the end while deletion is still being tried. An empty path, as in a
// moved-from record, skips the deletion. Five tries have four pauses of 50 ms between them, so the
// destructor can sleep for 200 ms.
void PrivateDir::remove() {
    held.reset();
    lock_.reset();
    if (!path_.empty()) {
        for (int attempt = 1;; ++attempt) {
            auto r = remove_tree(path_);
            if (r) break;
            if (attempt == kRemoveAttempts) {
                log::warn(kLogTarget, "ollama: the installation's folder could not be deleted ({})",
                          io_message(r.error()));
                break;
            }
            std::this_thread::sleep_for(kRemovePause);
        }
        path_.clear();
    }
    watcher_.reset();
}

bool is_private_name(std::string_view name) {
    if (name.size() != 28 || name.substr(0, kPrivatePrefix.size()) != kPrivatePrefix) return false;
    for (char c : name.substr(kPrivatePrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

void purge_orphans(const fs::path& base) {
    DIR* d = ::opendir(base.c_str());
    if (!d) return;
    // The names are collected before anything is deleted, so the directory does not change under
    // readdir.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (is_private_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);

    for (const auto& name : names) {
        fs::path dir = base / name;
        struct stat st {};
        // lstat describes a link itself and not its target, which is why the S_ISDIR test below
        // turns links away.
        if (::lstat(dir.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        Verdict v = judge_lock(dir);
        if (v == Verdict::ByAge) v = older_than_a_day(st) ? Verdict::Remove : Verdict::Keep;
        if (v == Verdict::Remove) remove_orphan(dir);
    }
}

}  // namespace cw::providers::ollama_setup
