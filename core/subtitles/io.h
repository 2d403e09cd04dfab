// Subtitle files on disk: reading in any text encoding, and writing through a hidden
// staging file that is linked into place, so no file is ever replaced or seen half-written.
// All of these block; call them on worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/subtitles/subtitles.h"

namespace cw::subtitles {

// Drawn once per staging name by every writer of the process.
inline std::atomic<std::uint64_t> TEMPORARY_COUNTER{0};

struct Decoded {
    std::string text;      // "\n" line ends
    std::string encoding;  // the standard's name of the encoding used
};

// Byte-order mark, else the label's encoding, else UTF-8 when valid, else detection;
// decoded strictly, line ends normalised.
Result<Decoded, SubtitleError> decode_with(std::string_view bytes, const std::optional<std::string>& label);

Result<Parsed, SubtitleError> read_file_with(const std::filesystem::path& path,
                                             const std::optional<std::string>& label);

// A regular file's whole content (a FIFO or a device is refused without blocking).
Result<std::string, SubtitleError> read_input(const std::filesystem::path& path);

// Creates `output` with exactly `bytes`; refuses an output that is one of `inputs` or
// that already exists.
Result<void, SubtitleError> write_bytes(std::string_view bytes, const std::vector<std::filesystem::path>& inputs,
                                        const std::filesystem::path& output);

// Renders the document in its own format and writes it as UTF-8.
Result<void, SubtitleError> write_file(const Subtitles& doc, const std::filesystem::path& input,
                                       const std::filesystem::path& output);

// The fallback of write_bytes where hard links are refused: copies the staging file (only a
// regular file, never what a link points at) to a newly created output, flushed to disk;
// removes the output again on failure, and the staging name in every case.
Result<void, SubtitleError> copy_into_place(const std::filesystem::path& staging, const std::filesystem::path& output);

}  // namespace cw::subtitles
