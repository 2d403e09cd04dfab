// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <string>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::file_bytes {

// The file's bytes, read to their end (interrupted reads retried).
Result<std::string, IoError> read_whole(const std::filesystem::path& path);

}  // namespace cw::file_bytes
