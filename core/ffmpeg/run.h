// Running one ffmpeg job to its end on the caller's thread: the final argument list, the
// staged output, ffmpeg with three pipes, its progress and error output read on two
// reader threads, cancellation ("q", then a kill two seconds later), and publishing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ffmpeg/gate_validated.h"
#include "core/ffmpeg/progress.h"
#include "core/ffmpeg/run_error.h"
#include "core/ffmpeg/staging.h"
#include "core/result.h"
#include "core/wait_clock.h"

namespace cw::ffmpeg::run {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

// A command the program composes itself: the words go between the input and the output.
struct Built {
    fs::path video;
    std::vector<std::string> words;
};

// A command the gate accepted (its final words from Validated::argv_to), or a built one.
struct Command {
    std::variant<gate::Validated, Built> form;

    // The folder ffmpeg runs in: the video's parent when that is absolute.
    std::optional<fs::path> folder() const;
};

struct Job {
    Command command;
    fs::path ffmpeg;
    fs::path output;                    // for a folder output, the pattern ("…/frame_%04d.png")
    std::optional<Duration> expected;   // media length the output covers
    bool folder_output = false;
    bool replace = false;
    // The clock the grace between "q" and the kill is counted on.
    wait_clock::WaitClock* stop_clock = &wait_clock::steady();

    // `duration` is the loaded video's; the command's input seek is taken off it.
    static Job from_validated(fs::path ffmpeg, gate::Validated validated, std::optional<Duration> duration,
                              bool replace);
};

inline constexpr std::chrono::seconds kLoudnessLimit{20};

inline constexpr std::size_t kErrorTail = 500;
inline constexpr std::chrono::milliseconds kRound{50};
inline constexpr std::chrono::seconds kStopGrace{2};

// The leading switches every run gets.
std::vector<std::string> leading_words();

// The words after the program name, ending with `output` (the staged path).
std::vector<std::string> arguments(const Command& command, const fs::path& output);

// The list a card shows: the output replaced by the first staging candidate (number 0),
// without looking at the disk.
std::vector<std::string> launch_argv(const gate::Validated& validated);

// Joined onto the current folder unless it begins with "/"; unchanged when the current
// folder cannot be read. Nothing is normalised.
fs::path absolute(const fs::path& path);

using ProgressFn = std::function<void(const progress::Tracked&)>;
using LaunchFn = std::function<void(const std::vector<std::string>&)>;

// Runs the job; gives the absolute final path, or why there is no output.
Result<fs::path, RunError> run_with_launch_within(const Job& job, const CancelToken& cancel,
                                                  const ProgressFn& on_progress, const LaunchFn& on_launch);

}  // namespace cw::ffmpeg::run
