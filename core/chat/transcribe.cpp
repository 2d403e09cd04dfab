/*
 * Runs a transcription on a detached worker thread and reports to the caller through a channel.
 * start_transcribe picks the engine and starts the worker, which extracts audio, recognises it,
 * publishes the subtitles, removes its work folder and sends one final outcome. The caller's
 * handle drains the channel in poll or wait and keeps the latest progress and the outcome. Both
 * sides hold the cancel token, and dropping the handle early cancels the run.
 */
#include "core/chat/transcribe.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ffmpeg/run.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::chat::transcribe {
namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::executor";
using whisper::engine::TranscribeError;

constexpr std::string_view kKind = "transcribe";

Outcome failed(std::string text) {
    return {executor::ActionResult::failed(std::move(text)), kKind, std::nullopt, std::nullopt};
}

// Owns the work folder once path is set; an empty path means there is nothing to remove.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        if (path.empty()) return;
        std::error_code ec;
        // The error_code form is used because a filesystem exception leaving a destructor would
        // end the program.
        fs::remove_all(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            log::warn(kTarget, "the transcription work folder {} could not be removed: {}", path.string(), ec.message());
    }
};

// For a stem "talk" and process 4242 the first try is ".talk.transcribe-4242-0", then "-1", up to
// "-999".
Result<fs::path, std::string> make_work_folder(const fs::path& media) {
    const std::string stem = whisper::engine::folder_stem(media);
    const fs::path parent = media.parent_path();
    for (int n = 0; n < 1000; ++n) {
        fs::path p = parent / ("." + stem + ".transcribe-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        // mkdir creates the folder or fails in one step, so two runs cannot both take the same
        // name.
        if (::mkdir(p.c_str(), 0777) == 0) return p;
        // Only a taken name is worth another number; a missing permission, for example, would fail
        // on each try.
        if (errno != EEXIST)
            return err(i18n::tf("Action.TranscriptionNotPrepared", {IoError::from_errno().message()}));
    }
    return err(i18n::tf("Action.TranscriptionNotPrepared", {i18n::tf("Action.NoFreeWorkFolder", {})}));
}

Outcome run_worker(const whisper::engine::TranscriptionEngine& engine, AudioExtractor& extractor,
                   const whisper::engine::Request& request, const Sender<Event>& tx, const CancelToken& cancel,
                   WorkFolder& work) {
    if (cancel.is_cancelled()) return failed(i18n::tf("Action.TranscriptionCancelledNothingRun", {}));
    auto made = make_work_folder(request.media);
    if (!made) return failed(made.error());
    // Set as soon as the folder exists, so each return below leaves it to the destructor.
    work.path = *made;
    const fs::path audio = work.path / "audio.wav";

    tx.send(Report{0.0, Phase::Extracting});
    auto extracted = extractor.extract(
        request.media, audio, request.duration,
        [&](std::optional<double> f) { tx.send(Report{f, Phase::Extracting}); }, cancel);
    // Tested before the extraction result, so a cancelled run reads as cancelled even if the
    // extractor returned an error.
    if (cancel.is_cancelled()) return failed(i18n::tf("Action.TranscriptionCancelled", {}));
    if (!extracted) return failed(i18n::tf("Action.AudioNotExtracted", {extracted.error()}));

    tx.send(Report{0.0, Phase::Recognising});
    // The engine gets the extracted audio in place of the video; the original request is kept
    // because its media path decides where the subtitles are published.
    whisper::engine::Request copy = request;
    copy.media = audio;
    auto written = engine.transcribe(
        copy, [&](const ffmpeg::progress::Progress& p) { tx.send(Report{p.fraction, Phase::Recognising}); }, cancel);
    if (!written) return transcribe_failed(written.error());
    // The last look at the token: a cancel that comes during publishing no longer changes the
    // outcome.
    if (cancel.is_cancelled()) return failed(i18n::tf("Action.TranscriptionCancelled", {}));

    auto published = whisper::engine::publish_beside(*written, request.media, request.language);
    if (!published) return transcribe_failed(published.error());
    return {executor::ActionResult::done(i18n::tf("Action.Created", {utf8::lossy(published->filename().string())})), kKind,
            *published, std::nullopt};
}

}  // namespace

Outcome transcribe_failed(const TranscribeError& e) {
    switch (e.kind) {
        case TranscribeError::Kind::Unavailable: return failed(i18n::tf("Action.NoTranscriptionEngine", {}));
        case TranscribeError::Kind::Cancelled: return failed(i18n::tf("Action.TranscriptionCancelled", {}));
        default: return failed(e.message());
    }
}

Result<void, std::string> FfmpegExtractor::extract(const fs::path& input, const fs::path& output,
                                                   std::optional<std::chrono::nanoseconds> duration,
                                                   const std::function<void(std::optional<double>)>& on_progress,
                                                   const CancelToken& cancel) {
    ffmpeg::run::Job job;
    // This format takes 16000 samples of 2 bytes, or 32,000 bytes a second, so an hour of speech
    // needs about 115 MB beside the video.
    job.command.form = ffmpeg::run::Built{
        input, {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav"}};
    job.ffmpeg = ffmpeg_;
    job.output = output;
    job.expected = duration;
    auto r = ffmpeg::run::run_with_launch_within(
        job, cancel, [&](const ffmpeg::progress::Tracked& t) { on_progress(t.progress.fraction); },
        [](const std::vector<std::string>&) {});
    if (!r) return err(r.error().message());
    return {};
}

Result<TranscribeRun, std::string> start_transcribe(std::unique_ptr<AudioExtractor> extractor, Engines engines,
                                                    whisper::engine::Request request) {
    std::unique_ptr<whisper::engine::TranscriptionEngine> chosen;
    // The order of the list is the preference; null entries are skipped.
    for (auto& e : engines)
        if (e && e->is_available()) {
            chosen = std::move(e);
            break;
        }
    // The engines not chosen are destroyed here, on the caller's thread.
    engines.clear();
    if (!chosen) return err(i18n::tf("Action.NoTranscriptionEngine", {}));

    CancelToken cancel;
    auto ch = make_channel<Event>();
    TranscribeRun run(std::move(ch.receiver), cancel);
    auto started = thread::start_detached(
        "cwr-transcribe", [tx = std::move(ch.sender), extractor = std::move(extractor), engine = std::move(chosen),
                           request = std::move(request), cancel]() mutable {
            Outcome outcome;
            {
                // The inner scope runs the folder's destructor before the send, so a caller that
                // sees the outcome knows the removal has already been tried.
                WorkFolder work;
                outcome = run_worker(*engine, *extractor, request, tx, cancel, work);
            }  // the folder goes before the outcome is sent
            tx.send(std::move(outcome));
        });
    // A thread that did not start still yields a handle, already finished, so the caller handles
    // this failure like that of a run.
    if (!started) run.outcome = failed(i18n::tf("Action.TranscriptionNotStarted", {started.error().message()}));
    return run;
}

void TranscribeRun::take(Event e) {
    if (auto* r = std::get_if<Report>(&e))
        progress = *r;
    else
        outcome = std::get<Outcome>(std::move(e));
}

void TranscribeRun::lost() {
    // The channel also closes after a normal end, when the worker drops its sender; an outcome
    // already received must not be replaced.
    if (outcome) return;
    outcome = executor::thread_lost(kKind);
}

// Drains the queue without blocking, so after several reports only the newest progress remains.
const Outcome* TranscribeRun::poll() {
    for (;;) {
        auto r = events_.try_recv();
        if (r.ok()) {
            take(std::move(*r.value));
            continue;
        }
        if (r.status == RecvStatus::Disconnected) lost();
        break;
    }
    return outcome ? &*outcome : nullptr;
}

const Outcome* TranscribeRun::wait(std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Progress events do not extend the limit, since the deadline is fixed before the loop.
    while (!outcome) {
        auto r = events_.recv_until(deadline);
        if (r.ok()) {
            take(std::move(*r.value));
            continue;
        }
        if (r.status == RecvStatus::Disconnected) lost();
        // One last drain picks up an outcome that arrived just as the time ran out.
        if (r.status == RecvStatus::TimedOut) poll();
        break;
    }
    return outcome ? &*outcome : nullptr;
}

TranscribeRun::~TranscribeRun() {
    if (!events_) return;  // moved from
    // A finished run needs no cancel and no waiting.
    if (poll()) return;
    cancel.cancel();
    // The worker is detached, so nothing joins it; this gives it up to two seconds to stop and
    // remove its folder. After that it goes on alone and only a warning is logged.
    if (!wait(std::chrono::seconds(2)))
        log::warn(kTarget, "chat: a cancelled transcription did not end within {}", "2s");
}

}  // namespace cw::chat::transcribe
