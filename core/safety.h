// Where a path the model names may lead: resolved against the loaded video's folder,
// confined to it (or, for outputs, to a folder the user picked in this run), never the
// loaded video itself. Also path equality by components and the granted folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cw::safety {

namespace fs = std::filesystem;

struct PathError {
    enum class Kind { NoVideo, OutsideFolder, LoadedVideo, Empty };
    Kind kind = Kind::OutsideFolder;
    std::string message() const;
    bool operator==(const PathError&) const = default;
};

// The given text resolved against the video's folder, lexically normalised (not the
// canonical path). Confinement is judged on the deepest existing ancestor with links
// resolved; with `for_reading` clear a granted folder counts as well as the video's folder.
Result<fs::path, PathError> resolve_for(const std::optional<fs::path>& video, std::string_view given,
                                        bool for_reading);

// Adds the canonical form of a picked folder to the granted folders (once) and returns it.
Result<fs::path, PathError> grant_picked(fs::path folder);
std::vector<fs::path> granted_folders();

// Component-wise: "/media" contains "/media/x" and itself, not "/media2/x".
bool contains(const fs::path& folder, const fs::path& path);
bool same_path(const fs::path& a, const fs::path& b);
// "." dropped, ".." applied to a plain name before it and kept otherwise; no disk access.
fs::path normalize(const fs::path& path);
// Same components, or else both canonicalise to the same path.
bool same_file(const fs::path& a, const fs::path& b);

// The canonical path, or none (also for a path holding a NUL byte).
std::optional<fs::path> real_path(const fs::path& path);

// The text after a SubRip time such as 00:00:01,000, or none.
std::optional<std::string_view> srt_timestamp(std::string_view text);
// Whether the file (a regular file) starts like a SubRip or WebVTT file.
bool is_plain_text_subtitle(const fs::path& path);

}  // namespace cw::safety
