// The request of a translation card: the subtitle file to translate, the language to
// translate into and where to write. The checks that make one belong to the translation runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cw::chat::executor {

struct TranslateRequest {
    std::filesystem::path input;
    std::string target_language;
    std::optional<std::string> source_language;
    std::optional<std::filesystem::path> output;
};

}  // namespace cw::chat::executor
