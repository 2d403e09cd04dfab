// Speech recognition inside the process: the samples of one transcription run through a
// loaded speech model from the shared cache and come out as SubRip text. The model sits
// behind a small interface; the whisper.cpp library provides the real one when the build
// found it (embedded_whisper.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/ffmpeg/run_error.h"
#include "core/result.h"
#include "core/whisper/embedded_cache.h"
#include "core/whisper/engine.h"

namespace cw::whisper::embedded {

namespace fs = std::filesystem;

inline constexpr int kMaxThreads = 4;
inline constexpr std::uint32_t kSampleRate = 16'000;

// What one recognition asks of the library.
struct Params {
    int threads = 1;
    std::optional<std::string> language;     // none: the library detects it
    std::function<void(int)> on_progress;    // the library's percentage
    std::function<bool()> should_abort;
};

// One decoding state on a loaded model. Errors are the library's texts.
class DecodingState {
public:
    virtual ~DecodingState() = default;
    virtual Result<void, std::string> run(std::span<const float> samples, const Params& params) = 0;
    virtual int segments() const = 0;
    virtual Result<std::string, std::string> text(int segment) const = 0;
    // In hundredths of a second.
    virtual std::int64_t start(int segment) const = 0;
    virtual std::int64_t end(int segment) const = 0;
};

// A loaded model, shared by every transcription that uses it.
class SpeechModel {
public:
    virtual ~SpeechModel() = default;
    virtual Result<std::unique_ptr<DecodingState>, std::string> start() const = 0;
};

class ModelLoader {
public:
    virtual ~ModelLoader() = default;
    virtual Result<std::shared_ptr<SpeechModel>, std::string> load(const fs::path& path) const = 0;
};

using Cache = ModelCache<ModelKey, SpeechModel>;

// Where recognition takes its models from: a cache and the loader that fills it, and the
// clock that dates a model's uses.
struct Recognition {
    std::shared_ptr<Cache> cache;
    const ModelLoader* loader = nullptr;  // null: no library in this build
    std::function<Clock::time_point()> now{};  // empty: the steady clock

    Clock::time_point time() const { return now ? now() : Clock::now(); }
};

// The process-wide cache with the whisper.cpp loader (no loader without the library).
Recognition library_recognition();
// The whisper.cpp loader (null without the library); it walks the file's layout first
// (model_file::check) and gives the library's own reason when the library refuses it.
const ModelLoader* library_loader();
// Whether this build has the whisper.cpp library.
bool library_present();

// Loads or reuses the model at the absolute `model` path, transcribes, formats as SubRip
// within the sound's length. The model counts as used until the transcription ends.
Result<std::string, engine::TranscribeError> transcribe_with(const fs::path& model, std::span<const float> samples,
                                                             const engine::Language& language,
                                                             const engine::ProgressFn& on_progress,
                                                             const ffmpeg::run::CancelToken& cancel);
Result<std::string, engine::TranscribeError> transcribe_with(const Recognition& recognition, const fs::path& model,
                                                             std::span<const float> samples,
                                                             const engine::Language& language,
                                                             const engine::ProgressFn& on_progress,
                                                             const ffmpeg::run::CancelToken& cancel);

// The key, the idle watch, the cache lookup, the load lock and the load.
Result<std::shared_ptr<SpeechModel>, engine::TranscribeError> load_model(const Recognition& recognition,
                                                                         const fs::path& model);

// The library's percentage as the run's progress: 0.1 + 0.9 × clamp(percent, 0, 100) / 100.
void report_progress(int percent, const engine::ProgressFn& on_progress);
bool abort_on_cancel(const ffmpeg::run::CancelToken& cancel);

// The smaller of the processor count (1 when unknown) and 4.
int thread_count(unsigned reported);

// "01:02:05,500" from hundredths of a second; below 0 counts as 0; hours not wrapped.
std::string srt_time(std::int64_t hundredths);

// The length of the samples in hundredths of a second, rounded down: a cue ends at the
// latest with the sound (a decoder's few extra samples past the media's length, 7.50006 s of
// a 7.5 s file, do not make a cue end after the media does).
std::int64_t sound_hundredths(std::size_t samples);

// Every segment with a non-blank text as one numbered cue, ending at the latest at `length`
// (hundredths); a segment starting at or after it is left out. NoSubtitles when none is left.
Result<std::string, engine::TranscribeError> format_srt(const DecodingState& state, std::int64_t length);

// Starts the idle watch of `cache` once ("cwr-whisper-idle"): every 60 s an idle round.
// The watch ends when the cache is gone (the process-wide one never is).
void start_idle_watch(const std::shared_ptr<Cache>& cache);
// Drops a model unused for 300 s and logs "the idle Whisper model was unloaded".
bool idle_round(Cache& cache, Clock::time_point now);

}  // namespace cw::whisper::embedded
