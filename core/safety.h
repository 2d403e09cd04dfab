// Where a path the model names may lead: resolved against the loaded video's folder,
// confined to it (or, for outputs, to a folder the user picked in this run), never the
// loaded video itself. Also path equality by components and the granted folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// A path under /proc is refused: it would name another process's files once ffmpeg reads it.
Result<fs::path, PathError> resolve_for(const std::optional<fs::path>& video, std::string_view given,
                                        bool for_reading);

// The loaded video's folder for the several paths one command names: the folder's
// canonical path, the granted folders and the video's own identity are each looked up once,
// on first use, and kept. One thread at a time.
class Folder {
public:
    explicit Folder(std::optional<fs::path> video);
    // As resolve_for.
    Result<fs::path, PathError> resolve(std::string_view given, bool for_reading) const;
    const std::optional<fs::path>& video() const { return video_; }

private:
    std::optional<fs::path> canonical(const fs::path& normalised) const;
    const std::optional<fs::path>& real_folder() const;
    bool is_the_video(const fs::path& candidate, const fs::path& real) const;

    std::optional<fs::path> video_;
    fs::path folder_;        // the video's parent as given
    fs::path normal_folder_;  // the same, normalised
    // The folder has no "." nor ".." component, so a plain name in it, not a link, is
    // canonically the folder's canonical path and that name.
    bool plain_folder_ = false;
    mutable std::optional<std::optional<fs::path>> real_folder_;
    mutable std::optional<std::vector<fs::path>> granted_;
    mutable std::optional<std::optional<std::pair<std::uint64_t, std::uint64_t>>> video_id_;
    mutable std::optional<std::optional<fs::path>> real_video_;
};

// Adds the canonical form of a picked folder to the granted folders (once) and returns it.
Result<fs::path, PathError> grant_picked(fs::path folder);
std::vector<fs::path> granted_folders();

// Component-wise: "/media" contains "/media/x" and itself, not "/media2/x".
bool contains(const fs::path& folder, const fs::path& path);
bool same_path(const fs::path& a, const fs::path& b);
// "." dropped, ".." applied to a plain name before it and kept otherwise; no disk access.
fs::path normalize(const fs::path& path);
// One file: the same components, the same device and inode (a hard link, a link), or, on a
// volume that folds case (FAT, exFAT), two spellings of one folder entry. False when either
// does not exist.
bool same_file(const fs::path& a, const fs::path& b);
// Whether two canonical paths of existing files on one device are spellings of the same
// entries: where their components differ only in case, the folder does not list both.
bool same_entries(const fs::path& real_a, const fs::path& real_b);

// The canonical path, or none (also for a path holding a NUL byte).
std::optional<fs::path> real_path(const fs::path& path);

// The text after a SubRip time such as 00:00:01,000, or none.
std::optional<std::string_view> srt_timestamp(std::string_view text);
// Whether the file (a regular file) starts like a SubRip or WebVTT file.
bool is_plain_text_subtitle(const fs::path& path);

}  // namespace cw::safety
