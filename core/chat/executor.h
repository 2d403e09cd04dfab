// Running one accepted ffmpeg action on its own thread ("cwr-ffmpeg") behind a handle the
// action card polls every frame: progress, the argument list really run, and exactly one
// outcome. The outcome types are shared with the other action runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/chat/retry.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/ffmpeg/progress.h"
#include "core/ffmpeg/run_error.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::chat::executor {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kKindFfmpeg = "ffmpeg";
inline constexpr std::chrono::seconds kDropWait{2};

struct ActionResult {
    enum class Kind { Done, Failed };
    Kind kind = Kind::Failed;
    std::string text;                   // the line the card shows
    std::optional<std::string> detail;  // a further line; ffmpeg runs leave it empty

    static ActionResult done(std::string t) { return {Kind::Done, std::move(t), std::nullopt}; }
    static ActionResult failed(std::string t) { return {Kind::Failed, std::move(t), std::nullopt}; }
    bool is_done() const { return kind == Kind::Done; }
    bool operator==(const ActionResult&) const = default;
};

// The final outcome of any action run.
struct Finished {
    ActionResult result;
    std::string_view kind;                  // "ffmpeg", "transcribe", "subtitle_edit", "translate_subtitles"
    std::optional<fs::path> output;         // the published output (a pattern for a file series)
    std::optional<retry::Failure> failure;  // empty on success
};

// Logs that the kind's thread ended without an answer and gives the failure the card
// shows; no repair request follows it.
Finished thread_lost(std::string_view kind);
// Failed with `text`, no output, no failure.
Finished cancelled(std::string_view kind, std::string text);

// What a finished ffmpeg run reports for its result.
Finished of_run(const Result<fs::path, ffmpeg::run::RunError>& result);

struct Arguments {
    std::vector<std::string> words;
};
using Event = std::variant<ffmpeg::progress::Tracked, Arguments, Finished>;

class FfmpegRun {
public:
    FfmpegRun(Receiver<Event> events, ffmpeg::run::CancelToken cancel, std::optional<Finished> outcome = std::nullopt);
    FfmpegRun(FfmpegRun&& o) noexcept;
    FfmpegRun& operator=(FfmpegRun&&) = delete;
    FfmpegRun(const FfmpegRun&) = delete;
    FfmpegRun& operator=(const FfmpegRun&) = delete;
    // Asks a run without an outcome to stop and waits for it at most two seconds.
    ~FfmpegRun();

    // Never blocks: applies every waiting event; the outcome once there is one.
    const Finished* poll();
    // At most `timeout` for the outcome.
    const Finished* wait(Duration timeout);
    void take(Event event);
    void cancel() const { cancel_.cancel(); }

    const std::optional<ffmpeg::progress::Tracked>& progress() const { return progress_; }
    const std::optional<Finished>& outcome() const { return outcome_; }
    // Only after a loudness measurement changed the command.
    const std::optional<std::vector<std::string>>& arguments() const { return arguments_; }
    const ffmpeg::run::CancelToken& cancel_token() const { return cancel_; }

private:
    const Finished* lost();

    Receiver<Event> events_;
    std::optional<ffmpeg::progress::Tracked> progress_;
    std::optional<Finished> outcome_;
    std::optional<std::vector<std::string>> arguments_;
    ffmpeg::run::CancelToken cancel_;
    bool owned_ = true;  // false once moved from
};

// Starts `body` on a thread of its own that is never joined, or says why it could not.
using Launcher = std::function<Result<void, IoError>(std::function<void()> body)>;
// The run thread "cwr-ffmpeg".
Result<void, IoError> launch_named(std::function<void()> body);

// Starts the run and returns at once. `duration` is the input's probed length (for the
// progress fraction); `replace` says the user agreed to replace an existing output.
FfmpegRun start(fs::path ffmpeg, ffmpeg::gate::Validated validated, std::optional<Duration> duration, bool replace);
FfmpegRun start_on(const Launcher& launch, fs::path ffmpeg, ffmpeg::gate::Validated validated,
                   std::optional<Duration> duration, bool replace);

}  // namespace cw::chat::executor
