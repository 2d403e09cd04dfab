// The model's translate_subtitles action checked into a request the translation job can run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/chat/actions.h"
#include "core/i18n.h"
#include "core/result.h"

namespace cw::chat::executor {

namespace fs = std::filesystem;

struct TranslateRequest {
    fs::path input;                              // resolved, absolute
    std::string target_language;                 // as the action gave it
    std::optional<std::string> source_language;  // checked, never sent
    std::optional<fs::path> output;              // resolved; the job falls back to the default name
};

// `paths`: the resolved input, then the resolved output when the action names one. The error
// is the card's refusal text.
Result<TranslateRequest, i18n::Text> translate_request(const actions::TranslateSubtitles& action,
                                                        const std::vector<fs::path>& paths,
                                                        const std::optional<fs::path>& video);

}  // namespace cw::chat::executor
