// Turning the pinned build into a working ffmpeg/ffprobe pair in the installation folder:
// download each archive under its exact size and digest, extract the two programs into a
// private work folder, and swap them in, putting the earlier copies back on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/cancel.h"
#include "core/ffmpeg/pins.h"
#include "core/io_error.h"
#include "core/net/client.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cw::ffmpeg::download {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "clipwright_core::ffmpeg::download";
inline constexpr std::uint64_t kExtractCap = 2'147'483'648ull;  // 2 GiB

struct Installed {
    fs::path ffmpeg;
    fs::path ffprobe;
};

struct DownloadError {
    enum class Kind { InvalidPin, Net, TooLarge, Digest, Archive, Install, Cancelled };
    Kind kind = Kind::Install;
    std::string text;             // InvalidPin: the reason; Install: the text; Net: the network error's text
    std::uint64_t size = 0;       // TooLarge: the pinned size
    std::string found, pinned;    // Digest
    std::optional<archive::ArchiveError> archive;  // Archive
    std::optional<net::NetError> net;              // Net
    std::string message() const;

    static DownloadError make(Kind k, std::string t = {}) {
        DownloadError e;
        e.kind = k;
        e.text = std::move(t);
        return e;
    }
    static DownloadError install(std::string t) { return make(Kind::Install, std::move(t)); }
    static DownloadError cancelled() { return make(Kind::Cancelled); }
};

// A system error as DownloadError::Install with its text.
DownloadError io_error(const IoError& e);

// Nothing when the pin is fit for download, else the reason.
std::optional<std::string> validate(const pins::Pin& pin);

// The private work folder of one run, D/.download-PID-NS; dropping it removes it, except
// for earlier programs that could not be put back (see keep_previous).
class WorkDir {
public:
    static Result<WorkDir, IoError> create(const fs::path& parent);
    WorkDir(WorkDir&& o) noexcept : path(std::move(o.path)) { o.path.clear(); }
    WorkDir& operator=(WorkDir&&) = delete;
    WorkDir(const WorkDir&) = delete;
    ~WorkDir();

    fs::path path;

private:
    explicit WorkDir(fs::path p) : path(std::move(p)) {}
};

// Removes the stale work folders in a folder (left by runs that died). Logs, reports nothing.
void remove_orphans(const fs::path& folder);

// What the sweep knows of a process id.
enum class ProcessState { Alive, Gone, Unknown };
// Whether the work folder named ".download-" + rest is stale at `now_ns`.
bool is_stale(std::string_view rest, unsigned __int128 now_ns, std::uint32_t self_pid,
              const std::function<ProcessState(std::uint32_t)>& process);

using Progress = std::function<void(double)>;

// The HTTP client of the archive downloads: its limits and the hosts redirects may lead to.
struct Config {
    net::ClientLimits limits{536'870'912, std::chrono::seconds(15), std::chrono::seconds(1800)};
    std::vector<std::string> redirect_hosts = pins::Sources{}.redirect_hosts();
};

// Downloads every archive of the pin into a fresh work folder in dest, checks size and
// digest, and installs the two programs. Blocking: runs as a runtime task, and a stop
// request (the Task dropped) ends it; an installation under way then stops and restores.
// `progress` gets 0, rising values below 0.9 while bytes arrive, 0.9, 0.98 and 1.
Result<Installed, DownloadError> download(const pins::Pin& pin, const fs::path& dest, const Progress& progress,
                                          const Config& config = {},
                                          std::stop_token stop = runtime::current_stop_token());

// Extracts the programs from the downloaded archive files into W/out and swaps them into
// dest. Blocking; stops at the next check once `stop` is raised.
Result<Installed, DownloadError> install(const fs::path& work, const std::vector<fs::path>& files,
                                         const pins::Pin& pin, const fs::path& dest, const CancelFlag& stop,
                                         const Progress& progress);

// Deletes the names moved in and renames the names moved aside back from `old`; an earlier
// program that cannot be put back is kept in dest under a "previous" name.
void restore(const fs::path& dest, const fs::path& old, const std::vector<std::string>& aside,
             const std::vector<std::string>& moved_in);

// Moves old/name out of a work folder into dest as "name.previous" (numbered when taken) so
// that removing the work folder never deletes an earlier program. Answers where it went.
std::optional<fs::path> keep_previous(const fs::path& dest, const fs::path& old, std::string_view name);

}  // namespace cw::ffmpeg::download
