// Where a run's output is written before it is published, and publishing it under its
// final name without ever replacing a file the user did not agree to replace.
//   partial file:   "{stem}.part-{pid}-{n}.{ext}" (or "{name}.part-{pid}-{n}")
//   work folder:    ".{cleaned stem}.work-{pid}-{n}"
// both beside the final path, n from 0 to 999. A file the user agreed to replace goes to the
// desktop trash under its own name before the new one takes its place.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/ffmpeg/run_error.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::ffmpeg::run {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kStagingNames = 1000;

// What a run wrote before publishing.
struct Staging {
    enum class Kind { File, Folder };
    Kind kind = Kind::File;
    fs::path path;

    // Removes the partial file, or the work folder with everything in it.
    Result<void, IoError> discard() const;
};

fs::path part_candidate(const fs::path& final_path, std::uint32_t n);
// The first partial-file name nothing uses (links not followed); chosen, not created.
Result<fs::path, RunError> part_name(const fs::path& final_path);

fs::path work_candidate(const fs::path& final_path, std::uint32_t n);
// Creates the first free work folder (mode 0777 before the umask).
Result<fs::path, RunError> work_folder(const fs::path& final_path);

// Puts a finished file at `destination`. Without `replace` nothing there is ever replaced
// (a hard link, else an exclusive copy); with it an existing regular file is set aside
// until the new one is in place. Only a regular file at `source` is placed: anything else
// there (a link swapped in during the run) is OutputReplaced.
Result<void, RunError> place(const fs::path& source, const fs::path& destination, bool replace);

// `place`, then the partial file's name is removed whatever happened.
Result<void, RunError> publish(const fs::path& partial, const fs::path& final_path, bool replace);

// Places every regular file of the work folder beside the final path, in name order; on
// an error the files placed by this call are removed again.
Result<void, RunError> publish_all(const fs::path& work, const fs::path& final_path, bool replace);

// The error with the text "{}; old output kept at {}".
IoError kept_aside(const IoError& error, const fs::path& set_aside);

}  // namespace cw::ffmpeg::run
