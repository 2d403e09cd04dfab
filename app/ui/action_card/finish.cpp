// The end of a card's work and the looks at what it created: the output's picture and
// loudness, a subtitle file's counts, whether the result is still there; and the room left in
// the output's folder while a card waits for it.
#include <algorithm>

#include <fmt/format.h>

#include "app/ui/action_card/action_card.h"
#include "core/chat/estimate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/extensions.h"
#include "core/paths.h"
#include "core/subtitles/subtitles.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using chat::executor::Finished;

constexpr std::string_view kLog = "Clipwright::ui::action_card";
// A failed run keeps this many lines from the end of its output, which bounds what the card and
// the log event hold.
constexpr std::size_t kErrorLinesKept = 500;

// Returns an empty name when the path ends in no file name, where the drawing helpers fall back to
// the whole path.
std::string name_of(const fs::path& p) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return utf8::lossy(name.native());
}

}  // namespace

// Moves the card to Done or Failed and returns the created file, or nothing after a failure. Parts
// of `outcome` are moved out along the way, so each has to be read before its move.
std::optional<fs::path> ActionCard::finished(Finished outcome, Instant now) {
    const bool done = outcome.output.has_value();
    log::info(kLog, "chat: card action {}", done ? "done" : "failed");
    std::chrono::nanoseconds elapsed{};
    // The exchange clears the start time, so a retry cannot count from the earlier run. Without a
    // start, or with a clock that has not advanced, the elapsed time stays zero.
    if (const auto since = std::exchange(started_at, std::nullopt); since && now > *since) elapsed = now - *since;
    // Done on success too, so a failure left by an earlier try is overwritten. The failed branch
    // below reads its lines from the outbox, since `outcome.failure` has been moved from.
    outbox.retry_failure = std::move(outcome.failure);
    std::optional<std::string> note;
    if (is_translation()) note = outcome.result.detail;

    if (!done) {
        error_lines.clear();
        ++outcome_serial_;
        if (outbox.retry_failure) {
            const auto& lines = outbox.retry_failure->lines;
            const std::size_t from = lines.size() > kErrorLinesKept ? lines.size() - kErrorLinesKept : 0;
            error_lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
        }
        drawing.details_open = false;
        // The event is built before the phase, because the next statement moves the text away.
        events.push_back(log_view::event::Failed{outcome.result.text, error_lines});
        phase = ph::Failed{std::move(outcome.result.text)};
        return std::nullopt;
    }

    const fs::path created = std::move(*outcome.output);
    const std::string name = name_of(created);
    const bool edits_subtitles =
        std::holds_alternative<card::work::SubtitleEdit>(work) || std::holds_alternative<card::work::Translation>(work);
    if (edits_subtitles) events.push_back(log_view::event::Finished{elapsed, name});
    else events.push_back(log_view::event::Done{elapsed, name});
    phase = ph::Done{name};
    result_note = std::move(note);

    // A numbered picture series: its first file is found by the result check, off this thread.
    result_alt.reset();
    // For a series, `created` may be a pattern and not a real file; this counter makes
    // start_result_check() look for the first picture, and it also rules out the output check
    // below.
    result_series = chat::card_result::counter_in(name);

    // A retried card's new result replaces every look at the earlier one.
    output_check.reset();
    look_taken = false;
    output_metadata.reset();
    loudness.reset();
    picture_lost = false;
    qa_issues.reset();
    const auto kind = media::extensions::kind_of(created);
    // start_output_check() dereferences `ffmpeg`, so its presence is tested here with the other
    // conditions.
    if ((kind == media::MediaKind::Video || kind == media::MediaKind::Audio) &&
        std::holds_alternative<card::work::Ffmpeg>(work) && !result_series && ffmpeg)
        start_output_check(created);
    // Dropping the old receiver keeps a late answer about the previous file from being shown for
    // this one.
    qa_check.reset();
    if (subtitles::Format::from_path(created)) start_subtitle_qa(created);

    result = created;
    result_fate = card::ResultFate::Own;
    // These three must be cleared before start_result_check(): a pending check or a recent check
    // time would make it return at once, and the new file would wait for its first look.
    result_exists.reset();
    result_checked_at.reset();
    result_check.reset();
    start_result_check(now);
    return created;
}

// Collects what the probe needs, then runs it on a worker thread with separate channels for the
// picture and the loudness, so that either can arrive first. `ffmpeg` must be set.
void ActionCard::start_output_check(const fs::path& output) {
    chat::card_result::OutputJob job;
    job.ffprobe = chat::card_check::ffprobe_beside(*ffmpeg);
    job.output = output;
    // The source video is a reference for comparison only if the output is a video too and the
    // arguments keep its picture.
    if (video && media::extensions::kind_of(output) == media::MediaKind::Video &&
        card::keeps_picture(request.action.arguments))
        job.reference = video;
    job.ffmpeg = ffmpeg;
    job.cancel = make_cancel_flag();
    job.probe_deadline = probe_deadline;
    auto look = make_channel<chat::card_result::OutputLook>();
    auto loud = make_channel<ffmpeg::detect::Loudness>();
    // Copied before the job moves into the thread, so that the card keeps a hold on the flag that
    // can stop it.
    const auto cancel = job.cancel;
    auto started = launch("cwr-output-probe", [job = std::move(job), tx = look.sender, lx = loud.sender,
                                               waker = context] {
        // The repaint wakes the interface, which might otherwise stay idle and leave the answer
        // unread in its channel.
        chat::card_result::look_at_output(job, tx, lx, [&] { waker.repaint(); });
    });
    // A thread that cannot start costs the card just this look: output_check stays empty and the
    // card remains done.
    if (!started) {
        log::warn(kLog, "chat: the card's output could not be looked at: {}", started.error().message());
        return;
    }
    output_check = card::OutputCheck{std::move(look.receiver), std::move(loud.receiver), cancel};
}

void ActionCard::start_subtitle_qa(const fs::path& output) {
    auto ch = make_channel<std::optional<subtitles::qa::Issues>>();
    // The path is captured by copy because the thread can outlive the caller's reference.
    auto started = launch("cwr-subtitle-qa", [output, tx = ch.sender, waker = context] {
        tx.send(chat::card_result::subtitle_qa(output));
        waker.repaint();
    });
    if (!started) {
        log::warn(kLog, "chat: the created subtitle file could not be checked: {}", started.error().message());
        return;
    }
    qa_check = std::move(ch.receiver);
}

// Records that the card's file is no longer its own. The pending check is dropped so that its
// answer, taken before the change, cannot bring the file back, and a fate other than Own stops new
// checks.
void ActionCard::result_left(card::ResultFate fate, Instant now) {
    result_fate = fate;
    result_exists = false;
    result_check.reset();
    result_checked_at = now;
}

// Can be called repeatedly: one check runs at a time, and a new one waits until result_check_every
// has passed since the last.
void ActionCard::start_result_check(Instant now) {
    if (result_check || !result || result_fate != card::ResultFate::Own) return;
    if (result_checked_at && now - *result_checked_at < result_check_every) return;
    // The series' first file is looked for until it is known; then that file is tested.
    const fs::path tested = result_alt ? *result_alt : *result;
    // Once the first file is known the series is left out, and the check becomes a plain test of
    // that one file.
    const auto series = result_alt ? std::nullopt : result_series;
    auto ch = make_channel<chat::card_result::ResultLook>();
    auto started = launch("cwr-result-check", [tested, series, test = result_test, tx = ch.sender, waker = context] {
        // The send fails when the card has dropped its receiver, and then there is nothing to
        // repaint for.
        if (tx.send(chat::card_result::look_at_result(tested, series, test))) waker.repaint();
    });
    if (!started) {
        log::warn(kLog, "chat: the card's result could not be checked: {}", started.error().message());
        // A failed start counts as a check, so the next try waits for the interval and does not
        // come on the next frame.
        result_checked_at = now;
        return;
    }
    result_check = std::move(ch.receiver);
}

void ActionCard::poll_subtitle_qa() {
    if (!qa_check) return;
    auto got = qa_check->try_recv();
    // Empty means the worker is still busy. Any other status is final, so the receiver is given up
    // before the answer is looked at.
    if (got.status == RecvStatus::Empty) return;
    qa_check.reset();
    // There are two layers: the channel may have closed without an answer, and the answer itself
    // may hold no result.
    if (!got.ok() || !*got.value) return;
    const subtitles::qa::Issues& n = **got.value;
    // One count above zero is enough to keep the issues; a file with none leaves the card without
    // a note.
    if (n.long_lines || n.many_lines || n.too_fast || n.overlaps || n.too_short) qa_issues = n;
    else qa_issues.reset();
}

// Returns whether the card is waiting for room, not whether a check was started: it is also true
// while one runs, between two checks and after a failed start.
bool ActionCard::start_free_check(Instant now) {
    const bool waiting = std::holds_alternative<ph::Ready>(phase) || std::holds_alternative<ph::Confirm>(phase);
    if (!waiting || !room_short()) return false;
    context.repaint_after(free_check_every);  // the look recurs without the user's input
    if (free_check || (free_checked_at && now - *free_checked_at < free_check_every)) return true;
    auto ch = make_channel<std::pair<fs::path, std::optional<std::uint64_t>>>();
    // `output_folder` is dereferenced without a test of its own, so room_short() may be true only
    // when a folder is set.
    auto started = launch("cwr-free-check", [folder = *output_folder, measure = free_space_of, tx = ch.sender,
                                             waker = context] {
        // The folder travels with its figure so that poll_free_check() can tell which folder was
        // measured.
        tx.send({folder, measure ? measure(folder) : std::nullopt});
        waker.repaint();
    });
    if (!started) {
        log::warn(kLog, "chat: the room left could not be read again: {}", started.error().message());
        free_checked_at = now;
        return true;
    }
    free_check = std::move(ch.receiver);
    return true;
}

void ActionCard::poll_free_check(Instant now) {
    if (!free_check) return;
    auto got = free_check->try_recv();
    if (got.status == RecvStatus::Empty) return;
    free_check.reset();
    // The interval runs from the answer and not from the start, so a slow disk is not asked again
    // right away. An answer without a figure counts as well.
    free_checked_at = now;
    if (!got.ok()) return;
    auto& [folder, bytes] = *got.value;
    // The output folder may have changed while the worker measured; a figure for the old one is
    // discarded.
    if (!bytes || !output_folder || !paths::same_components(folder, *output_folder)) return;
    free_space = *bytes;
    // room_short() is asked again after the new figure is stored. Only a confirmation about room
    // returns to Ready; one about replacing a file stays, because free space does not settle it.
    if (const auto* confirm = std::get_if<ph::Confirm>(&phase); confirm && confirm->for_room && !room_short()) {
        log::info(kLog, "chat: the room left now fits the output, the card is ready again");
        phase = ph::Ready{};
    }
}

}  // namespace cw::app::ui
