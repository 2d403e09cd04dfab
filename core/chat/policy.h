// The chat-level rules an ffmpeg action passes before its card may offer to run it: a video
// is loaded, the input is that video, the arguments are readable words without the prompt's
// placeholders, the output is text; then the command gate, or the batch resolver for a batch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/chat/actions.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/result.h"

namespace cw::chat::batch {
// A resolved batch: the files of the video's folder a batch names, each with its output or
// its refusal. Defined by the batch resolver of the action runs.
struct Batch;
}  // namespace cw::chat::batch

namespace cw::chat::policy {

namespace fs = std::filesystem;

// The batch resolver: the batch of an action whose batch list is not empty, or the sentence
// refusing the whole batch.
using BatchResolver = std::function<Result<std::shared_ptr<const batch::Batch>, std::string>(
    const actions::FfmpegAction& action, const fs::path& video, const ffmpeg::catalog::Catalog& catalog)>;

struct Decision {
    enum class Kind { Run = 0, Exists = 1, Batch = 2, Refused = 3 };
    Kind kind = Kind::Refused;
    std::optional<ffmpeg::gate::Validated> validated;  // Run, Exists
    std::shared_ptr<const batch::Batch> batch;          // Batch
    std::string refusal;                                 // Refused
};

Decision decide_with(const actions::FfmpegAction& action, const fs::path& output, const std::optional<fs::path>& video,
                     const std::vector<ffmpeg::gate::Duration>& starts, const ffmpeg::catalog::Catalog& catalog,
                     const BatchResolver& batches);

}  // namespace cw::chat::policy
