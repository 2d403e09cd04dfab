// The command-line word that names a media file for ffmpeg and ffprobe.
#pragma once

#include <filesystem>
#include <string>

namespace cw::ffmpeg {

// The path as one argument that ffmpeg can only read as a local file: relative paths are
// made absolute against the current folder, so a name can neither start with "-" (an
// option) nor begin with "name:" (a protocol such as concat:, http:, pipe:). When the
// current folder cannot be named, the relative path gets the "file:" prefix instead.
// The bytes of the path are kept as they are.
std::string input_arg(const std::filesystem::path& path);

}  // namespace cw::ffmpeg
