// The subtitle file a read_transcript call names or implies, checked before it is read:
// a visible subtitle file of the video's folder, a regular file of at most 4 MiB.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/subtitles/subtitles.h"

namespace cw::chat::perception {

inline constexpr std::uint64_t kMaxTranscriptBytes = 4'194'304;

struct TranscriptFile {
    subtitles::Parsed parsed;
    std::string name;  // the file's last component, for the transcript's header
};

// The checked path of a named file, or the error text for the model.
Result<std::filesystem::path, std::string> transcript_file(const std::filesystem::path& video,
                                                           const std::string& file);
// A subtitle failure as the model reads it.
std::string subtitle_error(const subtitles::SubtitleError& e);
// The named file, or the video's own subtitle file when none is named.
Result<TranscriptFile, std::string> read_transcript_file(const std::filesystem::path& video,
                                                         const std::optional<std::string>& file);

}  // namespace cw::chat::perception
