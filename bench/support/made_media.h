// Media that a benchmark program makes once, in a folder of its own under the temporary
// folder, removed with its content when the program ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::bench {

struct MadeMedia {
    std::filesystem::path dir, file;
    bool ok = false;

    // A fresh "<prefix>-XXXXXX" folder, then `make(dir / name)`; `ok` says both succeeded.
    MadeMedia(std::string_view prefix, std::string_view name,
              const std::function<bool(const std::filesystem::path& file)>& make);
    ~MadeMedia();
    MadeMedia(const MadeMedia&) = delete;
    MadeMedia& operator=(const MadeMedia&) = delete;
};

// Runs ffmpeg with "-nostdin -v error -y" and `args`, for two minutes at most: whether it
// ended with success.
bool ffmpeg_makes(const std::vector<std::string>& args);

// Joins `times` copies of `part`, which lies beside `out`, by stream copy into `out`, through a
// concat list written there too: whether ffmpeg made it.
bool joined_by_copy(const std::filesystem::path& part, int times, const std::filesystem::path& out);

}  // namespace cw::bench
