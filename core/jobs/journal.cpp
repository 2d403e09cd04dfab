/*
 * Keeps undo entries in one file, each change being a read, an edit in memory and a save of the
 * whole list. Read tells a missing file, which is an empty list, from an unusable one, which is no
 * list. On an unusable file the methods that shrink entries do nothing and report success, while
 * record, and extend through it, moves the file aside and starts afresh. No lock is held here
 * between read and save, so changes must come one at a time.
 */
#include "core/jobs/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::jobs::journal {
namespace {

constexpr const char* kTarget = "clipwright_core::jobs::journal";

std::string shown(const fs::path& p) { return log::outside(p.native()); }

// Milliseconds since the epoch of a status's modification time, when they fit.
std::optional<std::int64_t> millis_of(const struct timespec& t) {
    // A time before the epoch counts as unknown rather than as a negative number.
    if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t secs = t.tv_sec;
    // Checked before multiplying, because signed overflow is undefined. The fraction is cut, not
    // rounded: 5 s and 7,900,000 ns give 5007.
    if (secs > kMax / 1000) return std::nullopt;
    std::int64_t ms = secs * 1000;
    std::int64_t part = t.tv_nsec / 1'000'000;
    if (ms > kMax - part) return std::nullopt;
    return ms + part;
}

bool contains_path(const std::vector<fs::path>& list, const fs::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return same_path(q, p); });
}

// Exact to the second only, so two calls within one second give the same stamp; set_aside tells
// such names apart by a suffix.
std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
    return a.native() == b.native() || paths::same_components(a, b);
}

std::optional<CreatedFile> CreatedFile::of(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is recorded with its target's size
    // and time.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return CreatedFile{path, static_cast<std::uint64_t>(st.st_size), millis_of(st.st_mtim)};
}

bool CreatedFile::unchanged() const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) != size) return false;
    // Without a recorded time the size alone decides.
    if (!modified) return true;
    auto now = millis_of(st.st_mtim);
    // A present time that millis_of cannot express does not count as a change.
    return !now || *now == *modified;
}

fs::path Journal::gap_path() const {
    fs::path p = path_;
    // Appends to the file name itself; the / operator would add a path component instead.
    p += ".gap";
    return p;
}

std::optional<std::vector<Entry>> Journal::read() const {
    auto bytes = file_bytes::read_whole(path_, kMaxFileBytes);
    if (!bytes) {
        // Kept apart from the other failures because record would otherwise try to set aside a
        // file that does not exist.
        if (bytes.error().is(std::errc::no_such_file_or_directory)) return std::vector<Entry>{};
        log::warn(kTarget, "undo journal unreadable, ignored ({}): {}", shown(path_), bytes.error().message());
        return std::nullopt;
    }
    auto file = parse(*bytes);
    if (!file) {
        log::warn(kTarget, "undo journal corrupt, ignored ({}): {}", shown(path_), file.error());
        return std::nullopt;
    }
    // Any other version, older or newer, is treated as unusable; nothing is converted.
    if (file->version != kVersion) {
        log::warn(kTarget, "undo journal of format {} (expected {}), ignored: {}", file->version, kVersion,
                  shown(path_));
        return std::nullopt;
    }
    auto& entries = file->entries;
    // The oldest entries stand first, so the excess comes off the front: of 53 entries the first 3
    // go.
    if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
    return std::move(entries);
}

Result<void, IoError> Journal::save(const std::vector<Entry>& entries) const {
    JournalFile file;
    // The size test keeps the unsigned subtraction from wrapping on a short list. With 51 entries
    // `from` is 1 and the oldest is dropped.
    std::size_t from = entries.size() > kMaxEntries ? entries.size() - kMaxEntries : 0;
    file.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end());
    auto bytes = serialise(file);
    // Returns before anything is written, so the file on disk keeps its former entries.
    if (!bytes) return err(bytes.error());
    return settings::write_atomic(path_, *bytes);
}

std::size_t Journal::remove_leftovers() const {
    return settings::remove_dead_temporaries(path_) + settings::remove_dead_temporaries(gap_path());
}

Result<void, IoError> Journal::set_aside() const {
    if (!path_.has_filename())
        return err(IoError::with_text(std::make_error_code(std::errc::invalid_argument),
                                      fmt::format("{} names no file", shown(path_))));
    const std::string name = utf8::lossy(path_.filename().native());
    const std::string stamp = local_stamp();
    for (int i = 0; i < kSetAsideNames; ++i) {
        std::string suffix = i == 0 ? std::string() : fmt::format("-{}", i);
        fs::path candidate = path_.parent_path() / fmt::format("{}.unusable-{}{}", name, stamp, suffix);
        // Never replaces an existing file, so a journal kept aside earlier survives and the next
        // suffix is tried.
        auto moved = files::rename_noreplace(path_, candidate);
        if (moved) {
            log::warn(kTarget, "unusable undo journal kept as {}", shown(candidate));
            // The entries the gap withheld left with the file and ids start again at 1: a
            // gap number from before would withhold the new entries.
            if (gap())
                if (auto reset = close_gap(0); !reset)
                    log::warn(kTarget, "undo journal: its gap was not reset with the set-aside: {}",
                              reset.error().message());
            // Success even if the gap could not be reset, since the journal itself has already
            // moved.
            return {};
        }
        // Only a taken name is worth another try; any other error would not be cured by a new
        // suffix.
        if (moved.error().is(std::errc::file_exists)) continue;
        log::warn(kTarget, "unusable undo journal could not be kept aside ({}), left untouched",
                  moved.error().message());
        return err(std::move(moved).error());
    }
    log::warn(kTarget, "unusable undo journal could not be kept aside (no free name), left untouched");
    return err(IoError::with_text(std::make_error_code(std::errc::file_exists),
                                  fmt::format("no free name to keep {} aside", shown(path_))));
}

// The id passed in is overwritten, so callers must use the one in the returned entry.
Result<Entry, IoError> Journal::record(Entry entry) const {
    auto read_back = read();
    if (!read_back) {
        if (auto aside = set_aside(); !aside) return err(std::move(aside).error());
        read_back.emplace();
    }
    std::vector<Entry>& entries = *read_back;
    std::uint64_t largest = 0;
    for (const Entry& e : entries) largest = std::max(largest, e.id);
    // Taken from the largest stored id, not the last: ids 4, 7 and 5 give 8, and an empty journal
    // gives 1. Ids are unique among stored entries only: once 3 is removed from 1, 2, 3, the next
    // entry is 3 again.
    entry.id = largest + 1;
    entries.push_back(entry);
    if (auto saved = save(entries); !saved) return err(std::move(saved).error());
    return entry;
}

Result<Entry, IoError> Journal::extend(std::uint64_t id, const Entry& entry, std::string_view label) const {
    auto entries = read();
    // Only the newest entry can grow. In every other case the entry is recorded with its own
    // label, and `label` goes unused.
    if (!entries || entries->empty() || entries->back().id != id || !same_path(entries->back().video, entry.video))
        return record(entry);
    Entry& newest = entries->back();
    newest.at = entry.at;
    newest.label = std::string(label);
    for (const fs::path& p : entry.inputs)
        if (!contains_path(newest.inputs, p)) newest.inputs.push_back(p);
    // Older records of a path written again go first, so that each path keeps the size and time of
    // its latest file. Stored a and b with new b and c become a, new b, c.
    std::erase_if(newest.created, [&](const CreatedFile& old) {
        return std::any_of(entry.created.begin(), entry.created.end(),
                           [&](const CreatedFile& c) { return same_path(c.path, old.path); });
    });
    newest.created.insert(newest.created.end(), entry.created.begin(), entry.created.end());
    Entry copy = newest;
    if (auto saved = save(*entries); !saved) return err(std::move(saved).error());
    return copy;
}

Result<void, IoError> Journal::retain_created(std::uint64_t id, const std::vector<fs::path>& keep) const {
    auto entries = read();
    // An unusable file is left as it is and is no error: there is no entry to shorten.
    if (!entries) return {};
    auto it = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) { return e.id == id; });
    // An entry that already had no files stays; only one emptied by this call is removed.
    if (it == entries->end() || it->created.empty()) return {};
    std::size_t before = it->created.size();
    std::erase_if(it->created, [&](const CreatedFile& c) { return !contains_path(keep, c.path); });
    // Nothing was dropped, so the file is not rewritten.
    if (it->created.size() == before) return {};
    if (it->created.empty()) entries->erase(it);
    return save(*entries);
}

Result<void, IoError> Journal::forget(const Entry& undone, const std::vector<fs::path>& remaining) const {
    auto entries = read();
    if (!entries) return {};
    auto it = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) { return e.id == undone.id; });
    if (it == entries->end()) return {};
    std::vector<fs::path> keep;
    for (const CreatedFile& stored : it->created) {
        // Compares path, size and time, not the path alone. A file that extend recorded anew after
        // the copy was taken therefore counts as outside the plan and stays listed.
        bool in_plan = std::find(undone.created.begin(), undone.created.end(), stored) != undone.created.end();
        // With a and b in the plan, a, b and c stored, and b remaining, b and c are kept and only
        // a is dropped.
        if (!in_plan || contains_path(remaining, stored.path)) keep.push_back(stored.path);
    }
    // Reads the file again and matches by path; if nothing is left to keep, the entry goes too.
    return retain_created(undone.id, keep);
}

Result<void, IoError> Journal::remove(std::uint64_t id) const {
    auto entries = read();
    if (!entries) return {};
    auto it = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) { return e.id == id; });
    // An unknown id is no error and causes no write.
    if (it == entries->end()) return {};
    entries->erase(it);
    return save(*entries);
}

std::optional<Entry> Journal::last() const {
    auto entries = read();
    if (!entries) return std::nullopt;
    // Searches from the back because the newest entry stands last. The gap marker is not consulted
    // here.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (!it->created.empty()) return *it;
    return std::nullopt;
}

}  // namespace cw::jobs::journal
