// Cut lists: the spans of the loaded video to keep (or to remove) turned into the kept
// spans, checked against the video, and written as the ffmpeg words that cut them out
// and join them into one re-encoded output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/probe.h"
#include "core/result.h"

namespace cw::ffmpeg::segments {

using Duration = std::chrono::nanoseconds;
using Span = std::pair<Duration, Duration>;  // start, end from the video's start

inline constexpr std::size_t kMaxSegments = 50;

enum class SegmentMode { Keep, Remove };

// "keep" or "remove", ASCII case ignored; nothing else.
std::optional<SegmentMode> parse_mode(std::string_view text);

// What a probed file offers for cutting.
struct Streams {
    Duration duration{};  // zero when unknown
    bool video = false;   // a video codec with a frame rate, or one that is not a still picture
    bool audio = false;

    static Streams of(const probe::Metadata& m);
};

// The encoder words of an output, by the extension of its output format row; none means
// ffmpeg's default.
struct Encoding {
    std::optional<std::string> video_words;
    std::optional<std::string> audio_words;
    bool has_video = false;
};

struct SegmentError {
    enum class Kind { NoStreams, UnknownDuration, NoSegments, TooManySegments, NotIncreasing, StartsAfterEnd, TooShort, NotMedia };
    Kind kind = Kind::NoSegments;
    std::size_t number = 0;          // TooManySegments: the count; NotIncreasing, StartsAfterEnd: 1-based span
    std::uint64_t duration_ms = 0;   // StartsAfterEnd

    std::string message() const;
};

// Whole milliseconds of a duration (fractions dropped, negative counts as zero).
std::uint64_t millis(Duration d);
// "12.345": whole seconds, a point and three digits of milliseconds.
std::string seconds_text(std::uint64_t ms);

Result<std::vector<Span>, SegmentError> plan_segments(SegmentMode mode, const std::vector<Span>& spans,
                                                      Duration duration, bool video, bool audio);

Duration total(const std::vector<Span>& spans);

std::optional<Encoding> encoding(std::string_view output);

// The words as one text for the command-word reader (graph and labels in double quotes).
// Bounds are written relative to `origin`, where the caller seeks the input to.
Result<std::string, SegmentError> arguments(const std::vector<Span>& kept, Duration origin, bool video, bool audio,
                                            std::string_view output);

// Program-built words (a cut list's or an assembly's) checked by the gate exactly like a
// model's command, so every input they name is confined to the video's folder and opened
// only through the file protocol and the allowed demuxers. `seeks` is where the program
// seeks the loaded video (a cut list's origin). The error is the refusal's sentence.
Result<gate::Validated, std::string> checked(std::string_view words, const std::filesystem::path& video,
                                             std::string_view output, const std::vector<probe::Duration>& seeks,
                                             const catalog::Catalog& catalog);

}  // namespace cw::ffmpeg::segments
