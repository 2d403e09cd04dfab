// Folder listing, entry names, and every change made to the user's entries: nothing of
// the user's is ever replaced.
#pragma once

#include <filesystem>
#include <string>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::files {

namespace fs = std::filesystem;

// The path as a NUL-terminated system string; "{} holds a NUL byte" (invalid input) otherwise.
Result<std::string, IoError> path_to_c_string(const fs::path& path);

// Renames without replacing an existing target (renameat2 RENAME_NOREPLACE). Where the
// kernel or file system lacks that call, checks the target (links not followed) and then
// renames: an existing target is kind "already exists" with "{} already exists".
Result<void, IoError> rename_noreplace(const fs::path& from, const fs::path& to);

}  // namespace cw::files
