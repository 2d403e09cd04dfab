/*
 * Answers questions about file names and formats from fixed tables: which muxer an output path
 * gets, which extensions an extra input may have and which demuxers are allowed. Paths go through
 * extension(), which cuts out and lower-cases the last suffix; the result is then compared exactly
 * with the entries, so these have to be lower case and without a dot. The tables are constant, so
 * the spans, views and row pointers handed out stay valid for the whole run.
 */
#include "core/ffmpeg/allow/formats.h"

#include <algorithm>

#include "core/utf8.h"

namespace cw::ffmpeg::allow::formats {

namespace {

using C = FormatClass;

// The extension is the lookup key and has to be unique, since output_format() returns the first
// match; muxers may repeat, as matroska does for mkv and mka. The class does not follow from the
// muxer: png and bmp both use image2, but of the two png alone is a series.
constexpr OutputFormat kOutputs[] = {
    {"mp4", "mp4", C::Container},     {"mov", "mov", C::Container},      {"mkv", "matroska", C::Container},
    {"webm", "webm", C::Container},   {"avi", "avi", C::Container},      {"ts", "mpegts", C::Container},
    {"mxf", "mxf", C::Container},     {"mp3", "mp3", C::Container},      {"m4a", "ipod", C::Container},
    {"aac", "adts", C::Container},    {"wav", "wav", C::Container},      {"flac", "flac", C::Container},
    {"ogg", "ogg", C::Container},     {"opus", "opus", C::Container},    {"ac3", "ac3", C::Container},
    {"mka", "matroska", C::Container}, {"srt", "srt", C::SingleFile},    {"ass", "ass", C::SingleFile},
    {"vtt", "webvtt", C::SingleFile}, {"png", "image2", C::PictureSeries}, {"jpg", "image2", C::PictureSeries},
    {"bmp", "image2", C::SingleFile}, {"webp", "webp", C::SingleFile},  {"gif", "gif", C::SingleFile},
};

constexpr std::string_view kInputs[] = {"mp4", "m4v", "mov", "mkv",  "webm", "avi", "ts",  "mpg",
                                        "mpeg", "flv", "wmv", "mp3",  "m4a",  "aac", "wav", "flac",
                                        "ogg", "opus", "ac3", "eac3", "mka",  "wma", "srt", "ass",
                                        "ssa", "vtt",  "png", "jpg",  "jpeg", "bmp", "webp", "gif"};

constexpr std::string_view kDemuxers[] = {"mov",  "matroska", "avi",  "mpegts",    "mpeg",      "flv",
                                          "asf",  "mxf",      "rm",   "dv",        "nut",       "mp3",
                                          "wav",  "flac",     "ogg",  "aac",       "ac3",       "eac3",
                                          "srt",  "ass",      "webvtt", "gif",     "image2",    "png_pipe",
                                          "jpeg_pipe", "bmp_pipe", "webp_pipe", "gif_pipe"};

// Neither this text nor kDemuxers is built from the other, so a change to one needs the same
// change, at the same place, in the other.
constexpr std::string_view kDemuxerList =
    "mov,matroska,avi,mpegts,mpeg,flv,asf,mxf,rm,dv,nut,mp3,wav,flac,ogg,aac,ac3,eac3,srt,ass,webvtt,gif,image2,"
    "png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,gif_pipe";

constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "bmp", "webp"};

}  // namespace

std::span<const OutputFormat> output_table() { return kOutputs; }
std::span<const std::string_view> input_extensions() { return kInputs; }
std::span<const std::string_view> demuxers() { return kDemuxers; }
std::string_view demuxer_list() { return kDemuxerList; }

std::optional<std::string> extension(std::string_view path) {
    // Directories are cut off before the dot is searched, otherwise "dir.v2/clip" would give
    // "v2/clip" as its extension.
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return utf8::ascii_lower(name.substr(dot + 1));
}

const OutputFormat* output_format(std::string_view path) {
    const auto ext = extension(path);
    if (!ext) return nullptr;
    for (const auto& row : kOutputs)
        if (row.extension == *ext) return &row;
    return nullptr;
}

bool is_input_extension(std::string_view ext) {
    // The comparison is exact: "mp4" is found, "MP4" and ".mp4" are not, so callers pass text
    // already in the form extension() returns.
    return std::find(std::begin(kInputs), std::end(kInputs), ext) != std::end(kInputs);
}

bool is_image_input(std::string_view path) {
    const auto ext = extension(path);
    return ext && std::find(std::begin(kImages), std::end(kImages), *ext) != std::end(kImages);
}

bool has_sequence_counter(std::string_view name) {
    const auto p = name.find('%');
    // The length test comes first because the next line reads three characters past the "%". In
    // "img%03d.png" p is 3 and the characters read are "0", "3" and "d"; "%d" and "%3d" fail for
    // want of the zero.
    if (p == std::string_view::npos || p + 3 >= name.size()) return false;
    if (name[p + 1] != '0' || name[p + 2] < '1' || name[p + 2] > '9' || name[p + 3] != 'd') return false;
    return name.find('%', p + 1) == std::string_view::npos;
}

}  // namespace cw::ffmpeg::allow::formats
