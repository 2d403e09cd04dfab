// The files of the loaded video's folder that belong to the conversation: those named after
// the video are included at once, the other companion files wait until they are included.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/result.h"

namespace cw::chat::companions {

struct IncludeError {
    enum class Kind { AlreadyIncluded, NotPending };
    Kind kind = Kind::NotPending;
    std::string name;
    std::string message() const;
};

struct Companions {
    std::vector<std::string> included;
    std::vector<std::string> pending;

    // Reads the video's folder (blocking).
    static Result<Companions, files::ListError> scan(const std::filesystem::path& video);
    // Moves the file's name from pending to the end of included.
    Result<std::string, IncludeError> include(const std::filesystem::path& video, const std::filesystem::path& file);
    bool operator==(const Companions&) const = default;
};

}  // namespace cw::chat::companions
