// Subtitle edit runs: shift, frame-rate change, convert, merge and re-encode of a subtitle
// file of the video's folder, written as a new file beside it under a name that never
// replaces a file. The edit runs on its own thread ("cwr-subtitle"); the caller polls a
// handle every frame for the one outcome.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/chat/actions.h"
#include "core/chat/executor.h"
#include "core/ffmpeg/run_error.h"
#include "core/subtitles/subtitles.h"

namespace cw::chat::subtitle_edit {

namespace fs = std::filesystem;
using ffmpeg::run::CancelToken;
using Outcome = executor::Finished;

inline constexpr std::string_view kKind = "subtitle_edit";

// A checked subtitle_edit job. Copying it copies every field.
struct SubtitleRequest {
    actions::SubtitleEdit edit;
    fs::path input;
    std::optional<fs::path> second;  // a merge's second file
    std::optional<fs::path> output;  // the output the action named

    // `paths` are the action's resolved paths as the parser gives them: the input, then a
    // merge's second file when the action names one, then the output when it names one.
    static SubtitleRequest make(actions::SubtitleEdit edit, fs::path input, const std::vector<fs::path>& paths);
    SubtitleRequest clone() const { return *this; }
};

class SubtitleRun {
public:
    SubtitleRun(Receiver<Outcome> events, CancelToken cancel, std::optional<Outcome> outcome = std::nullopt)
        : outcome(std::move(outcome)), cancel(std::move(cancel)), events_(std::move(events)) {}
    SubtitleRun(SubtitleRun&&) = default;
    SubtitleRun& operator=(SubtitleRun&&) = delete;
    // Without an outcome: sets the cancel token and returns at once.
    ~SubtitleRun();

    // Never blocks; the outcome once there is one.
    const Outcome* poll();
    // Like poll, blocking at most `limit` for the outcome.
    const Outcome* wait(std::chrono::nanoseconds limit);

    std::optional<Outcome> outcome;
    CancelToken cancel;

private:
    void lost();
    Receiver<Outcome> events_;
};

// The path the edit writes: the action's output when it is usable, else the first free
// derived name beside the input. Creates nothing.
fs::path subtitle_target(const SubtitleRequest& request);

// Starts the edit on a thread "cwr-subtitle" and returns at once.
SubtitleRun start_subtitle(SubtitleRequest request);
// The same with the thread started by `launch`.
SubtitleRun start_subtitle_on(const executor::Launcher& launch, SubtitleRequest request);

// The text the user sees for an error of a subtitle operation.
std::string subtitle_error(const subtitles::SubtitleError& e);

// What follows the created file's name after a re-encode.
std::string reencode_note(std::string_view encoding, const std::optional<std::string>& target_encoding);

}  // namespace cw::chat::subtitle_edit
