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

// Joins `parts`, which lie beside `out` and share their streams' parameters, in their order by
// stream copy into `out`, through a concat list written there too: whether ffmpeg made it.
bool joined_by_copy(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out);
// The same for `times` copies of one part.
bool joined_by_copy(const std::filesystem::path& part, int times, const std::filesystem::path& out);

}  // namespace cw::bench
