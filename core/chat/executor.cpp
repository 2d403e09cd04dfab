/*
 * Runs an ffmpeg job on a detached thread and carries its events back over a channel to a polled
 * handle. The thread's body sends progress and changed argument lists while ffmpeg works, then one
 * outcome, after a check that a media output really holds a stream. The handle drains the channel
 * in poll or wait, and take files each event into a field. Both sides hold the same cancel token,
 * which the handle's destructor uses when no outcome has arrived.
 */
#include "core/chat/executor.h"

#include <system_error>
#include <utility>

#include "core/chat/card_check.h"
#include "core/debug_fmt.h"
#include "core/ffmpeg/run.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/extensions.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::chat::executor {

namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::executor";

using ffmpeg::run::RunError;

// Lossy, because a native file name need not be valid UTF-8; a path without a last component gives
// empty text.
std::string file_name_text(const fs::path& p) {
    const fs::path name = p.filename();
    return name.empty() ? std::string() : utf8::lossy(name.native());
}

Finished failed(std::string text, retry::Failure failure) {
    return {ActionResult::failed(std::move(text)), kKindFfmpeg, std::nullopt, std::move(failure)};
}

// A media output ffmpeg wrote without any stream in it (a cut that lies past the end of its
// input, say) is no result: it is removed and the run counts as failed. An output that
// cannot be probed is left as it is.
std::optional<Finished> holds_nothing(const ffmpeg::run::Job& job, const fs::path& output,
                                      const ffmpeg::run::CancelToken& cancel) {
    const auto kind = media::extensions::kind_of(output);
    // Folder outputs and names that are neither video nor audio, such as pictures, skip the probe.
    if (job.folder_output || (kind != media::MediaKind::Video && kind != media::MediaKind::Audio)) return std::nullopt;
    // The probe watches the run's own token, so a cancel reaches this step too.
    auto m = ffmpeg::probe::probe_with_cancel(card_check::ffprobe_beside(job.ffmpeg), output,
                                              [&] { return cancel.is_cancelled(); });
    // One picture or one audio stream is enough to keep the file.
    if (!m || !m->has_value() || card_check::has_picture(**m) || !(*m)->audio.empty()) return std::nullopt;
    // The error_code form does not throw: a file that cannot be removed changes only the log line,
    // and the run still counts as failed.
    std::error_code ec;
    fs::remove(output, ec);
    log::info(kTarget, "chat: the ffmpeg output holds neither picture nor sound: {}",
              ec ? "it could not be removed" : "removed");
    std::string text(i18n::text_at(i18n::CURRENT, "Action.NothingWritten"));
    return failed(text, retry::Failure{retry::Failure::Kind::Run, text, {}});
}

}  // namespace

Finished thread_lost(std::string_view kind) {
    log::warn(kTarget, "chat: the {} thread ended without an answer", kind);
    return {ActionResult::failed(std::string(i18n::text_at(i18n::CURRENT, "Action.ThreadLost"))), kind, std::nullopt,
            std::nullopt};
}

Finished cancelled(std::string_view kind, std::string text) {
    return {ActionResult::failed(std::move(text)), kind, std::nullopt, std::nullopt};
}

Finished of_run(const Result<fs::path, RunError>& result) {
    if (result)
        return {ActionResult::done(i18n::tf("Action.Created", {file_name_text(*result)})), kKindFfmpeg, *result,
                std::nullopt};
    const RunError& e = result.error();
    std::string text;
    // Three kinds get a fixed translated text; the rest show the error's own message.
    switch (e.kind) {
        case RunError::Kind::Cancelled: text = i18n::text_at(i18n::CURRENT, "Action.FfmpegCancelled"); break;
        case RunError::Kind::OutputExists: text = i18n::text_at(i18n::CURRENT, "Action.OutputExists"); break;
        case RunError::Kind::OutputReplaced: text = i18n::text_at(i18n::CURRENT, "Action.OutputReplaced"); break;
        default: text = e.message(); break;
    }
    // The failure is built from the error itself, so it does not depend on which card text was
    // chosen above.
    return failed(std::move(text), retry::Failure::from_run_error(e));
}

FfmpegRun::FfmpegRun(Receiver<Event> events, ffmpeg::run::CancelToken cancel, std::optional<Finished> outcome)
    : events_(std::move(events)), outcome_(std::move(outcome)), cancel_(std::move(cancel)) {}

// The token is copied, not moved, so the old handle could still cancel the run. Clearing its
// owned_ keeps its destructor from stopping a run that now belongs to the new handle.
FfmpegRun::FfmpegRun(FfmpegRun&& o) noexcept
    : events_(std::move(o.events_)),
      progress_(std::move(o.progress_)),
      outcome_(std::move(o.outcome_)),
      arguments_(std::move(o.arguments_)),
      cancel_(o.cancel_),
      owned_(std::exchange(o.owned_, false)) {}

FfmpegRun::~FfmpegRun() {
    // Polling first picks up an outcome still waiting in the channel, so a run that has just ended
    // is neither cancelled nor waited for.
    if (!owned_ || poll()) return;
    cancel_.cancel();
    // The thread is detached, so it may go on after this wait runs out; only the handle goes away
    // here.
    if (!wait(kDropWait))
        log::warn(kTarget, "chat: a cancelled ffmpeg run did not end within {}", debug_fmt::duration(kDropWait));
}

// A later event replaces an earlier one of its type, so progress_ is the newest state and not a
// history.
void FfmpegRun::take(Event event) {
    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ffmpeg::progress::Tracked>)
                progress_ = std::move(e);
            else if constexpr (std::is_same_v<E, Arguments>)
                arguments_ = std::move(e.words);
            else
                outcome_ = std::move(e);
        },
        std::move(event));
}

// Storing the loss as the outcome makes later calls return the same answer without logging it
// again.
const Finished* FfmpegRun::lost() {
    outcome_ = thread_lost(kKindFfmpeg);
    return &*outcome_;
}

// Empties the channel before it looks at the outcome, so progress sent ahead of the outcome is
// applied in the same call. The pointer leads into this handle and must not be kept past its move
// or destruction.
const Finished* FfmpegRun::poll() {
    for (;;) {
        auto r = events_.try_recv();
        if (r.ok()) {
            take(std::move(*r.value));
            continue;
        }
        // Checked before the status: once the thread has sent its outcome and ended, the channel
        // is disconnected as well, and that is no loss.
        if (outcome_) return &*outcome_;
        return r.status == RecvStatus::Disconnected ? lost() : nullptr;
    }
}

const Finished* FfmpegRun::wait(Duration timeout) {
    if (outcome_) return &*outcome_;
    // One fixed deadline for the whole wait, so progress events do not prolong it: with a timeout
    // of 2 s, an event after 1.5 s leaves 0.5 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    while (!outcome_) {
        auto r = events_.recv_until(until);
        if (r.ok()) {
            take(std::move(*r.value));
        } else if (r.status == RecvStatus::Disconnected) {
            return lost();
        } else {
            // Time ran out; the run goes on and can be polled or waited for again.
            return nullptr;
        }
    }
    return &*outcome_;
}

Result<void, IoError> launch_named(std::function<void()> body) {
    return thread::start_detached("cwr-ffmpeg", std::move(body));
}

FfmpegRun start(fs::path ffmpeg, ffmpeg::gate::Validated validated, std::optional<Duration> duration, bool replace) {
    return start_on(launch_named, std::move(ffmpeg), std::move(validated), duration, replace);
}

FfmpegRun start_on(const Launcher& launch, fs::path ffmpeg, ffmpeg::gate::Validated validated,
                   std::optional<Duration> duration, bool replace) {
    const ffmpeg::run::CancelToken cancel;
    auto channel = make_channel<Event>();
    // std::function needs a closure it can copy; through the shared pointer all copies use one
    // job, which outlives this call.
    auto job = std::make_shared<ffmpeg::run::Job>(
        ffmpeg::run::Job::from_validated(std::move(ffmpeg), std::move(validated), duration, replace));
    auto started = launch([job, cancel, tx = channel.sender]() {
        const auto result = ffmpeg::run::run_with_launch_within(
            *job, cancel, [&](const ffmpeg::progress::Tracked& t) { tx.send(Event{t}); },
            [&](const std::vector<std::string>& words) { tx.send(Event{Arguments{words}}); });
        // Only a successful run is checked for an empty output. The early return keeps this
        // outcome the only one sent.
        if (result)
            if (auto empty = holds_nothing(*job, *result, cancel)) {
                tx.send(Event{std::move(*empty)});
                return;
            }
        tx.send(Event{of_run(result)});
    });
    // Leaves the thread's closure with the sender. If this one stayed open, a thread that ended
    // without an answer would not show as a disconnect, and poll would go on returning null.
    channel.sender.reset();
    // When no thread started, the handle is born with its outcome: the first poll returns the
    // failure and the destructor has nothing to cancel.
    if (!started) {
        const std::string text = i18n::tf("Action.FfmpegNotStarted", {started.error().message()});
        return FfmpegRun(std::move(channel.receiver), cancel,
                         Finished{ActionResult::failed(text), kKindFfmpeg, std::nullopt,
                                  retry::Failure{retry::Failure::Kind::Run, text, {}}});
    }
    return FfmpegRun(std::move(channel.receiver), cancel);
}

}  // namespace cw::chat::executor
