// Assembly of several files of the video's folder into one output: a join (with or
// without a cross-fade) or a picture-in-picture, written as the ffmpeg words of one run.
// The loaded video is input 0, put in front by the command that carries the words.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/segments.h"
#include "core/result.h"

namespace cw::ffmpeg::assemble {

using Duration = std::chrono::nanoseconds;

inline constexpr std::size_t kMaxFiles = 10;

struct Size {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// What the assembly needs of one probed file.
struct Source {
    std::optional<double> fps;
    Duration duration{};                   // zero when unknown
    std::optional<Duration> video_duration;  // filled by a caller that measured it
    std::uint32_t width = 0, height = 0;     // as shown: aspect applied, rotation swapped
    bool video = false, audio = false;

    static Source of(const probe::Metadata& m);
};

struct Clip {
    std::optional<std::string> name;  // none: the loaded video
    Source source;
};

struct Named {
    std::string name;
    std::string quoted;  // the input word as written in the words, in double quotes
    std::size_t input = 0;
};

struct Silent {
    std::size_t for_input = 0;  // the clip input it stands in for
    std::size_t input = 0;
    Duration length{};
};

enum class Position { TopLeft, TopRight, BottomLeft, BottomRight, Center };
enum class PipAudio { Main, Inset, Mix };

struct Pip {
    Position position = Position::BottomRight;
    std::uint32_t size_percent = 25;
    PipAudio audio = PipAudio::Main;
};

struct AssembleError {
    enum class Kind {
        TooFewFiles, TooManyFiles, NoVideoStream, NoAudioStream, NoDuration, UnsafeName, NotMedia, PipNeedsTwo,
        TransitionTooLong
    };
    Kind kind = Kind::TooFewFiles;
    std::size_t number = 0;  // the count, or the 1-based clip

    std::string message() const;
};

struct Lowered {
    std::string words;  // for args::split
    Duration expected{};
};

Result<Lowered, AssembleError> lower_with_transition(bool pip, const Pip& settings, const std::vector<Clip>& clips,
                                                     std::string_view output, std::optional<Duration> transition);

// The cross-fade length, or none: picture-in-picture, no video out, no or zero transition.
std::optional<Duration> cross_fade(bool pip, std::string_view output, std::optional<Duration> transition);

std::string frame_rate(std::optional<double> fps);
std::string video_filters(Size clip, Size out, std::string_view rate);
Size fit_inset(Size inset, Size box);
// The silent input standing in for `clip_input`, added after the named inputs when new.
std::size_t silence_for(std::vector<Silent>& silents, std::size_t named_inputs, std::size_t clip_input,
                        Duration length);
std::string seconds_text(Duration d);
std::string arguments(const std::vector<Named>& named, const std::vector<Silent>& silents, std::string_view graph,
                      bool video, bool audio, const segments::Encoding& encoding);

}  // namespace cw::ffmpeg::assemble
