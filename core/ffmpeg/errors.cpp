/*
 * Turns ffmpeg's error lines into one sentence: explain searches them for each phrase of the table
 * in turn, and sentence_in translates the key it finds or a fallback key. The table's order is its
 * priority, so "Conversion failed!", the last entry, is chosen only when nothing more specific
 * occurs.
 */
#include "core/ffmpeg/errors.h"

#include <array>
#include <utility>

#include "core/i18n.h"

namespace cw::ffmpeg::errors {

// Searched in this order: the first phrase found wins.
const std::array<Phrase, 22> kPhrases = {{
    {"No space left on device", "FfmpegError.NoSpace"},
    {"No such file or directory", "FfmpegError.NoSuchFile"},
    {"Permission denied", "FfmpegError.Permission"},
    {"already exists", "FfmpegError.Exists"},
    {"Unknown encoder", "FfmpegError.UnknownCodec"},
    {"Unknown decoder", "FfmpegError.UnknownCodec"},
    {"No such filter", "FfmpegError.UnknownFilter"},
    {"Invalid too big or non positive size", "FfmpegError.FilterSize"},
    {"Error reinitializing filters!", "FfmpegError.FilterInit"},
    {"Error initializing filter", "FfmpegError.FilterInit"},
    {"Unrecognized option", "FfmpegError.UnknownOption"},
    {"matches no streams", "FfmpegError.NoStream"},
    {"does not contain any stream", "FfmpegError.NoStreams"},
    {"Invalid data found when processing input", "FfmpegError.InvalidData"},
    {"Subtitle encoding currently only possible from text to text or bitmap to bitmap", "FfmpegError.Subtitle"},
    {"Too many packets buffered", "FfmpegError.Packets"},
    {"height not divisible by 2", "FfmpegError.OddHeight"},
    {"Unable to choose an output format for", "FfmpegError.OutputFormat"},
    {"Unable to find a suitable output format", "FfmpegError.OutputFormat"},
    {"Error while opening encoder", "FfmpegError.EncoderOpen"},
    {"Invalid argument", "FfmpegError.InvalidArgument"},
    {"Conversion failed!", "FfmpegError.ConversionFailed"},
}};

namespace {

// A string-table key like those in kPhrases, not text to show.
constexpr std::string_view kFallback = "Card.FailedUnknown";

}  // namespace

std::optional<std::string_view> explain(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line feed keeps a phrase from being pieced together from the end of one line and the
        // start of the next.
        if (i) joined += '\n';
        joined += lines[i];
    }
    // Table order decides, not position in the output: "Conversion failed!" followed by
    // "Permission denied" gives FfmpegError.Permission.
    for (const auto& [phrase, key] : kPhrases)
        if (joined.find(phrase) != std::string::npos) return key;
    return std::nullopt;
}

std::string sentence_in(std::string_view language, const std::vector<std::string>& lines) {
    // An empty list of lines matches nothing and so also gets the fallback.
    return std::string(i18n::t_in(language, explain(lines).value_or(kFallback)));
}

}  // namespace cw::ffmpeg::errors
