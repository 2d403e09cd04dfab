// Two follow-ups of an ffmpeg card. The five-second preview renders the start of the
// command's result into a private folder (the "cwr-preview" thread's body). The re-encode of
// a stream-copied result that lost its picture asks for the same command with the video
// encoded again, written beside the result under a free "-reencoded" name (the name is
// looked for on the "cwr-reencode-name" thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/chat/catalogs.h"
#include "core/chat/preview.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/result.h"

namespace cw::chat::card_preview {

namespace fs = std::filesystem;

struct PreviewJob {
    fs::path ffmpeg;
    std::string arguments;
    std::string output;  // the output text of the action
    fs::path video;
    std::vector<ffmpeg::gate::Duration> starts;  // where the preview begins
    catalogs::Handle catalogs;
    CancelFlag cancel;
    std::optional<fs::path> previews;  // the previews' folder; none: the usual one
};

// The preview thread's work: the rendered preview, or why there is none ("Card.PreviewNotNeeded"
// for a command that copies its video stream).
Result<preview::Preview, std::string> render(const PreviewJob& job);

// The re-encode's words: the command's words with the video no longer copied ("-c copy"
// becomes "-c:a copy -c:s copy -c:d copy"; "-vcodec copy", "-c:v copy" and the like go);
// none when the words set the video's codec tag or do not end up copying the video.
std::optional<std::vector<std::string>> reencode_words(const std::vector<std::string>& words);

// "{stem}-reencoded.{extension}", or "{stem}-reencoded" without an extension.
fs::path reencoded_name(const fs::path& result);

}  // namespace cw::chat::card_preview
