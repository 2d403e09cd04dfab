// Run, the queue's request, the start of a card's work, and Cancel.
#include <algorithm>

#include <fmt/format.h>

#include "app/ui/action_card/action_card.h"
#include "core/chat/estimate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/whisper/embedded.h"
#include "core/whisper/ffmpeg_filter.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using chat::card_cost::SizeKind;
using whisper::engine::Language;

constexpr std::string_view kLog = "Clipwright::ui::action_card";
constexpr std::string_view kNeverAccepted = "the command was never accepted: nothing was run";

std::chrono::nanoseconds nanos(const card::Duration& d) { return d.as_nanoseconds(); }

// Rebuilds the state from what the card already knows, without looking at the disk.
whisper::models::ModelState model_state(const chat::cards::SpeechModel& m) {
    using K = whisper::models::ModelState::Kind;
    return {m.installed ? K::Installed : K::Missing, m.row, m.path};
}

}  // namespace

namespace action_card {

// Two missing videos count as the same, so a card made without a video stays valid while none is
// loaded. One missing and one present differ.
bool same_video(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    return paths::same_components(*a, *b);
}

// Only asks the work to stop. The job stays where it is, and its end still arrives through poll.
// The handles differ: two have a cancel method, the others a member to cancel.
void Job::cancel() {
    std::visit(
        [](auto& handle) {
            using H = std::decay_t<decltype(handle)>;
            if constexpr (std::is_same_v<H, chat::translation::TranslateRun> ||
                          std::is_same_v<H, chat::executor::FfmpegRun>)
                handle.cancel();
            else
                handle.cancel.cancel();
        },
        run);
}

}  // namespace action_card

// Gives the reason why the output does not fit, or nothing when there is no cost, no size to judge
// or no known folder. The card's own `free_space` goes before the figure that came with the cost.
std::optional<std::string> ActionCard::room_short() const {
    if (!cost || cost->size_kind == SizeKind::None || !output_folder) return std::nullopt;
    const chat::estimate::Estimate e{cost->size_kind == SizeKind::Unknown, cost->size, cost->time};
    return chat::estimate::why_blocked(e, free_space ? free_space : cost->free_space, *output_folder);
}

// Acts in two phases only. Ready goes through enqueue; a Batch hands over its lines one by one. A
// card in Confirm is not started here, since its output already exists and it needs a yes to
// replace it.
void ActionCard::run(const std::optional<fs::path>& loaded_video) {
    if (std::holds_alternative<ph::Ready>(phase)) {
        if (room_short()) {
            log::info(kLog, "chat: ffmpeg action not started, its output does not fit in its folder");
            return;
        }
        enqueue(false, loaded_video);
        return;
    }
    const auto* batch = std::get_if<ph::Batch>(&phase);
    if (!batch) return;
    if (!card::same_video(video, loaded_video)) {
        log::info(kLog, "chat: batch refused, the loaded video changed since its card was shown");
        phase = ph::Blocked{i18n::Text::of("Card.VideoChanged")};
        return;
    }
    // Counts all the lines of the batch, the refused ones too, not just those that would run.
    const std::size_t files = batch->batch ? batch->batch->rows.size() : 0;
    if (files > card::kBatchConfirmAbove && !batch->count_confirmed) {
        log::info(kLog, "chat: batch not started, the user has not confirmed its count");
        return;
    }
    using RK = card::RowState::Kind;
    std::vector<chat::batch::JobSpec> kept;
    if (batch->batch)
        for (auto& j : batch->batch->jobs(title)) {
            if (j.index >= rows.size()) continue;
            const RK k = rows[j.index].kind;
            // A line that would replace a file is kept only after the user agreed to replacing.
            // Lines in any other state are left out, so a second press does not queue those
            // already waiting.
            if (k == RK::Ready || (k == RK::WouldReplace && batch->replace_confirmed)) kept.push_back(std::move(j));
        }
    // Leaves before the outbox or a row is touched, so the user can still confirm and press again.
    if (kept.empty()) {
        log::info(kLog, "chat: batch not started, no line is ready to run");
        return;
    }
    if (preview_shown) outbox.leave_preview = true;
    log::info(kLog, "chat: batch run clicked, {} file(s) queued", kept.size());
    for (auto& j : kept) {
        // The label and the output are moved out, but the index is still whole for the row's
        // change to Waiting below.
        outbox.queued_rows.emplace_back(j.index, card::QueueRequest{std::move(j.label), {j.input}, video, std::move(j.output)});
        rows[j.index] = {RK::Waiting, {}};
    }
    started_at = std::chrono::steady_clock::now();
}

// Collects the files the work reads and the one it writes, without changing the card. What can be
// refused early is refused here, so that a card that could not start does not take a place in the
// queue.
Result<card::QueueRequest, i18n::Text> ActionCard::queue_request() const {
    card::QueueRequest q{title, {}, video, std::nullopt};
    const auto built = std::visit(
        [&](const auto& w) -> Result<void, i18n::Text> {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, card::work::Ffmpeg>) {
                if (!ffmpeg || !validated) return err(i18n::Text(std::string(kNeverAccepted)));
                if (video) q.inputs.push_back(*video);
                for (auto& extra : validated->extra_input_files()) q.inputs.push_back(std::move(extra));
                q.output = validated->output;
            } else if constexpr (std::is_same_v<W, card::work::Transcription>) {
                if (!ffmpeg) return err(i18n::Text::of("Card.NoFfmpeg"));
                // The parsed language is not kept: job parses it again. The test here only brings
                // the refusal forward.
                if (!Language::parse(w.language)) return err(i18n::Text::of("Transcribe.BadLanguage", {w.language}));
                q.inputs.push_back(w.video);
                // The subtitles go beside the video under its own name: talk.mp4 gives talk.srt.
                q.output = fs::path(w.video).replace_extension("srt");
            } else if constexpr (std::is_same_v<W, card::work::SubtitleEdit>) {
                q.inputs.push_back(w.request.input);
                if (w.request.second) q.inputs.push_back(*w.request.second);
                q.output = w.request.output;
            } else {
                q.inputs.push_back(w.request.input);
                q.output = w.request.output;
            }
            return {};
        },
        work);
    if (!built) return err(built.error());
    return q;
}

void ActionCard::refuse(i18n::Text why) {
    // The event copies the text before the phase takes it; the other way round it would log an
    // emptied one.
    events.push_back(log_view::event::Failed{why.str(), {}});
    phase = ph::Failed{std::move(why)};
}

// Either leaves the request in the outbox for the queue or starts the work in this very call, as
// `start_at_once` says. `run_anyway` means that an existing output may be replaced; it is kept in
// the Queued phase or passed to job.
void ActionCard::enqueue(bool run_anyway, const std::optional<fs::path>& loaded_video) {
    if (!std::holds_alternative<ph::Ready>(phase) && !std::holds_alternative<ph::Confirm>(phase)) return;
    if (preview_shown) outbox.leave_preview = true;
    if (!card::same_video(video, loaded_video)) {
        log::info(kLog, "chat: action refused, the loaded video changed since its card was shown");
        phase = ph::Blocked{i18n::Text::of("Card.VideoChanged")};
        return;
    }
    // This local hides the member `request` for the rest of the function. job() still works from
    // the member.
    auto request = queue_request();
    if (!request) return refuse(std::move(request).error());
    if (!start_at_once) {
        phase = ph::Queued{run_anyway};
        outbox.queued = std::move(*request);
        return;
    }
    // The work is started before the phase, the time and the log change, so a failed start leaves
    // through refuse with no Started event behind it.
    auto started_job = job(run_anyway);
    if (!started_job) return refuse(std::move(started_job).error());
    log::info(kLog, "chat: action started at once, the queue was empty");
    started_at = std::chrono::steady_clock::now();
    events.push_back(started_event());
    phase = ph::Running{std::nullopt, std::nullopt, card::Stage::None,
                        std::make_unique<card::Job>(std::move(*started_job))};
    // The same request goes to `started` and not to `queued`, because the work is already running.
    outbox.started = std::move(*request);
}

// Builds the work and starts it at once; the Job returned is the handle to it, so the caller must
// keep it. The conditions tested by queue_request are tested again, as a queued card may be
// started much later.
Result<card::Job, i18n::Text> ActionCard::job(bool run_anyway) {
    return std::visit(
        [&](auto& w) -> Result<card::Job, i18n::Text> {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, card::work::Ffmpeg>) {
                if (!ffmpeg || !validated) return err(i18n::Text(std::string(kNeverAccepted)));
                log::info(kLog, "chat: ffmpeg action started by the user{}", run_anyway ? ", replacing its output" : "");
                // The cut list's total goes before the video's duration. With neither, the length
                // stays empty.
                std::optional<std::chrono::nanoseconds> length;
                if (request.kept) length = request.kept->total;
                else if (duration) length = nanos(*duration);
                return card::Job{chat::executor::start(*ffmpeg, *validated, length, run_anyway)};
            } else if constexpr (std::is_same_v<W, card::work::Transcription>) {
                if (!ffmpeg) return err(i18n::Text::of("Card.NoFfmpeg"));
                auto language = Language::parse(w.language);
                if (!language) return err(i18n::Text::of("Transcribe.BadLanguage", {w.language}));
                const whisper::models::ModelState model = model_state(w.model);
                // The local engines read the model file: without it the cloud service, when
                // there is one, transcribes.
                chat::transcribe::Engines engines;
                if (model.installed()) {
                    // The catalog is only peeked at. If it is not there yet, the filter counts as
                    // missing.
                    const auto catalog = catalogs ? catalogs->peek(*ffmpeg) : nullptr;
                    const bool filter = catalog && catalog->has_filter("whisper");
                    // The engines are listed with the local ones first and the cloud last. Without
                    // the installed model the cloud is the only one, and without that too the list
                    // is handed over empty.
                    engines.push_back(std::make_unique<whisper::ffmpeg_filter::FfmpegFilterEngine>(*ffmpeg, filter));
                    engines.push_back(std::make_unique<whisper::embedded::EmbeddedEngine>(*ffmpeg));
                }
                if (cloud_engine) engines.push_back(std::make_unique<whisper::cloud::CloudEngine>(*cloud_engine));
                log::info(kLog, "chat: transcription started by the user");
                std::optional<std::chrono::nanoseconds> length;
                if (duration) length = nanos(*duration);
                auto run = chat::transcribe::start_transcribe(
                    std::make_unique<chat::transcribe::FfmpegExtractor>(*ffmpeg), std::move(engines),
                    whisper::engine::Request{model, w.video, std::move(*language), length});
                if (!run) return err(i18n::Text(std::move(run).error()));
                return card::Job{std::move(*run)};
            } else if constexpr (std::is_same_v<W, card::work::SubtitleEdit>) {
                log::info(kLog, "chat: subtitle edit started by the user");
                return card::Job{chat::subtitle_edit::start_subtitle(w.request.clone())};
            } else {
                if (!w.link) return err(i18n::Text::of("Chat.NoProvider"));
                log::info(kLog, "chat: subtitle translation started by the user with {}",
                          w.link->spec ? std::string(w.link->spec->name) : std::string("?"));
                return card::Job{chat::translation::start_translate_with(w.request, *w.link, chat::translation::kCardLimits)};
            }
        },
        work);
}

// What Cancel does depends on the phase. A card that has not started is dismissed, running work is
// asked to stop, and a batch stays on show with its lines marked. A preview, running or finished,
// is given up in every case.
void ActionCard::cancel() {
    if (preview_run) {
        log::info(kLog, "chat: five-second preview cancelled by the user");
        if (preview_run->cancel) preview_run->cancel->store(true);
        preview_run.reset();
    }
    outbox.preview.reset();  // a finished preview's folder goes with it
    if (preview_shown) outbox.leave_preview = true;

    using RK = card::RowState::Kind;
    // `p` refers into `phase`, so giving `phase` a new value destroys it. Each branch therefore
    // reads what it needs from `p` first and does not touch it after the change; a new branch must
    // do the same.
    std::visit(
        [&](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ph::Checking>) {
                if (p.cancel) p.cancel->store(true);
                phase = ph::Dismissed{};
            } else if constexpr (std::is_same_v<P, ph::ReadingSubtitles> || std::is_same_v<P, ph::Ready> ||
                                 std::is_same_v<P, ph::Confirm> || std::is_same_v<P, ph::Queued>) {
                phase = ph::Dismissed{};
            } else if constexpr (std::is_same_v<P, ph::ModelAsked> || std::is_same_v<P, ph::ModelDownloading>) {
                // A model nobody asked for yet: nothing downloads, the card goes like a Ready one.
                if (std::is_same_v<P, ph::ModelAsked> && !model_download_asked) {
                    phase = ph::Dismissed{};
                    return;
                }
                log::info(kLog, "chat: the Whisper model download cancelled by the user");
                phase = ph::Refused{i18n::Text::of("Transcribe.ModelCancelled", {model_name()})};
            } else if constexpr (std::is_same_v<P, ph::Running>) {
                if (p.job) {
                    log::info(kLog, "chat: action cancelled by the user");
                    // The phase stays Running: poll_running sees the job's end and finishes the
                    // card.
                    p.job->cancel();
                }
            } else if constexpr (std::is_same_v<P, ph::Refused>) {
                // A refused transcription still offers its Cancel: the card goes.
                if (std::holds_alternative<card::work::Transcription>(work)) phase = ph::Dismissed{};
            } else if constexpr (std::is_same_v<P, ph::Batch>) {
                log::info(kLog, "chat: batch cancelled by the user");
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    // A line not yet handed over is just marked. One that waits or runs goes
                    // through cancel_row, because the queue or the job must hear of it too.
                    const RK k = rows[i].kind;
                    if (k == RK::Ready || k == RK::WouldReplace) rows[i] = {RK::NotRun, i18n::t("Card.Cancelled")};
                    else if (k == RK::Waiting || k == RK::Running) cancel_row(i);
                }
            }
        },
        phase);
}

// A waiting line is struck and reported in `cancelled_rows`. A running one is marked at once, and
// its end is reported once: by poll_line_job if the card holds its job, or here if not. An index
// outside the rows, or a line already over, changes nothing.
void ActionCard::cancel_row(std::size_t row) {
    if (row >= rows.size()) return;
    using RK = card::RowState::Kind;
    if (rows[row].kind == RK::Waiting) {
        rows[row] = {RK::NotRun, i18n::t("Card.Cancelled")};
        outbox.cancelled_rows.push_back(row);
    } else if (rows[row].kind == RK::Running) {
        log::info(kLog, "chat: batch line {} cancelled while it ran", row);
        rows[row] = {RK::NotRun, i18n::t("Card.Cancelled")};
        // The attached job is this line's unless another line is named as the running one.
        if (batch_job && (!running_line || *running_line == row)) {
            // Tells poll_line_job to word the end as cancelled. That call also sends the line's
            // end, so none is sent here.
            line_cancelled = true;
            batch_job->cancel();
        } else {
            // No job will report this line, so its end is sent from here.
            batch_running = false;
            outbox.line_ends.push_back(card::LineEnd{row, true, i18n::t("Card.Cancelled")});
        }
    }
}

// Raises every stop flag and returns without waiting. The phase and the rows stay as they are;
// wait_run then gives the work time to end.
void ActionCard::cancel_run() {
    if (auto* checking = std::get_if<ph::Checking>(&phase); checking && checking->cancel) checking->cancel->store(true);
    if (preview_run && preview_run->cancel) preview_run->cancel->store(true);
    if (output_check && output_check->cancel) output_check->cancel->store(true);
    if (auto* running = std::get_if<ph::Running>(&phase); running && running->job) running->job->cancel();
    if (batch_job) batch_job->cancel();
}

// The deadline is a point in time shared by all the waits, not an allowance for each: what the
// preview uses up is gone for the jobs after it. Nothing is cancelled first except by cancel_run,
// so without that call the jobs may use the whole time.
void ActionCard::wait_run(Instant deadline, wait_clock::WaitClock& clock) {
    if (preview_run) {
        card::PreviewRun run = std::move(*preview_run);
        preview_run.reset();
        // A preview that arrives in time is dropped at once, and its folder with it; then the
        // run's cancel flag is raised and its channel let go as it leaves.
        (void)wait_clock::recv_until(run.answer, deadline, clock);
    }
    if (auto* running = std::get_if<ph::Running>(&phase); running && running->job)
        running->job->wait_until(deadline, clock);
    if (batch_job) batch_job->wait_until(deadline, clock);
}

}  // namespace cw::app::ui
