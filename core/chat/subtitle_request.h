// The requests of the subtitle cards: a subtitle edit with its files (input, the second
// input of a merge, the output), and a translation's record. Both are built from paths the
// answer parser already resolved in the video's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/chat/actions.h"

namespace cw::chat::executor {

namespace fs = std::filesystem;

struct SubtitleRequest {
    actions::SubtitleEdit edit;
    fs::path input;
    std::optional<fs::path> second_input;  // a merge's second file
    std::optional<fs::path> output;        // none: the run derives it

    // `paths` in the parser's order, the input first. Never fails.
    static SubtitleRequest make(actions::SubtitleEdit edit, fs::path input, const std::vector<fs::path>& paths);
    const actions::SubtitleOperation& operation() const { return edit.operation; }
};

// A checked translation; the checks belong to the translation runs.
struct TranslateRequest {
    fs::path input;
    std::string target_language;
    std::optional<std::string> source_language;
    std::optional<fs::path> output;
};

}  // namespace cw::chat::executor
