// The analyses of the perception tools: remembered per process for the unchanged file, so a
// repeated analysis starts no ffmpeg; and the measures the chat view shows for one.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/ffmpeg/detect.h"
#include "core/result.h"

namespace cw::chat::perception {

namespace fs = std::filesystem;
namespace detect = ffmpeg::detect;

inline constexpr std::size_t kMemorySize = 32;
inline constexpr std::chrono::seconds kAnalysisLimit{120};

// What makes two analyses the same: the request, the two programs, the file as it was.
struct AnalysisKey {
    detect::Request request;
    fs::path video;
    fs::path ffmpeg;
    std::int64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;
    bool scene_filter = false;

    // None when the video's status cannot be read (links followed).
    static std::optional<AnalysisKey> read(const fs::path& video, const detect::Request& request,
                                           const fs::path& ffmpeg, bool scene_filter);
    // Floats exactly (a NaN equals nothing), paths by components.
    bool eq(const AnalysisKey& o) const;
};

// Least recently used first.
struct AnalysisMemory {
    std::deque<std::pair<AnalysisKey, detect::Report>> pairs;

    std::optional<detect::Report> lookup(const AnalysisKey& key);  // moves a hit to the back
    void store(const AnalysisKey& key, const detect::Report& report);
};

struct SharedMemory {
    std::mutex mu;
    AnalysisMemory memory;
};
// The one memory of the process, never written to disk.
extern SharedMemory ANALYSES;

// The detection run, replaceable for tests that count runs.
using DetectRun = std::function<Result<detect::Report, detect::DetectError>(
    const fs::path& ffmpeg, const fs::path& video, const detect::Request& r, bool scene_filter,
    const std::function<bool()>& cancelled, detect::Duration limit)>;

// The report from memory when this analysis of the unchanged file was made before, else one
// detection run (120 s at most), remembered when the file did not change meanwhile.
Result<detect::Report, detect::DetectError> analysis_report(const fs::path& ffmpeg, const fs::path& video,
                                                            const detect::Request& request, bool scene_filter,
                                                            const std::function<bool()>& cancelled,
                                                            const DetectRun& run = detect::run_with_timeout);

struct Measure {
    detect::Duration start{};
    std::optional<detect::Duration> end;
    bool operator==(const Measure&) const = default;
};

struct Measures {
    fs::path video;
    std::vector<Measure> measures;
    detect::Kind kind = detect::Kind::Silences;

    // None for loudness and crop. `duration` zero: unknown.
    static std::optional<Measures> read(const fs::path& video, detect::Duration duration,
                                        const detect::Request& request, const detect::Report& report);
};

}  // namespace cw::chat::perception
