// The check of an ffmpeg card before anything runs, on a thread "cwr-ffmpeg-check": the chat
// policy and the command gate decide whether the command may run and on which files, the
// inputs of a stream-copied cut are probed for a picture, and the size and time estimate is
// made. The thread answers once with a Checked record. With it, the pure rules on a command
// that the card and its checks share, and the two texts that show a command as one line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/chat/card_cost.h"
#include "core/chat/catalogs.h"
#include "core/chat/ffmpeg_request.h"
#include "core/chat/policy.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/ffmpeg/probe.h"
#include "core/io_error.h"
#include "core/result.h"
#include "core/thread.h"

namespace cw::chat::card_check {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

// The one answer of a card's check thread (a command check or an assembly check).
struct Checked {
    card_cost::CostEstimate estimate;
    std::optional<card_cost::HwRecheck> hw_recheck;
    policy::Decision decision;
    std::vector<Duration> input_durations;  // an assembly's inputs, in order
    std::optional<executor::FfmpegRequest> rebuilt_request;  // an assembly's command
    // A stream-copied cut: whether a probed input has a picture; none when nothing was
    // probed or a probe gave no answer.
    std::optional<bool> picture;

    // No estimate, the decision refused with `text`.
    static Checked refused(std::string text);
};

// What the check thread owns.
struct Job {
    executor::FfmpegRequest request;
    std::optional<fs::path> video;  // loaded when the card was made
    fs::path ffmpeg;
    std::optional<ffmpeg::probe::Duration> duration;  // the video's length as the player knew it
    catalogs::Handle catalogs;
    Duration probe_deadline = ffmpeg::probe::kDeadline;  // per ffprobe run
};

// The sentence refusing a command whose part of the loaded video starts at or after the
// video's end (nothing would be left to write); none when it starts before, or when either
// time is not known.
std::optional<std::string> past_the_end(const ffmpeg::gate::Validated& checked,
                                        const std::optional<ffmpeg::probe::Duration>& duration);

// The thread's work: the record it sends.
Checked run(const Job& job, const CancelFlag& cancel);

struct Started {
    Receiver<Checked> answer;
    CancelFlag cancel;  // raised by the card when the check is no longer wanted
};
// Starts the check thread; `repaint` is called after the answer is sent. Never blocks.
Result<Started, IoError> start(Job job, std::function<void()> repaint,
                               const thread::Launch& launch = thread::launch_detached);

// The ffprobe beside an ffmpeg: the same folder, the file name "ffprobe".
fs::path ffprobe_beside(const fs::path& ffmpeg);

// Whether any of the inputs has a picture, probing each file once (the same file under two
// paths once), in order: true at the first picture, false when every probed one has none,
// none when nothing was probed or a probe failed, timed out or was cancelled.
std::optional<bool> inputs_have_picture(const fs::path& ffprobe, const std::vector<fs::path>& inputs,
                                        const CancelFlag& cancel, Duration deadline = ffmpeg::probe::kDeadline);

// A video codec or a resolution.
bool has_picture(const ffmpeg::probe::Metadata& m);

// "ffmpeg" and the arguments, each after one space, those holding white space in double quotes.
std::string argv_line(const std::vector<std::string>& argv);
// The command line a card shows: the request's, without passing the loaded video a second
// time when the arguments already lead with it ("-i clip.mp4", "-ss t -i clip.mp4").
std::string card_command_line(const executor::FfmpegRequest& request, const std::optional<fs::path>& video);

// Whether one "-map" value selects a picture stream: 0, v, v:N, N:v, N:v:M (and "?" at the end).
bool map_keeps_video(std::string_view value);
// Whether a command keeps the source's picture: no -vn, and no -map or one that selects video.
bool keeps_picture(std::string_view arguments);
// Whether a stream-copied cut that starts after zero may begin without a picture.
// `input_has_picture`: none when not known.
bool copy_cut_risks_picture(const ffmpeg::gate::Validated& checked, std::string_view arguments,
                            std::optional<bool> input_has_picture);

}  // namespace cw::chat::card_check
