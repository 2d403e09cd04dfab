// The media files of a video's folder and which of them accompany the video: subtitles,
// sound and pictures whose names continue the video's own name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::media::companions {

struct CompanionFiles {
    std::vector<std::string> companions;
    std::vector<std::string> others;  // of a companion kind, but not this video's
};

// The regular files (links not followed) with a known media extension, as UTF-8 (lossy),
// sorted by bytes. Any error reading the folder or an entry fails the whole listing.
Result<std::vector<std::string>, IoError> list_media_files(const std::filesystem::path& folder);

// A longer-named video of the folder claims the names that continue its own name.
CompanionFiles find_companions(std::string_view video_name, const std::vector<std::string>& names);

}  // namespace cw::media::companions
