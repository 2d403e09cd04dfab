// Partial outputs that a run could not remove beside the user's files (a ".part-" file, a
// ".work-" folder): each is noted in a record in the data folder, and the first copy's start
// takes the ones whose run has ended.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace cw::ffmpeg::leftovers {

namespace fs = std::filesystem;

inline constexpr std::string_view kFileName = "staging-leftovers";
// The record never grows past this many paths, whatever keeps failing.
inline constexpr std::size_t kMostNoted = 1000;

// Adds `staging` to the record in the data folder `data`; a failure is logged.
void note(const fs::path& data, const fs::path& staging);

// Removes each noted staging whose run has ended (the process id its name carries no longer
// runs) and that is still this user's regular file, or folder for a work folder, looked at
// without following a link; keeps the noted ones whose run still goes on or that could not
// be removed, and forgets the rest. The number removed.
std::size_t sweep(const fs::path& data);

}  // namespace cw::ffmpeg::leftovers
