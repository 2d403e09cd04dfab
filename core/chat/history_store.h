// The names of a video's per-video files: the key of the video and the file of a key in
// a folder (the chat histories and the markers share the naming, in folders of their own).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cw::chat::history_store {

namespace fs = std::filesystem;

// The media path made canonical (links and relative parts resolved), or as given when that
// fails, as UTF-8 text (invalid sequences replaced).
std::string video_key(const fs::path& media);

struct HistoryStore {
    // folder / (lower-case hexadecimal SHA-256 of the key) ".json"
    static fs::path file_of(const fs::path& folder, std::string_view key);
};

}  // namespace cw::chat::history_store
