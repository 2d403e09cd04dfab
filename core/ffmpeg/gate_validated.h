// An accepted FFmpeg command kept in checked pieces, and the final argument words built
// from them: every input confined to the file protocol and a fixed list of demuxers, the
// output's muxer always named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ffmpeg/allow/formats.h"
#include "core/media/timecode.h"

namespace cw::ffmpeg::gate {

namespace fs = std::filesystem;
using Duration = media::timecode::Duration;

// One option word as written (with any stream specifier) and its value word.
struct Token {
    std::string word;
    std::optional<std::string> value;
    bool operator==(const Token&) const = default;
};

enum class OutputKind { OneFile, PictureSeries, Parts };

struct FileSource {
    fs::path path;  // resolved
    bool single_picture = false;
    bool operator==(const FileSource&) const = default;
};
struct GeneratorSource {
    std::string graph;  // the -i value as written
    bool operator==(const GeneratorSource&) const = default;
};

struct ExtraInput {
    std::vector<std::string> options;  // written before this input's -i
    std::variant<FileSource, GeneratorSource> source;
    std::optional<std::string> looping;  // -loop or -stream_loop
    bool bounded = false;                // -t or -to in its group
    bool operator==(const ExtraInput&) const = default;
};

struct Range {
    std::optional<Duration> start, end;
    bool operator==(const Range&) const = default;
};

// Absent, unreadable, or a time.
struct OutputTime {
    enum class State { Absent, Unreadable, Time };
    State state = State::Absent;
    Duration time;
};

struct Validated {
    fs::path video;  // as the caller gave it
    std::vector<std::string> video_words;  // "-ss" and a time, or nothing
    std::vector<ExtraInput> inputs;
    std::vector<std::string> output_words;
    fs::path output;  // resolved
    allow::formats::OutputFormat format;
    OutputKind kind = OutputKind::OneFile;
    std::optional<Duration> seek;
    bool names_video = false;

    // The words after ffmpeg's own leading switches, writing to `out`.
    std::vector<std::string> argv_to(const fs::path& out) const;
    // The file inputs' paths, in order, without those that are the loaded video.
    std::vector<fs::path> extra_input_files() const;
    // The part of the loaded video the output covers; none when a time cannot be read.
    std::optional<Range> output_range() const;
    static OutputTime output_time(const std::vector<std::string>& words, std::string_view option);
};

// Output words paired again: an output option that takes a value takes the next word.
std::vector<Token> option_pairs(const std::vector<std::string>& words);
// -protocol_whitelist file -format_whitelist <demuxers> <options> -i <path>
void push_input(std::vector<std::string>& words, std::string_view demuxers, const std::vector<std::string>& options,
                const std::string& path);
// `out` with every "%" of its folder part doubled, its last component unchanged.
std::string double_folder_percents(const std::string& out);

}  // namespace cw::ffmpeg::gate
