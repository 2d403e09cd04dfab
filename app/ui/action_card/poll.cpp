// One frame of a card: every worker's answer taken without waiting, in a fixed order, each
// event turned into a change of the card and one log line.
#include <algorithm>

#include <fmt/format.h>

#include "app/ui/action_card/action_card.h"
#include "core/chat/estimate.h"
#include "core/ffmpeg/gate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using chat::executor::Finished;
using Kind = chat::policy::Decision::Kind;

constexpr std::string_view kLog = "Clipwright::ui::action_card";

// A path that ends in no real file name, such as one with a trailing separator or "..", gives an
// empty text.
std::string name_of(const fs::path& p) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return utf8::lossy(name.native());
}

// Whether the checked command encodes the picture: its last video-encoder option names
// anything but "copy", or it names none.
bool encodes_picture(const ffmpeg::gate::Validated& v) {
    // The output's words go after the video words, so that an encoder named among them is the
    // later one and decides.
    std::vector<std::string> words = v.video_words;
    words.insert(words.end(), v.output_words.begin(), v.output_words.end());
    const auto last = chat::estimate::last_video_encoder(words);
    return !last || *last != "copy";
}

}  // namespace

// The side answers are taken first because they do not hang on the main phase; then at most one
// phase is served. The path returned is a file that was just created. When a batch line has
// created one, the function returns at once and the phase's own answer stays for the next frame.
std::optional<fs::path> ActionCard::poll(const std::optional<fs::path>& loaded_video, Instant now) {
    poll_model_download();
    poll_preview(loaded_video);
    poll_output_check();
    poll_subtitle_qa();
    poll_reencode_name(now);
    poll_result_check(now);
    poll_free_check(now);
    refresh_hw_estimate(now);
    // The outer optional says that a line ended, the inner one that it left a file. A line that
    // ended without a file does not stop the frame here.
    if (auto created = poll_line_job(); created && *created) return *created;
    if (auto* checking = std::get_if<ph::Checking>(&phase)) {
        auto got = checking->answer.try_recv();
        // Setting the phase destroys the Checking that `checking` points into, so neither branch
        // may use that pointer afterwards. The answer is already held in `got`.
        if (got.status == RecvStatus::Disconnected) phase = ph::Blocked{std::string("the command could not be checked")};
        else if (got.ok()) take_check(std::move(*got.value), now);
        return std::nullopt;
    }
    if (std::holds_alternative<ph::ReadingSubtitles>(phase)) {
        poll_reading();
        return std::nullopt;
    }
    if (std::holds_alternative<ph::Running>(phase)) return poll_running(now);
    return std::nullopt;
}

// Serves two phases. ModelDownloading is polled until its task answers, which ends in Ready or
// Refused. ModelAsked starts the transfer when it may, and the new task is first polled in the
// next frame.
void ActionCard::poll_model_download() {
    if (auto* downloading = std::get_if<ph::ModelDownloading>(&phase)) {
        auto got = downloading->download.task.poll();
        if (got.status == RecvStatus::Empty) return;
        auto* t = std::get_if<card::work::Transcription>(&work);
        if (!t) return;  // only a transcription ever downloads a model
        if (got.status == RecvStatus::Disconnected) {
            log::info(kLog, "chat: the Whisper model download ended without an answer");
            phase = ph::Refused{i18n::Text::of("Transcribe.ModelCancelled", {model_name()})};
        } else if (*got.value) {
            log::info(kLog, "chat: the Whisper model {} is installed", utf8::lossy(got.value->value().native()));
            t->model = chat::cards::SpeechModel{got.value->value(), t->model.row, true};
            // The press is used up: should the card come back to ModelAsked, it waits for a new
            // one.
            model_download_asked = false;
            phase = ph::Ready{};
        } else {
            log::warn(kLog, "chat: the Whisper model download failed ({})", got.value->error().message());
            phase = ph::Refused{i18n::Text::of("Transcribe.ModelDownloadFailedWhy", {model_name(), got.value->error().shown()})};
        }
        return;
    }
    if (!std::holds_alternative<ph::ModelAsked>(phase)) return;
    const auto* t = std::get_if<card::work::Transcription>(&work);
    // Without a model row there is nothing to fetch, so the card stays in ModelAsked.
    if (!t || t->model.installed || !t->model.row) return;
    // The first download of a model waits for the user's press (it may weigh gigabytes);
    // a card that needs a model someone downloads now follows that transfer.
    if (!model_download_asked && !whisper::downloading(t->model.path)) return;
    auto started = card::ModelDownload::start(*t->model.row, t->model.path, fetch_model, context);
    if (!started) {
        log::warn(kLog, "chat: the Whisper model download could not start ({})", started.error().message());
        phase = ph::Refused{i18n::Text::of("Transcribe.ModelDownloadFailed", {model_name()})};
        return;
    }
    log::info(kLog, "chat: the Whisper model {} downloads for the card", t->model.row->file);
    phase = ph::ModelDownloading{std::move(*started)};
}

// The run is moved out of the card first, so every way out forgets it except the one where no
// answer has come yet, which puts it back. A new exit must choose between the two.
void ActionCard::poll_preview(const std::optional<fs::path>& loaded_video) {
    if (!preview_run) return;
    card::PreviewRun run = std::move(*preview_run);
    preview_run.reset();
    auto drop = [&] {
        if (run.cancel) run.cancel->store(true);
    };
    // Tested before the channel is read, so a preview of a video that is no longer the loaded one
    // is dropped even if it is ready.
    if (!card::same_video(video, loaded_video)) {
        log::info(kLog, "chat: five-second preview dropped, the loaded video changed");
        return drop();
    }
    auto got = run.answer.try_recv();
    if (got.status == RecvStatus::Empty) {
        preview_run = std::move(run);
        return;
    }
    if (got.ok() && *got.value) {
        log::info(kLog, "chat: five-second preview ready");
        outbox.preview = std::make_unique<chat::preview::Preview>(std::move(got.value->value()));  // the older one's folder goes
        preview_shown = true;
    } else {
        log::info(kLog, "chat: five-second preview failed");
        preview_error = i18n::Text(got.ok() ? got.value->error() : std::string("the preview's thread ended without an answer"));
    }
    drop();
}

// Two answers are awaited, the look at the output and then its loudness. The loudness is not read
// until the look is over, and `output_check` is let go only after both. If both are there, one
// frame takes them.
void ActionCard::poll_output_check() {
    if (!output_check) return;
    if (!look_taken) {
        auto got = output_check->look.try_recv();
        if (got.status == RecvStatus::Empty) return;
        if (got.ok()) {
            if (got.value->picture_lost) log::info(kLog, "chat: the card's output has no picture although its source has one");
            picture_lost = got.value->picture_lost;
            output_metadata = std::move(got.value->metadata);
        }
        // Set even when the look's thread ended without an answer; otherwise the dead channel
        // would be read in every frame and the loudness never reached.
        look_taken = true;
    }
    auto got = output_check->loudness.try_recv();
    if (got.status == RecvStatus::Empty) return;
    if (got.ok()) loudness = *got.value;
    output_check.reset();
}

// The look-up runs against a deadline, but passing it does not end the look-up: the channel is
// kept until it answers or its sender is gone. Only an answer that arrives while a deadline is set
// becomes a re-encode.
void ActionCard::poll_reencode_name(Instant now) {
    if (!reencode.name) return;
    auto got = reencode.name->try_recv();
    if (got.ok()) {
        reencode.name.reset();
        // An empty deadline means that the wait has already run out. If the user pressed again
        // meanwhile, start_reencode has set a new deadline and the same late answer counts.
        const auto deadline = std::exchange(reencode.deadline, std::nullopt);
        if (!deadline) {
            log::info(kLog, "chat: the folder of the re-encode answered too late, its answer is dropped");
            return;
        }
        // The request is built again here because the card may have changed since the press; if it
        // no longer qualifies, the name is dropped without a word.
        if (auto r = reencoded_request()) {
            r->output = r->output.parent_path() / *got.value;
            r->action.output = utf8::lossy(got.value->native());
            outbox.reencode = std::move(*r);
            reencode.asked = true;
        }
    } else if (got.status == RecvStatus::Disconnected) {
        reencode.name.reset();
        reencode.deadline.reset();
    } else if (reencode.deadline && now >= *reencode.deadline) {
        log::warn(kLog, "chat: the folder of the re-encode does not answer");
        // Only the deadline goes. Keeping the channel lets a later press pick up the look-up that
        // is still running instead of starting a second one.
        reencode.deadline.reset();
        reencode.no_answer = true;
    }
}

// The time is stamped even when the check ended without an answer, and then the earlier findings
// stay. An alternative path replaces the old one only if one was found, and the file counts as
// existing only while its fate is Own.
void ActionCard::poll_result_check(Instant now) {
    if (!result_check) return;
    auto got = result_check->try_recv();
    if (got.status == RecvStatus::Empty) return;
    result_check.reset();
    result_checked_at = now;
    if (!got.ok()) return;
    if (got.value->first) result_alt = std::move(got.value->first);
    result_exists = got.value->exists && result_fate == card::ResultFate::Own;
}

// Returns nothing while the line runs or when there is none. Once it ends, the inner optional
// holds the file it created, or is empty if it created none.
std::optional<std::optional<fs::path>> ActionCard::poll_line_job() {
    if (!batch_job) return std::nullopt;
    auto outcome = batch_job->poll();
    // Taken before the outcome is acted on, so a line that is rewritten and ends within one frame
    // still logs the command that ran.
    if (auto rewritten = batch_job->take_rewrite()) {
        const std::string line = card::argv_line(*rewritten);
        events.push_back(log_view::event::Launched{line});
        parts.push_back({card::Part::Kind::Command, line});
    }
    if (!outcome) return std::nullopt;
    batch_job.reset();
    // Both the cancel mark and the running row are cleared as they are read, so they cannot colour
    // the end of the next line.
    const bool cancelled = std::exchange(line_cancelled, false);
    if (const auto row = std::exchange(running_line, std::nullopt)) {
        const bool created = outcome->output.has_value();
        // A created file outranks a cancel: a line that finished before the cancel reached it is
        // shown as Done with its file name. Otherwise the row says cancelled, or gives the
        // result's own text.
        std::string shown = created ? name_of(*outcome->output)
                            : cancelled ? i18n::t("Card.Cancelled")
                                        : outcome->result.text;
        if (*row < rows.size()) {
            rows[*row] = created ? card::RowState{card::RowState::Kind::Done, shown}
                                 : card::RowState{card::RowState::Kind::NotRun, shown};
            parts.push_back({card::Part::Kind::Line, shown});
            // The text is moved here, so the row and the part above must have taken their copies
            // first.
            outbox.line_ends.push_back(card::LineEnd{*row, !created, std::move(shown)});
            log::info(kLog, "chat: batch line {} ended", *row);
        } else {
            log::warn(kLog, "chat: batch line {} ended, but the card has {} line(s): its end is dropped", *row, rows.size());
        }
    }
    return std::optional<fs::path>(outcome->output);
}

// The order matters: a rebuilt request replaces the card's own before the decision is read,
// because the risk test and the command line below use `request`. The fields that depend on
// `decision.validated` or `decision.batch` are filled before the switch moves those away.
void ActionCard::take_check(card::Checked checked, Instant now) {
    cost = checked.estimate;
    hw_recheck = std::move(checked.hw_recheck);
    checked_at = now;
    estimate_base = now;
    if (checked.rebuilt_request) {
        // A blank description keeps the present title. A new one also clears the title's key, so
        // the two cannot disagree.
        if (const auto& d = checked.rebuilt_request->action.description)
            if (auto trimmed = utf8::trim(*d); !trimmed.empty()) {
                title = std::string(trimmed);
                title_key.clear();
            }
        // Must come before the next line, which moves the rebuilt request away.
        command_line = card::card_command_line(*checked.rebuilt_request, video);
        request = std::move(*checked.rebuilt_request);
    }
    if (assembly)
        for (std::size_t i = 0; i < assembly->durations.size() && i < checked.input_durations.size(); ++i)
            assembly->durations[i] = checked.input_durations[i] == std::chrono::nanoseconds::zero()
                                         ? std::nullopt
                                         : std::optional(checked.input_durations[i]);
    picture.source = checked.picture;

    auto& decision = checked.decision;
    const bool runs = decision.kind == Kind::Run || decision.kind == Kind::Exists;
    // Reset first, so that a decision that runs nothing leaves no folder or picture warning from
    // an earlier check.
    output_folder.reset();
    picture.reencoded = false;
    picture.at_risk = false;
    if (runs && decision.validated) {
        if (auto folder = decision.validated->output.parent_path(); !folder.empty()) output_folder = folder;
        picture.reencoded = encodes_picture(*decision.validated);
        picture.at_risk =
            card::copy_cut_risks_picture(*decision.validated, request.action.arguments, picture.source);
        command_line = card::card_command_line(request, video);
    } else if (decision.kind == Kind::Batch && decision.batch) {
        // The folder is that of the first row alone, while one runnable row at risk is enough to
        // mark the whole batch.
        const auto& batch_rows = decision.batch->rows;
        if (!batch_rows.empty() && batch_rows.front().output)
            if (auto folder = batch_rows.front().output->parent_path(); !folder.empty()) output_folder = folder;
        picture.at_risk = std::any_of(batch_rows.begin(), batch_rows.end(), [&](const chat::batch::Row& r) {
            return r.runnable() && r.decision.validated &&
                   card::copy_cut_risks_picture(*r.decision.validated, request.action.arguments, picture.source);
        });
    }

    switch (decision.kind) {
        case Kind::Run:
            validated = std::move(decision.validated);
            phase = ph::Ready{};
            break;
        case Kind::Exists:
            validated = std::move(decision.validated);
            phase = ph::Confirm{};
            break;
        case Kind::Batch: {
            const std::size_t n = decision.batch ? decision.batch->rows.size() : 0;
            log::info(kLog, "chat: ffmpeg batch shown, {} file(s)", n);
            // One state is pushed for each batch row, the refused ones too, because run,
            // cancel_row and poll_line_job find a line by its index. Skipping a row here would
            // shift every later one.
            rows.clear();
            if (decision.batch)
                for (const auto& r : decision.batch->rows) {
                    using RK = card::RowState::Kind;
                    if (r.decision.kind == Kind::Run) rows.push_back({RK::Ready, {}});
                    else if (r.decision.kind == Kind::Exists) rows.push_back({RK::WouldReplace, {}});
                    else rows.push_back({RK::NotRun, r.decision.refusal});
                }
            phase = ph::Batch{std::move(decision.batch)};
            break;
        }
        case Kind::Refused: {
            log::info(kLog, "chat: ffmpeg action refused");
            const std::string& sentence = decision.refusal;
            // True only if the output resolves to the loaded video and the refusal is the gate's
            // same-file sentence. Either alone is not enough, since the command may have been
            // refused for another reason.
            same_file = false;
            if (video) {
                const auto resolved = safety::resolve_for(video, utf8::lossy(request.action.output), true);
                same_file = !resolved && resolved.error().kind == safety::PathError::Kind::LoadedVideo &&
                            sentence == ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::SameFile, "output").message();
            }
            // `sentence` refers to `decision.refusal`, so the part and the log event must copy it
            // before the phase takes the text away.
            parts.push_back({card::Part::Kind::Refusal, sentence});
            events.push_back(log_view::event::Refused{sentence});
            phase = ph::Blocked{std::move(decision.refusal)};
            break;
        }
    }
}

void ActionCard::poll_reading() {
    auto& reading = std::get<ph::ReadingSubtitles>(phase);
    auto got = reading.answer.try_recv();
    if (got.status == RecvStatus::Empty) return;
    if (got.ok() && *got.value) {
        translation_counts = got.value->value();
        phase = ph::Ready{};
        return;
    }
    // An error that was sent is shown in its own words; a thread that ended without an answer gets
    // the general sentence.
    i18n::Text why = got.ok() ? i18n::Text(got.value->error()) : i18n::Text::of("Translate.ReadFailed");
    log::info(kLog, "chat: subtitle translation refused: {}", why.str());
    parts.push_back({card::Part::Kind::Refusal, why.str()});
    phase = ph::Blocked{std::move(why)};
}

std::optional<fs::path> ActionCard::poll_running(Instant now) {
    auto& running = std::get<ph::Running>(phase);
    if (!running.job) return std::nullopt;
    card::Job& job = *running.job;
    // The outcome is fetched first but used last, so the final frame still takes over the handle's
    // last progress and any rewritten command.
    auto outcome = job.poll();
    // Cleared in every frame; only a translation sets it again, so it cannot outlive the thinking
    // it reports.
    model_thinking = false;
    std::visit(
        [&](auto& handle) {
            using H = std::decay_t<decltype(handle)>;
            if constexpr (std::is_same_v<H, chat::executor::FfmpegRun>) {
                if (const auto& t = handle.progress()) {
                    running.fraction = t->progress.fraction;
                    running.pace = t->pace;
                }
            } else if constexpr (std::is_same_v<H, chat::transcribe::TranscribeRun>) {
                if (handle.progress) {
                    running.fraction = handle.progress->fraction;
                    running.stage = handle.progress->phase == chat::transcribe::Phase::Extracting
                                        ? card::Stage::Extracting
                                        : card::Stage::Recognising;
                }
            } else if constexpr (std::is_same_v<H, chat::translation::TranslateRun>) {
                const auto [done, total] = handle.progress();
                translation_progress = std::pair{done, total};
                // With a total of zero the fraction is unknown, which also avoids a division by
                // zero. Otherwise 3 of 4 gives 0.75, and the value never passes 1.
                running.fraction = total == 0 ? std::nullopt
                                              : std::optional(std::min(1.0, static_cast<double>(done) /
                                                                                static_cast<double>(total)));
                model_thinking = handle.thinking();
            }
        },
        job.run);
    if (auto rewritten = job.take_rewrite()) {
        log::info(kLog, "chat: the command rewritten before its launch is the one ffmpeg runs");
        command_line = card::argv_line(*rewritten);
        events.push_back(log_view::event::Launched{command_line});
        parts.push_back({card::Part::Kind::Command, command_line});
    }
    if (!outcome) return std::nullopt;
    // `running` and `job` refer into the phase, so nothing here may read them once finished() has
    // been called.
    return finished(std::move(*outcome), now);
}

}  // namespace cw::app::ui
