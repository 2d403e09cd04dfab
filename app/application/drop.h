// Where the files dropped on the window (and the files a second copy handed over) go: the
// plan of one call, made by a pure routing over the paths, which the application then carries
// out (pictures attached, one video opened, companions included, the rest explained).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cw::app::drop {

namespace fs = std::filesystem;

struct Plan {
    std::vector<fs::path> images;       // attachable pictures, by name
    std::optional<fs::path> video;      // the one file to open
    std::vector<fs::path> companions;   // audio and subtitles in the reference video's folder
    std::vector<fs::path> elsewhere;    // audio and subtitles in another folder
    std::vector<fs::path> need_video;   // audio and subtitles with no video to go with
    std::vector<fs::path> unsupported;  // every other kind, folders, and paths that are not local
    std::size_t ignored_videos = 0;     // videos beyond the one opened
};

// The paths in order, with the video open now (a preview's working video, else the player's).
// A path that is not absolute is never opened: it is unsupported.
Plan route(const std::vector<fs::path>& paths, const std::optional<fs::path>& current);

// A file's name as a notice shows it: its last component when that is a plain name (bytes
// that are not UTF-8 replaced), else empty.
std::string name_of(const fs::path& path);

}  // namespace cw::app::drop
