// The in and out markers of one video, and the store that keeps them, one small JSON file
// per video, across restarts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/player/media_time.h"
#include "core/result.h"

namespace cw::player::markers {

namespace fs = std::filesystem;
using media_time::Duration;

inline constexpr std::string_view kTarget = "clipwright_core::player::markers";
inline constexpr std::size_t kMaxFileBytes = 65'536;
inline constexpr std::uint32_t kVersion = 1;

enum class Mark { In, Out };
enum class Refused { EndBeforeStart };

std::string_view debug_name(Mark m);
std::string_view debug_name(Refused r);

struct Markers {
    std::optional<Duration> start;
    std::optional<Duration> end;

    // The end must stay after the start: a marker at or beyond the other one is refused.
    Result<void, Refused> set(Mark mark, Duration position);

    bool operator==(const Markers&) const = default;
};

// The file's bytes: four keys, compact, milliseconds rounded down.
std::string serialise(std::string_view key, const Markers& m);

struct MarkersStore {
    fs::path folder;

    // The store of the program's data folder.
    static MarkersStore in_data_folder(const fs::path& data) { return {data / "markers"}; }

    // Every problem is logged and gives no markers; a bad file is left as it is.
    Markers load(const fs::path& media) const;
    // Replaces the video's file atomically; the old version's folder is never written.
    Result<void, IoError> save(const fs::path& media, const Markers& m) const;
};

}  // namespace cw::player::markers
