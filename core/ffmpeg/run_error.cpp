/*
 * Puts the reason a run gave no output into one line of text, with the underlying error or the
 * exit code where the kind carries one.
 */
#include "core/ffmpeg/run_error.h"

#include <fmt/format.h>

namespace cw::ffmpeg::run {

std::string RunError::message() const {
    switch (kind) {
        case Kind::Start: return fmt::format("could not start ffmpeg: {}", error.message());
        case Kind::Io: return fmt::format("ffmpeg could not be read: {}", error.message());
        case Kind::Cancelled: return "ffmpeg was cancelled";
        case Kind::OutputExists: return "the output file already exists";
        case Kind::OutputAppeared: return "the output file appeared while ffmpeg was running and was left untouched";
        case Kind::OutputReplaced:
            return "the output file was replaced by something else while ffmpeg was running and was not published";
        // Only the number of kept lines is shown; their text stays in `lines`. A signal-ended
        // ffmpeg reads as code -1.
        case Kind::Exited:
            return fmt::format("ffmpeg exited with code {} ({} lines of error output kept)", code, lines.size());
    }
    return {};
}

}  // namespace cw::ffmpeg::run
