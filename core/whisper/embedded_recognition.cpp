/*
 * Turns samples into SubRip text with a cached speech model. transcribe_with obtains the model
 * through load_model, runs a fresh decoding state on it and hands the segments to format_srt. The
 * cache in Recognition is shared between transcriptions and a detached idle thread, which unloads
 * a model nobody has used for a while. A transcription holds its own reference throughout, so
 * dropping the cache entry does not free a model in use.
 */
#include "core/whisper/embedded_recognition.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::whisper::embedded {

namespace {

constexpr std::string_view kTarget = "clipwright_core::whisper::embedded";

using engine::TranscribeError;
using Kind = TranscribeError::Kind;

}  // namespace

// A model file replaced under the same path differs in time or size, so the old entry no longer
// matches and the new file is loaded.
bool ModelKey::operator==(const ModelKey& o) const {
    return len == o.len && modified == o.modified && paths::same_components(path, o.path);
}

Result<ModelKey, IoError> ModelKey::of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(IoError::from_errno());
    ModelKey key;
    key.path = path;
    key.modified = Time{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    key.len = static_cast<std::uint64_t>(st.st_size);
    return key;
}

bool idle_round(Cache& cache, Clock::time_point now) {
    if (!cache.idle_pass(now)) return false;
    log::info(kTarget, "the idle Whisper model was unloaded");
    return true;
}

void start_idle_watch(const std::shared_ptr<Cache>& cache) {
    // The thread holds only a weak reference while it sleeps; a shared one would keep the cache
    // alive for good.
    std::call_once(cache->idle_started(), [weak = std::weak_ptr<Cache>(cache)] {
        auto started = thread::start_detached("cwr-whisper-idle", [weak] {
            for (;;) {
                // With rounds of 60 s and a limit of 300 s, a model goes roughly 300 to 360 s
                // after its last use.
                std::this_thread::sleep_for(kIdleRound);
                const auto cache = weak.lock();
                if (!cache) return;
                idle_round(*cache, Clock::now());
            }
        });
        // Loading goes on without the watch. The once flag is spent, so no later call tries again.
        if (!started) log::warn(kTarget, "the Whisper idle thread could not start: {}", started.error().message());
    });
}

Result<std::shared_ptr<SpeechModel>, TranscribeError> load_model(const Recognition& recognition,
                                                                 const fs::path& model) {
    auto key = ModelKey::of(model);
    if (!key) return err(TranscribeError::failed("the Whisper model could not be loaded: " + key.error().message()));
    Cache& cache = *recognition.cache;
    start_idle_watch(recognition.cache);
    // Looked up before taking the load lock, so a hit does not wait while another model loads.
    if (auto hit = cache.cached(*key, recognition.time())) return hit;

    std::lock_guard loading(cache.load_lock());
    // Another transcription may have loaded this model while this one waited for the lock.
    if (auto hit = cache.cached(*key, recognition.time())) return hit;
    // Dropped before loading, so the cache does not keep the old model in memory beside the new
    // one. If the load fails, the cache stays empty.
    cache.drop();
    auto loaded = recognition.loader->load(model);
    if (!loaded) return err(TranscribeError::failed("the Whisper model could not be loaded: " + loaded.error()));
    cache.store(std::move(*key), *loaded, recognition.time());
    return std::move(*loaded);
}

void report_progress(int percent, const engine::ProgressFn& on_progress) {
    if (!on_progress) return;
    // Recognition continues where decoding stopped at 0.1: 50 percent becomes 0.55.
    const double p = std::clamp(percent, 0, 100);
    on_progress(ffmpeg::progress::Progress{0.1 + 0.9 * p / 100.0, std::nullopt, false});
}

bool abort_on_cancel(const ffmpeg::run::CancelToken& cancel) { return cancel.is_cancelled(); }

int thread_count(unsigned reported) {
    return static_cast<int>(std::clamp<unsigned>(reported, 1, kMaxThreads));
}

std::string srt_time(std::int64_t hundredths) {
    // Clamped before the multiplication, so that times ten cannot overflow.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max() / 10;
    const std::int64_t ms = std::clamp<std::int64_t>(hundredths, 0, kMost) * 10;
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

std::int64_t sound_hundredths(std::size_t samples) {
    // 160 samples to a hundredth: 120,001 samples give 750, which is 7.50 s.
    constexpr std::size_t kPerHundredth = kSampleRate / 100;
    return static_cast<std::int64_t>(samples / kPerHundredth);
}

Result<std::string, TranscribeError> format_srt(const DecodingState& state, std::int64_t length) {
    std::string out;
    int number = 0;
    const int n = state.segments();
    for (int i = 0; i < n; ++i) {
        auto text = state.text(i);
        if (!text) return err(TranscribeError::failed("a Whisper segment was not text: " + text.error()));
        // Invalid UTF-8 is replaced rather than failing the transcription. `trimmed` is a view
        // into `clean`, which must live until the cue is formatted.
        const std::string clean = utf8::lossy(*text);
        const std::string_view trimmed = utf8::trim(clean);
        if (trimmed.empty()) continue;
        // A segment without timestamps spans its whole 30 s window, which may reach past
        // the end of the sound.
        const std::int64_t start = std::max<std::int64_t>(state.start(i), 0);
        // Also keeps the clamp below valid, since its lower bound must not exceed its upper one.
        if (start >= length) continue;
        // In a sound of 750, a segment from 0 to 3000 ends at 750; an end before the start becomes
        // the start.
        const std::int64_t end = std::clamp(state.end(i), start, length);
        out += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, srt_time(start), srt_time(end), trimmed);
    }
    // Counts the cues kept, so segments that were all blank or past the end also give NoSubtitles.
    if (number == 0) return err(TranscribeError::of(Kind::NoSubtitles));
    return out;
}

Result<std::string, TranscribeError> transcribe_with(const Recognition& recognition, const fs::path& model,
                                                     std::span<const float> samples, const engine::Language& language,
                                                     const engine::ProgressFn& on_progress,
                                                     const ffmpeg::run::CancelToken& cancel) {
    if (!recognition.loader || !recognition.cache) return err(TranscribeError::of(Kind::Unavailable));
    auto loaded = load_model(recognition, model);
    if (!loaded) return err(std::move(loaded).error());
    // Held to the end of the call: the second reference is how idle_pass sees that the model is in
    // use.
    const std::shared_ptr<SpeechModel> shared = std::move(*loaded);
    // The idle time counts from the end of the transcription, however it ends.
    struct LastUse {
        const Recognition& recognition;
        const std::shared_ptr<SpeechModel>& model;
        // Runs on each return below and, being declared after `shared`, before that reference is
        // released. The idle watch therefore never finds the model free with an outdated last use.
        ~LastUse() { recognition.cache->used(model, recognition.time()); }
    } last_use{recognition, shared};

    auto started = shared->start();
    if (!started) return err(TranscribeError::failed("the Whisper model could not start: " + started.error()));
    // Declared after `shared`, so the state is destroyed before the model it runs on can be.
    std::unique_ptr<DecodingState> state = std::move(*started);
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));

    Params params;
    params.threads = thread_count(std::thread::hardware_concurrency());
    if (language.kind == engine::Language::Kind::Code) params.language = language.code;
    // Both callbacks refer to this call's arguments and must not be kept beyond it.
    params.on_progress = [&on_progress](int percent) { report_progress(percent, on_progress); };
    params.should_abort = [&cancel] { return abort_on_cancel(cancel); };

    auto ran = state->run(samples, params);
    // Checked before the result, because an aborted run may come back as an error and should count
    // as cancelled, not failed.
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));
    if (!ran) return err(TranscribeError::failed("the Whisper transcription failed: " + ran.error()));
    if (state->segments() < 1) return err(TranscribeError::of(Kind::NoSubtitles));
    return format_srt(*state, sound_hundredths(samples.size()));
}

Result<std::string, TranscribeError> transcribe_with(const fs::path& model, std::span<const float> samples,
                                                     const engine::Language& language,
                                                     const engine::ProgressFn& on_progress,
                                                     const ffmpeg::run::CancelToken& cancel) {
    return transcribe_with(library_recognition(), model, samples, language, on_progress, cancel);
}

}  // namespace cw::whisper::embedded
