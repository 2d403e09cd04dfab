// What a card looks at once its work created a file: the output's picture, sound and loudness
// (the "cwr-output-probe" thread), the created subtitle file's readability counts (the
// "cwr-subtitle-qa" thread), and whether the result is still there, with the first file of a
// numbered picture series found in its folder (the "cwr-result-check" thread). Each body runs
// on its own thread, owns copies of its inputs and answers on its channel.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/ffmpeg/detect.h"
#include "core/ffmpeg/probe.h"
#include "core/subtitles/qa.h"

namespace cw::chat::card_result {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

inline constexpr std::chrono::seconds kLoudnessLimit{20};

// The output probe's first answer.
struct OutputLook {
    ffmpeg::probe::Metadata metadata;
    bool picture_lost = false;  // no picture, although the reference video has one
};

struct OutputJob {
    fs::path ffprobe;
    fs::path output;
    std::optional<fs::path> reference;  // the source video, when the output should keep its picture
    std::optional<fs::path> ffmpeg;     // for the loudness
    CancelFlag cancel;
    Duration probe_deadline = ffmpeg::probe::kDeadline;
    Duration loudness_limit = kLoudnessLimit;
};

// The output probe's body: sends the look (nothing when the output cannot be probed), then
// for an output with sound the loudness when its measurement is complete and both the
// integrated loudness and the true peak are finite. `repaint` follows each send.
void look_at_output(const OutputJob& job, const Sender<OutputLook>& look, const Sender<ffmpeg::detect::Loudness>& loudness,
                    const std::function<void()>& repaint);

// A counter in a file name: "frame_%03d.png" is prefix "frame_" and suffix ".png"; "%%" is a
// literal "%" of the prefix.
struct Counter {
    std::string prefix, suffix;
    bool operator==(const Counter&) const = default;
};
// None when the name holds no "%", digits and "d" (or is not valid UTF-8).
std::optional<Counter> counter_in(std::string_view name);

// The folder's entry whose name is the prefix, a number (ASCII digits that fit 64 bits) and
// the suffix, with the smallest number; the first listed on a tie. None on a listing error.
std::optional<fs::path> first_numbered(const fs::path& folder, const Counter& counter);

// The result check's answer: whether the file tested exists, and the first file of a series
// when the check looked for one.
struct ResultLook {
    bool exists = false;
    std::optional<fs::path> first;
};
using FileTest = std::function<bool(const fs::path&)>;

// The result check's body: with a counter, the series' first file in the result's folder is
// found and tested (no file: not there); else `path` is tested.
ResultLook look_at_result(const fs::path& path, const std::optional<Counter>& counter, const FileTest& test);

// An existing regular file, links followed; any error is false.
bool regular_file(const fs::path& path);

// The readability counts of a subtitle file; none when it cannot be read or holds no cue.
std::optional<subtitles::qa::Issues> subtitle_qa(const fs::path& path);

}  // namespace cw::chat::card_result
