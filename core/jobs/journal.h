// The undo journal: every file an accepted action created, kept in one small JSON file
// ("undo.json" in the data folder) so that a later undo can send those files to the
// trash. Nothing is cached: each operation reads the file, works on its entries and
// writes the whole file again when something changed. Beside it lies the gap marker
// ("undo.json.gap"), the place of an action whose files could not be recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::jobs::journal {

namespace fs = std::filesystem;

inline constexpr const char* kFileName = "undo.json";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxEntries = 50;
// Far above any real journal (50 entries of a few paths each).
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Set-aside names tried: "{}.unusable-{}{}" with no suffix, then "-1" to "-99".
inline constexpr int kSetAsideNames = 100;

struct CreatedFile {
    fs::path path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // milliseconds since the epoch

    // The file as it is now; none when it cannot be examined or is not a regular file.
    static std::optional<CreatedFile> of(const fs::path& path);
    // Whether the file still looks as recorded (regular, same size, same time when known).
    bool unchanged() const;

    bool operator==(const CreatedFile&) const = default;
};

struct Entry {
    std::uint64_t id = 0;
    std::int64_t at = 0;  // seconds since the epoch
    fs::path video;
    std::string label;
    std::vector<fs::path> inputs;
    std::vector<CreatedFile> created;

    bool operator==(const Entry&) const = default;
};

struct JournalFile {
    std::uint32_t version = kVersion;
    std::vector<Entry> entries;  // oldest first
};

// The gap: absent, a number g (entries with an id up to g are withheld), or kUnknownGap
// (the place is not known: every entry is withheld).
using Gap = std::optional<std::uint64_t>;
inline constexpr std::uint64_t kUnknownGap = std::numeric_limits<std::uint64_t>::max();

// The journal bound to its file's path.
class Journal {
public:
    explicit Journal(fs::path path) : path_(std::move(path)) {}

    const fs::path& path() const { return path_; }
    // The gap marker: the journal's path with ".gap" appended.
    fs::path gap_path() const;

    // The entries (oldest first, at most 50); none when the file is unusable (warned).
    // A missing file is an empty journal.
    std::optional<std::vector<Entry>> read() const;
    // Writes the last 50 of the entries atomically.
    Result<void, IoError> save(const std::vector<Entry>& entries) const;
    // Appends the entry under a new id (an unusable file is set aside first).
    Result<Entry, IoError> record(Entry entry) const;
    // Adds the entry's files to the entry `id` when that is the newest and of the same
    // video, under `label`; records it as a new entry otherwise.
    Result<Entry, IoError> extend(std::uint64_t id, const Entry& entry, std::string_view label) const;
    // Keeps only the created files of entry `id` whose path is in `keep`; an entry left
    // with none is removed.
    Result<void, IoError> retain_created(std::uint64_t id, const std::vector<fs::path>& keep) const;
    // After an undo of `undone` (the copy the plan was made from): drops from the stored
    // entry the files of that copy that are not among `remaining`.
    Result<void, IoError> forget(const Entry& undone, const std::vector<fs::path>& remaining) const;
    Result<void, IoError> remove(std::uint64_t id) const;
    // The newest entry that still lists created files.
    std::optional<Entry> last() const;

    Gap gap() const;
    // Creates the gap file empty (the place is not known) and flushes it to disk.
    Result<void, IoError> open_gap() const;
    // Writes g as the gap file's whole content, atomically.
    Result<void, IoError> close_gap(std::uint64_t g) const;

    // Removes the temporaries that writers of the journal and of its gap file left when they
    // were killed mid-write (settings::remove_dead_temporaries). The number removed.
    std::size_t remove_leftovers() const;

private:
    // Moves an unusable file out of the way under its "unusable" name.
    Result<void, IoError> set_aside() const;

    fs::path path_;
};

// The file's bytes for these entries (compact JSON, fixed key order); an error when a
// path is not valid UTF-8.
Result<std::string, IoError> serialise(const JournalFile& file);
// The reader of the file's bytes: the file, or why it is not one.
Result<JournalFile, std::string> parse(std::string_view bytes);

// Equality of paths by their bytes or their components.
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace cw::jobs::journal
