// What the retry chain needs to ask the model for a repaired command after a failed run.
// Only the failure record for now; the chain and the repair message come with the chat's
// retry handling.
#pragma once

#include <string>
#include <vector>

#include "core/ffmpeg/run_error.h"

namespace cw::chat::retry {

struct Failure {
    enum class Kind { Refused, Run, Cancelled };
    Kind kind = Kind::Run;
    std::string message;             // Refused: the gate's sentence; Run: the run error's text
    std::vector<std::string> lines;  // Run: ffmpeg's kept error lines when it exited with a code

    // Cancelled for a cancelled run (no repair request follows); otherwise the error's
    // text, with the kept lines of a failed exit.
    static Failure from_run_error(const ffmpeg::run::RunError& error);

    bool operator==(const Failure&) const = default;
};

}  // namespace cw::chat::retry
