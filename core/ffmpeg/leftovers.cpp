/*
 * Keeps a file of NUL-ended paths in the data folder, so that partial outputs one run leaves
 * behind can be removed by a later one. Adding and sweeping both take the same lock, read the
 * whole record, change the list in memory and write it back, so two threads of this process cannot
 * lose each other's change. Whether a path may be deleted is judged from its own name, which
 * carries the writer's process id, and from what lstat finds there now.
 */
#include "core/ffmpeg/leftovers.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_bytes.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"

namespace cw::ffmpeg::leftovers {

namespace {

constexpr std::string_view kTarget = "clipwright_core::ffmpeg::run";

std::mutex RECORD;  // one change of the record at a time in this process

std::string shown(const fs::path& p) { return log::outside(p.native()); }

// The paths of the record, each ended by a NUL (the one byte no path holds).
std::vector<fs::path> read_record(const fs::path& record) {
    std::vector<fs::path> out;
    // The limit allows kMostNoted paths of PATH_MAX bytes with a NUL each; when no bytes come
    // back, the record counts as empty.
    auto bytes = file_bytes::read_whole(record, kMostNoted * (PATH_MAX + 1));
    if (!bytes) return out;
    std::string_view rest = *bytes;
    while (!rest.empty() && out.size() < kMostNoted) {
        const auto end = rest.find('\0');
        if (end == std::string_view::npos) break;  // a cut last entry is dropped
        // Two NULs in a row make an empty entry, which is skipped.
        if (end > 0) out.emplace_back(std::string(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }
    return out;
}

Result<void, IoError> write_record(const fs::path& record, const std::vector<fs::path>& paths) {
    if (paths.empty()) {
        // An empty list is stored as no file at all, so a record that is already absent is a
        // success.
        if (::unlink(record.c_str()) != 0 && errno != ENOENT) return err(IoError::from_errno());
        return {};
    }
    std::string bytes;
    // The NUL is added as a char; a string literal holding one would append nothing.
    for (const fs::path& p : paths) bytes += p.native() + '\0';
    return settings::write_atomic(record, bytes);
}

// The decimal number at the start of `s`, and what follows it.
std::optional<std::pair<long, std::string_view>> number(std::string_view s) {
    std::size_t digits = 0;
    long v = 0;
    while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') v = v * 10 + (s[digits++] - '0');
    // An eleventh digit makes the text no number instead of cutting it. "1234-5" gives 1234 and
    // "-5".
    if (digits == 0 || (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')) return std::nullopt;
    return std::pair{v, s.substr(digits)};
}

// The process id in a staging name: "<stem>.part-<pid>-<n>[.<ext>]", ".<stem>.work-<pid>-<n>".
std::optional<pid_t> writer_of(std::string_view name, bool& folder) {
    for (std::string_view marker : {".part-", ".work-"}) {
        // The last marker counts, because the stem may hold the same text:
        // "a.part-1.part-20-3.mp4" gives 20.
        const auto at = name.rfind(marker);
        if (at == std::string_view::npos) continue;
        auto pid = number(name.substr(at + marker.size()));
        if (!pid || pid->second.empty() || pid->second[0] != '-' || pid->first <= 0) continue;
        auto n = number(pid->second.substr(1));
        if (!n) continue;
        folder = marker == ".work-";
        // A work folder's name must end after the second number; a partial file's may go on with
        // an extension.
        if (folder ? !n->second.empty() : !(n->second.empty() || n->second[0] == '.')) continue;
        return static_cast<pid_t>(pid->first);
    }
    return std::nullopt;
}

}  // namespace

void note(const fs::path& data, const fs::path& staging) {
    std::lock_guard lk(RECORD);
    const fs::path record = data / kFileName;
    auto paths = read_record(record);
    if (paths.size() >= kMostNoted) {
        log::warn(kTarget, "ffmpeg run: {} partial outputs are noted already, {} is not", kMostNoted, shown(staging));
        return;
    }
    paths.push_back(staging);
    if (auto w = write_record(record, paths); !w)
        log::warn(kTarget, "ffmpeg run: the partial output {} could not be noted for the next start: {}",
                  shown(staging), w.error().message());
}

std::size_t sweep(const fs::path& data) {
    std::lock_guard lk(RECORD);
    const fs::path record = data / kFileName;
    const auto paths = read_record(record);
    std::vector<fs::path> kept;
    std::size_t removed = 0;
    for (const fs::path& p : paths) {
        bool folder = false;
        const auto writer = writer_of(p.filename().native(), folder);
        // Going on without adding to kept is what forgets a path.
        if (!writer || !p.is_absolute()) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            // A path that is gone needs no more care; other lstat errors say nothing about the
            // file, so it waits for a later sweep.
            if (errno != ENOENT) kept.push_back(p);
            continue;
        }
        // The writer may still be at work. An id taken over by another process only delays the
        // removal to a later sweep.
        if (process::alive(*writer)) {
            kept.push_back(p);
            continue;
        }
        if (st.st_uid != ::geteuid() || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) continue;
        std::error_code ec;
        if (folder)
            fs::remove_all(p, ec);
        else if (::unlink(p.c_str()) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (ec) {
            log::warn(kTarget, "ffmpeg run: the partial output {} of an earlier run could not be removed: {}", shown(p),
                      ec.message());
            kept.push_back(p);
            continue;
        }
        ++removed;
        log::info(kTarget, "ffmpeg run: the partial output {} of an earlier run was removed", shown(p));
    }
    // kept preserves the order of paths, so the two are equal exactly when nothing was dropped and
    // no write is needed.
    if (kept != paths)
        if (auto w = write_record(record, kept); !w)
            log::warn(kTarget, "ffmpeg run: the record of partial outputs could not be written: {}", w.error().message());
    return removed;
}

}  // namespace cw::ffmpeg::leftovers
