// Finding a folder with a working ffmpeg and ffprobe pair. Blocking: runs both programs
// with -version; call it from a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cw::ffmpeg::locate {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "clipwright_core::ffmpeg::locate";
inline constexpr std::chrono::seconds kVersionDeadline{5};

// The located pair and ffmpeg's version word.
struct Tools {
    fs::path ffmpeg;
    fs::path ffprobe;
    std::string version;

    Tools clone() const { return *this; }
};

// The folders to search, in this order of groups.
struct Candidates {
    std::optional<fs::path> configured;  // the folder chosen in the settings
    std::vector<fs::path> extra;         // further folders of the caller
    std::optional<fs::path> installed;   // the data folder's "ffmpeg"
    std::vector<fs::path> path;          // the absolute folders of PATH

    // Reads PATH and the data folder now.
    static Candidates from_system(std::optional<fs::path> configured, std::vector<fs::path> extra = {});
};

struct LocateError {
    std::uint64_t tried = 0;  // distinct folders examined

    std::string message() const;
};

// The folders of a PATH value: split at ":", keeping the pieces that begin with "/".
std::vector<fs::path> path_folders(std::string_view value);

// The version word of a "-version" banner of `tool`, or nothing when the output is none.
std::optional<std::string> banner_version(std::string_view output, std::string_view tool);

// Runs `program -version` under `deadline` and reads its banner; logs why it was rejected.
std::optional<std::string> version_of(const fs::path& program, std::string_view tool,
                                      std::chrono::nanoseconds deadline);

// The tools of the first folder the search would ask, before asking them (no version): the
// first whose ffmpeg and ffprobe are regular files. For work that may start while the search
// runs and is kept only when the search answers the same folder.
std::optional<Tools> first_present(const Candidates& candidates);

// The first folder whose ffmpeg and ffprobe both answer -version.
Result<Tools, LocateError> locate(const Candidates& candidates);

}  // namespace cw::ffmpeg::locate
