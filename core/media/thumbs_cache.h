// The thumbnail cache folder: the key of a media file, the names of its files, the
// counter of temporary names, the pictures live galleries show, and pruning to a budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "core/fd.h"
#include "core/io_error.h"
#include "core/process.h"
#include "core/result.h"

namespace cw::media::thumbs {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "clipwright_core::media::thumbs";
inline constexpr std::uint64_t kBudget = 209'715'200;
inline constexpr std::string_view kPartMark = ".part-";
inline constexpr std::int64_t kTemporaryAgeSecs = 3'600;

// A path that begins with "/" as it is; any other joined to the current folder (nothing
// normalised, no link followed), or as given when the current folder cannot be read.
fs::path absolute(const fs::path& path);

// 32 lower-case hexadecimal digits: the first half of the SHA-256 of the file's absolute
// path, its size (8 bytes) and its modification time in nanoseconds (16 bytes), little-endian.
struct Key {
    std::string text;

    // Metadata read with links followed; nothing when it cannot be read.
    static std::optional<Key> of(const fs::path& path);
    // The key of those three values (`time_ns` 0 before 1970).
    static Key from_parts(std::string_view path_bytes, std::uint64_t size, unsigned __int128 time_ns);

    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
};

// The process-wide counter of temporary names: the current value, then one more.
std::uint64_t next_attempt();

// "{key}.png", "{key}.json" and "{key}.part-{pid}-{n}.png".
std::string picture_name(std::string_view key);
std::string details_name(std::string_view key);
std::string temporary_name(std::string_view key, std::uint64_t n);

// A temporary's place in the process-wide list of those being written (a copy of its folder's
// descriptor and its name), for as long as it lives: the program's exit removes what a worker
// still holds (`remove_listed_temporaries`).
class Listed {
public:
    Listed() = default;
    Listed(int folder, std::string name);
    Listed(Listed&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    Listed& operator=(Listed&& o) noexcept;
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
    ~Listed();

private:
    std::uint64_t id_ = 0;  // 0: not listed
};

// A new temporary "{key}.part-{pid}-{n}.png" of the open cache folder: made 0600, never over
// an existing entry and never through a link (a taken name moves on to the next number).
struct Temporary {
    std::string name;
    fd::Fd file;
    Listed listed;
};
Result<Temporary, IoError> create_temporary(int folder, std::string_view key);

// Has the child write into the temporary through its standard output (ffmpeg's "pipe:1")
// and run inside the folder: it opens nothing there by name. Both descriptors stay open
// until the child has started.
void output_into(process::Command& cmd, int folder, const Temporary& temporary);

// Whether the child wrote anything into it.
bool filled(const Temporary& temporary);

// Removes the temporary's name from the folder; a failure is ignored.
void remove_temporary(int folder, const Temporary& temporary);

// At the program's exit: removes the name of every temporary still listed (a worker that
// will not finish holds it). The number removed.
std::size_t remove_listed_temporaries();

// The writer's process id when `entry` is a temporary's name, "{key}.part-{pid}-{n}.png".
std::optional<pid_t> temporary_writer(std::string_view entry);
// At start: removes the temporaries in `folder` of processes that have ended (our own regular
// files only), as the undo journal's are. The number removed.
std::size_t remove_dead_temporaries(const fs::path& folder);

// The pictures each live gallery has answered since it started or was last cancelled.
struct Spared {
    std::mutex mu;
    std::map<std::uint64_t, std::set<fs::path>> by_gallery;
};
extern Spared SPARED;

// Deletes temporaries an hour old, then, while the other regular files add up to more than
// `budget` bytes, the least recently used of them, pictures on show last; `keep` (empty:
// nothing) and anything but regular files directly in `folder` survive. Never fails.
void prune(const fs::path& folder, std::uint64_t budget, const fs::path& keep);

// Opens the cache folder, first creating it and its missing parents with mode 0700. The
// folder must be ours; group and others lose their access to it. The descriptor serves
// every entry made inside, so that no later change of the path redirects them.
Result<fd::Fd, IoError> open_folder(const fs::path& folder);

}  // namespace cw::media::thumbs
