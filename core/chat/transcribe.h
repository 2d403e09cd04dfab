// Transcription runs: the first available engine turns the loaded video's speech into a
// SubRip file beside it. A worker thread extracts the audio into a private work folder
// beside the video, hands it to the engine, publishes the subtitles and removes the
// folder; the caller polls a handle every frame.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/chat/executor.h"
#include "core/ffmpeg/run_error.h"
#include "core/result.h"
#include "core/whisper/engine.h"

namespace cw::chat::transcribe {

namespace fs = std::filesystem;
using ffmpeg::run::CancelToken;

// The run's outcome is the action runs' shared one (kind "transcribe").
using Outcome = executor::Finished;

enum class Phase { Extracting, Recognising };

struct Report {
    std::optional<double> fraction;
    Phase phase = Phase::Extracting;
};

using Event = std::variant<Report, Outcome>;

class AudioExtractor {
public:
    virtual ~AudioExtractor() = default;
    // Writes the input's audio as `output`; the error is a sentence for the user.
    virtual Result<void, std::string> extract(const fs::path& input, const fs::path& output,
                                              std::optional<std::chrono::nanoseconds> duration,
                                              const std::function<void(std::optional<double>)>& on_progress,
                                              const CancelToken& cancel) = 0;
};

// Mono 16-bit PCM WAV at 16 kHz through the installed ffmpeg.
class FfmpegExtractor final : public AudioExtractor {
public:
    explicit FfmpegExtractor(fs::path ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}
    Result<void, std::string> extract(const fs::path& input, const fs::path& output,
                                      std::optional<std::chrono::nanoseconds> duration,
                                      const std::function<void(std::optional<double>)>& on_progress,
                                      const CancelToken& cancel) override;

private:
    fs::path ffmpeg_;
};

using Engines = std::vector<std::unique_ptr<whisper::engine::TranscriptionEngine>>;

class TranscribeRun {
public:
    TranscribeRun(Receiver<Event> events, CancelToken cancel) : cancel(std::move(cancel)), events_(std::move(events)) {}
    TranscribeRun(TranscribeRun&&) = default;
    TranscribeRun& operator=(TranscribeRun&&) = delete;
    ~TranscribeRun();

    // Takes every waiting event; the outcome once there is one.
    const Outcome* poll();
    // Like poll, blocking at most `limit` for the outcome.
    const Outcome* wait(std::chrono::nanoseconds limit);

    std::optional<Report> progress;
    std::optional<Outcome> outcome;
    CancelToken cancel;

private:
    void take(Event e);
    void lost();
    Receiver<Event> events_;
};

// Starts the first available engine on a thread "cwr-transcribe"; the error text when none is.
Result<TranscribeRun, std::string> start_transcribe(std::unique_ptr<AudioExtractor> extractor, Engines engines,
                                                    whisper::engine::Request request);

// The failed outcome for an engine's error.
Outcome transcribe_failed(const whisper::engine::TranscribeError& e);

}  // namespace cw::chat::transcribe
