/*
 * Keeps one constant table of refused words with the explanation for each, and finds a word by
 * scanning it from the top. The views handed out point at string literals, so they stay valid for
 * the whole run.
 */
#include "core/ffmpeg/allow/advice.h"

namespace cw::ffmpeg::allow::advice {

namespace {

// Texts used by more than one row are named once here, so that related words give the same answer.
constexpr std::string_view kTwoPass = "two-pass encoding is not supported: encode in one pass with -crf";
constexpr std::string_view kPrivate =
    "an encoder's private parameter list is not accepted: use -crf, -preset, -tune, -profile, -g or -bf";
constexpr std::string_view kAttachments = "attachments are not supported";
constexpr std::string_view kMovie = "open the file with -i instead";

// Options keep their leading dash, while extensions and filter names stand bare: "-pass" and "txt"
// are found, "pass" and ".txt" are not.
constexpr AdviceRow kTable[] = {
    {"-pass", kTwoPass},
    {"-passlogfile", kTwoPass},
    {"-x264-params", kPrivate},
    {"-x265-params", kPrivate},
    {"-x264opts", kPrivate},
    {"-svtav1-params", kPrivate},
    {"-aom-params", kPrivate},
    {"-segment_format", "the program sets the format of each part from the output's extension"},
    {"-pattern_type", "an extra input is one file, never a pattern"},
    {"-protocol_whitelist", "the program sets the protocols an input may use"},
    {"-format_whitelist", "the program sets the formats an input may use"},
    {"-hwaccel",
     "hardware decoding is not supported: the loaded video takes one input option, -ss <time>, before its -i"},
    {"-safe", "concat lists are not supported: open each file with its own -i"},
    {"txt", "text lists are not supported as an output or an input"},
    {"-attach", kAttachments},
    {"-dump_attachment", kAttachments},
    {"movie", kMovie},
    {"amovie", kMovie},
    {"m3u8", "HLS is not supported: write one .mp4, or parts named part_%03d.mp4"},
    {"mpd", "DASH is not supported: write one .mp4, or parts named part_%03d.mp4"},
};

}  // namespace

std::span<const AdviceRow> table() { return kTable; }

// No result means only that the word has no explanation here, not that it is allowed.
std::optional<std::string_view> reason_for(std::string_view word) {
    for (const auto& row : kTable)
        if (row.word == word) return row.reason;
    return std::nullopt;
}

}  // namespace cw::ffmpeg::allow::advice
