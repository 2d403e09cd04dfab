// What kind of media a file is, decided by its extension alone.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace cw::media {

enum class MediaKind : std::uint8_t { Video = 0, Audio = 1, Subtitle = 2, Image = 3 };

struct ExtensionEntry {
    std::string_view extension;  // lower case, no dot
    MediaKind kind;
    std::uint8_t companion;  // 1: beside a video, such a file can be one of its companions
};

namespace extensions {

extern const std::array<ExtensionEntry, 75> kTable;

// The row for the text after the last "." of a file name (a leading dot counts: ".srt").
const ExtensionEntry* lookup(std::string_view file_name);

// The kind of a path's last component; a name whose only dot is its first has none.
std::optional<MediaKind> kind_of(const std::filesystem::path& path);

}  // namespace extensions
}  // namespace cw::media
