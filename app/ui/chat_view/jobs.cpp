// The job runner: once per call it advances every card, moves what the cards hand over,
// starts the next queued job, keeps the running job's progress, writes ended jobs' results
// into their video's conversation and the undo journal, and turns failed runs into repairs.
#include <algorithm>
#include <ctime>
#include <limits>

#include "app/platform/desktop.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "core/ffmpeg/run.h"
#include "core/log.h"
#include "core/subtitles/subtitles.h"
#include "core/utf8.h"

namespace cw::app::ui::chat_view {

namespace ph = action_card::phase;
namespace queue = jobs::queue;
using namespace std::chrono;

namespace {

constexpr const char* kCardTarget = "Clipwright::ui::action_card";

std::int64_t unix_now() {
    return std::clamp<std::int64_t>(std::time(nullptr), std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
}

bool is_running(const ActionCard& c) { return std::holds_alternative<ph::Running>(c.phase); }
// Either sign is enough: the flag or the line's index may still be set while the other is already
// cleared.
bool line_running(const ActionCard& c) { return c.batch_running || c.running_line.has_value(); }

// A name of a file, or none for an empty path, the root, "." or "..".
std::optional<std::string> name_of(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    const fs::path name = p->filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return utf8::lossy(name.native());
}

// The card's progress for the queue's job rows.
std::optional<double> progress_of(const ActionCard& c) {
    if (const auto* r = std::get_if<ph::Running>(&c.phase)) return r->fraction;
    if (!c.batch_job) return std::nullopt;
    // Only a translation has a measurable share here: 3 of 12 gives 0.25. A total of zero gives no
    // value instead of a division by zero, and the result is capped at 1.
    if (c.translation_progress) {
        const auto [done, total] = *c.translation_progress;
        if (total == 0) return std::nullopt;
        return std::min(1.0, double(done) / double(total));
    }
    return std::nullopt;
}

}  // namespace

// The first usable name wins: the output's, then the first input's, then the title, so a notice
// has a name even for work without a file.
std::string notice_name(const action_card::QueueRequest& request) {
    if (auto n = name_of(request.output)) return *n;
    if (!request.inputs.empty())
        if (auto n = name_of(request.inputs.front())) return *n;
    return request.title;
}

// One pass over cards and queue. A card's index doubles as the queue id of its own work, while
// batch lines have separate keys, so cards must not be reordered or erased while jobs refer to
// them.
void ChatView::poll_cards() {
    std::vector<std::unique_ptr<ActionCard>> new_cards;
    std::vector<Message> new_messages;
    const auto now = steady_clock::now();

    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!cards[i].card) continue;
        ActionCard& card = *cards[i].card;
        // Both states are read before the card is polled, because poll may end the run; end_work
        // compares them with what the card is afterwards.
        const bool was_running = is_running(card);
        const bool had_line = line_running(card);

        // The card's own frame first, so that what it leaves below is this frame's; a file it
        // created makes the browser list its folder again.
        if (auto created = card.poll(loaded_video)) {
            outbox.files_changed = true;
            if (subtitles::Format::from_path(*created))
                outbox.created_subtitles.emplace_back(*created, card.video ? card.video : loaded_video);
        }
        action_card::Outbox out = card.take_outbox();
        route_requests(card, out, new_cards);
        route_preview(card, out);
        queue_work(i, card, out, now);
        end_work(i, card, was_running || had_line, std::move(out.retry_failure), new_messages);
    }

    // New cards (re-encodes) join after the loop, which walks the cards by index; each is placed
    // after the last message shown now.
    for (auto& c : new_cards) {
        // A re-encode made in this pass may start at once only if nothing runs or waits. This is
        // worked out anew once the queue has moved on.
        c->start_at_once = !queue.busy() && queue.jobs.empty();
        cards.push_back(Anchored{std::move(c), messages.size()});
    }
    // Starting comes before collecting the ended jobs, so a job that fails to start is reported in
    // this same pass. Progress is copied in between, for the job just started as well.
    start_next_job(now);
    keep_progress();
    take_ended(new_messages);

    // Once the queue has moved on: whether a card's work may start at once, and the new lines.
    const bool idle = !queue.busy() && queue.jobs.empty();
    for (Anchored& a : cards)
        if (a.card) a.card->start_at_once = idle;
    // Added last: take_ended writes result rows straight into the messages, so the notes of this
    // pass stand below them.
    for (Message& m : new_messages) messages.push_back(std::move(m));
}

// Each request slot holds one value, so when two cards ask in the same pass the later card's
// request replaces the earlier one.
void ChatView::route_requests(ActionCard& card, action_card::Outbox& out,
                              std::vector<std::unique_ptr<ActionCard>>& new_cards) {
    // What the card's buttons asked for, handed on to the application.
    if (out.read) outbox.open_request = std::move(out.read);
    if (out.compare) outbox.compare_request = std::move(out.compare);
    if (out.preset) outbox.preset_request = std::move(out.preset);
    if (out.save_elsewhere) outbox.save_elsewhere = card.id;
    // A re-encode of a result that lost its picture becomes a card of its own.
    if (out.reencode) {
        // Marked on the source card as the new one is made. The new card waits in a separate list,
        // because growing cards here would invalidate the reference the loop holds.
        card.reencode.asked = true;
        new_cards.push_back(std::make_unique<ActionCard>(
            ActionCard::make(*out.reencode, card.video, card.ffmpeg, card.duration, card.catalogs, card.context)));
    }
}

void ChatView::route_preview(const ActionCard& card, action_card::Outbox& out) {
    // The preview shown in the player: left when its card runs or is cancelled; a newer render
    // replaces one the application has not taken yet (that one's folder goes).
    if (out.leave_preview && preview_owner == card.id) {
        preview_request.emplace<LeavePreview>();
        preview_owner.reset();
    }
    if (out.preview) {
        preview_request.emplace<chat::preview::Preview>(std::move(*out.preview));
        out.preview.reset();
        preview_owner = card.id;
    }
}

// Order matters here: new lines get their keys before cancellations and line ends look those keys
// up, and the card's own queued work is added last.
void ChatView::queue_work(std::size_t i, ActionCard& card, action_card::Outbox& out, steady_clock::time_point now) {
    // A work the card started at once: the queue adopts it; one started while another runs is
    // stopped.
    if (const auto& s = out.started) {
        // Inputs, start times and names are kept beside the queue under the job's id, and
        // take_ended picks them up when the job ends.
        job_inputs[i] = s->inputs;
        if (!s->video) {
            log::warn(kTarget, "chat: a work started without a video: it stays out of the queue");
        } else if (queue.adopt(i, *s->video, s->title, s->output, s->inputs)) {
            job_started[i] = now;
            job_names[i] = notice_name(*s);
        } else {
            log::warn(kTarget, "chat: a work started while another runs: it is stopped");
            // The queue refused to adopt the work, so another job holds its place; the run is
            // stopped, which keeps it at one run at a time.
            card.cancel_run();
        }
    }
    // Batch lines to queue, each under a key of its own; a line without a video is not run.
    for (auto& [line, request] : out.queued_rows) {
        const std::uint64_t key = next_batch_key++;
        batch_jobs[key] = {i, line};
        job_inputs[key] = request.inputs;
        job_names[key] = notice_name(request);
        if (!request.video) {
            // The line is settled at once and never enters the queue. The index is checked because
            // the card's rows may have changed since it made the request.
            if (line < card.rows.size())
                card.rows[line] = {action_card::RowState::Kind::NotRun, i18n::t("Card.NoVideo")};
            continue;
        }
        log::info(kTarget, "chat: batch line queued, {} waiting", queue.jobs.size() + 1);
        queue.jobs.push_back(
            queue::Job{queue::Waiting{}, *request.video, request.title, request.inputs, request.output, key});
    }
    // Batch lines cancelled, and the ends of the lines that ran.
    for (std::size_t line : out.cancelled_rows)
        if (auto key = batch_key(i, line)) queue.cancel(*key);
    for (action_card::LineEnd& end : out.line_ends) take_line_end(i, card, std::move(end));
    // The card's own work queued behind the one that runs.
    if (const auto& q = out.queued) {
        job_inputs[i] = q->inputs;
        job_names[i] = notice_name(*q);
        if (!q->video) {
            log::info(kCardTarget, "chat: queued action skipped");
            // Without a video there is no conversation to record the result in, so the card fails
            // at once and no job is made.
            card.phase = ph::Failed{i18n::Text::of("Card.NoVideo")};
        } else {
            log::info(kTarget, "chat: work queued, {} waiting", queue.jobs.size() + 1);
            queue.jobs.push_back(queue::Job{queue::Waiting{}, *q->video, q->title, q->inputs, q->output, i});
        }
    }
    // A dismissed card's waiting job leaves the queue.
    if (std::holds_alternative<ph::Dismissed>(card.phase) &&
        std::any_of(queue.jobs.begin(), queue.jobs.end(), [&](const queue::Job& j) { return j.id == i && j.waiting(); })) {
        log::info(kTarget, "chat: a queued work's card was dismissed, its job leaves the queue");
        // Only a waiting job is cancelled here; the test for waiting keeps a running one out of
        // it.
        queue.cancel(i);
    }
}

void ChatView::end_work(std::size_t i, const ActionCard& card, bool was_working,
                        std::optional<chat::retry::Failure> failure, std::vector<Message>& out) {
    // The card's own work ended: told from the states taken before this pass, so that a phase
    // that left Running between two passes still ends its job.
    const bool runs_in_queue = queue.running_id == std::uint64_t(i);
    // Batch cards are left out because their lines end under keys of their own, through
    // take_line_end.
    if ((was_working || runs_in_queue) && !is_running(card) && !std::holds_alternative<ph::Batch>(card.phase) &&
        !line_running(card)) {
        if (std::holds_alternative<ph::Done>(card.phase)) {
            // A finished card without a result path still ends its job as a success, with an empty
            // path.
            queue.ended(i, queue::WorkResult(card.result_path().value_or(fs::path())));
        } else if (const auto* f = std::get_if<ph::Failed>(&card.phase)) {
            queue.ended(i, err(f->text.str()));
        } else {
            queue.ended(i, err(std::string("the run ended without a result")));
        }
    }
    // A failed run offered to the repair chain.
    if (failure) offer_repair(i, card, *failure, out);
}

// A key stays in the map until take_ended removes it, so a line that has ended or was never queued
// gives no value.
std::optional<std::uint64_t> ChatView::batch_key(std::size_t card, std::size_t line) const {
    for (const auto& [key, at] : batch_jobs)
        if (at == std::pair{card, line}) return key;
    return std::nullopt;
}

void ChatView::take_line_end(std::size_t i, ActionCard& card, action_card::LineEnd end) {
    // Cleared first, so line_running no longer holds the card back on account of this flag when
    // the next line is to start.
    card.batch_running = false;
    fs::path created;
    if (!end.failed && card.result_path()) created = *card.result_path();
    // The end's text is moved out only for a failure. A line that succeeded without a result path
    // reports an empty path.
    queue::WorkResult result = end.failed ? queue::WorkResult(err(std::move(end.text))) : queue::WorkResult(created);
    if (auto key = batch_key(i, end.row)) queue.ended(*key, std::move(result));
}

void ChatView::offer_repair(std::size_t i, const ActionCard& card, const chat::retry::Failure& failure,
                            std::vector<Message>& out) {
    // Transcriptions, translations and requests marked as kept are not offered to the chain at
    // all.
    if (std::holds_alternative<action_card::work::Transcription>(card.work) || card.is_translation()) return;
    if (card.request.kept) return;
    // A first failure starts from 0 retries, with the target's limit or 0 without a target. A card
    // that already carries an attempt goes on from its own count, so a chain of repairs cannot
    // start over.
    chat::retry::Chain chain{0, target ? target->max_retries : std::uint8_t(0)};
    if (card.attempt) chain = {card.attempt->first, card.attempt->second};
    const auto outcome = chain.after(failure, card.command_line, card.video);
    if (const auto* r = std::get_if<chat::retry::Retry>(&outcome)) {
        log::info(kTarget, "chat: ffmpeg action failed, retry {}/{} queued", r->done, r->max);
        const std::string why = failure.message.empty() ? std::string("cancelled") : failure.message;
        out.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.FfmpegError", {why})));
        // The repair is only queued here, with the card's index and the new count; the user sees a
        // notice of why the run failed.
        retries.push_back(Retry{r->message, i, r->done, r->max});
    } else if (const auto* g = std::get_if<chat::retry::GivenUp>(&outcome)) {
        log::info(kTarget, "chat: ffmpeg action still failing, given up after {} retries", g->max);
        out.push_back(Message::note(Role::Error, chat::retry::give_up_text(g->max)));
    }
}

// Each way out after a job is taken must start it, end it or cancel it. A bare return would leave
// the queue busy with a job nobody runs.
void ChatView::start_next_job(steady_clock::time_point now) {
    auto key = queue.take_to_start();
    if (!key) return;
    // The clock starts before the checks, so a job that fails to start still gets an elapsed time,
    // close to zero.
    job_started[*key] = now;
    if (auto at = batch_jobs.find(*key); at != batch_jobs.end()) {
        // A batch key is not a card index, so this lookup has to come before the key is used as
        // one.
        const auto [c, line] = at->second;
        if (c >= cards.size() || !cards[c].card) {
            log::warn(kTarget, "chat: a queued line's card is gone: its job leaves the queue");
            queue.cancel(*key);
            return;
        }
        // A returned reason means the line did not start, and the job ends as failed with that
        // text. No value means it runs, and its end comes later through the card's line ends.
        if (auto why = start_line(*cards[c].card, line)) {
            log::info(kTarget, "chat: queued line could not start: {}", *why);
            queue.ended(*key, err(std::move(*why)));
        }
        return;
    }
    const std::size_t c = *key;
    ActionCard* card = c < cards.size() ? cards[c].card.get() : nullptr;
    const bool queued = card && std::holds_alternative<ph::Queued>(card->phase);
    const auto* batch = card ? std::get_if<ph::Batch>(&card->phase) : nullptr;
    const bool line_waits = card && std::any_of(card->rows.begin(), card->rows.end(), [](const auto& r) {
                                return r.kind == action_card::RowState::Kind::Waiting;
                            });
    // Two cases pass: a card still Queued, or an idle batch card with a waiting line, which had
    // its own place in the queue. Otherwise the user has moved on, and the job is dropped without
    // a result.
    if (!queued && !(batch && !line_running(*card) && line_waits)) {
        log::warn(kTarget, "chat: a queued work's card no longer waits for it: its job leaves the queue");
        queue.cancel(*key);
        return;
    }
    if (batch) {
        // The batch's lines need keys of their own to run, so the card's place is ended as failed
        // instead of picking one of the lines.
        queue.ended(*key, err(std::string("its card no longer waits for Run: nothing was run")));
        return;
    }
    // Read before the phase is overwritten, since assigning Running destroys the Queued value that
    // holds it.
    const bool anyway = std::get<ph::Queued>(card->phase).run_anyway;
    // The job is built now and not when it was queued, so a refusal at this point reaches both the
    // queue's job and the card.
    auto job = card->job(anyway);
    if (!job) {
        i18n::Text why = std::move(job).error();
        log::info(kCardTarget, "chat: queued action could not start: {}", why.str());
        queue.ended(*key, err(why.str()));
        card->refuse(std::move(why));
        return;
    }
    log::info(kCardTarget, "chat: queued action started");
    card->started_at = now;
    card->events.push_back(card->started_event());
    card->phase = ph::Running{std::nullopt, std::nullopt, action_card::Stage::None,
                              std::make_unique<action_card::Job>(std::move(*job))};
}

// Checks everything again at the moment of starting, because the card may have changed while the
// line waited. Nothing is altered until the last check has passed.
std::optional<std::string> ChatView::start_line(ActionCard& card, std::size_t line) {
    using RK = action_card::RowState::Kind;
    if (line >= card.rows.size() || card.rows[line].kind != RK::Waiting)
        return "its line no longer waits for Run: nothing was run";
    const auto* batch = std::get_if<ph::Batch>(&card.phase);
    if (!batch || !batch->batch) return "the card holds no batch";
    if (line >= batch->batch->rows.size()) return "the batch holds no such line";
    const chat::batch::Row& row = batch->batch->rows[line];
    if (!row.runnable() || !row.decision.validated || !card.ffmpeg)
        return "the command was never accepted: nothing was run";
    const bool replaces = row.decision.kind == chat::policy::Decision::Kind::Exists;
    // A line whose output exists needs the confirmation given for the batch. The same flag goes on
    // to the executor, so a run is told to replace only in that confirmed case.
    if (replaces && !batch->replace_confirmed)
        return "this line would replace an existing file, which the user has not agreed to";
    std::optional<chat::executor::Duration> duration;
    if (card.duration) duration = card.duration->as_nanoseconds();
    auto run = chat::executor::start(*card.ffmpeg, *row.decision.validated, duration, replaces);
    log::info(kCardTarget, "chat: queued batch line started");
    card.started_at = steady_clock::now();
    card.events.push_back(log_view::event::Started{
        action_card::argv_line(ffmpeg::run::launch_argv(*row.decision.validated))});
    // Row state, line index, flag and job are set together: line_running reads the index and the
    // flag, and progress_of reads the job, so one left out would make the card look idle or
    // without progress.
    card.rows[line] = {RK::Running, {}};
    card.running_line = line;
    card.batch_running = true;
    card.batch_job = std::make_unique<action_card::Job>(action_card::Job{std::move(run)});
    return std::nullopt;
}

void ChatView::keep_progress() {
    queue::Job* running = queue.running();
    if (!running) return;
    // For a card's own work the id is the card's index; for a batch line the map supplies it. The
    // progress is overwritten on each pass, also with no value when the share is unknown.
    std::size_t c = running->id;
    if (auto at = batch_jobs.find(running->id); at != batch_jobs.end()) c = at->second.first;
    if (c >= cards.size() || !cards[c].card) return;
    if (auto* r = std::get_if<queue::Running>(&running->state)) r->progress = progress_of(*cards[c].card);
}

// Turns the ended jobs into rows, stored messages, journal entries and notices. The finished list
// is swapped out first, so each end is handled once.
void ChatView::take_ended(std::vector<Message>& out) {
    const auto now = steady_clock::now();
    for (queue::Finished& f : std::exchange(queue.finished, {})) {
        // extract removes the entry and hands it over, so this bookkeeping is emptied for skipped
        // and cancelled jobs too. A card index used again later then starts without old values.
        const auto started = job_started.extract(f.id);
        const auto name = job_names.extract(f.id);
        const auto inputs = job_inputs.extract(f.id);
        const auto line = batch_jobs.extract(f.id);
        // A skipped job never ran: the line or the card shows the reason, and nothing goes to the
        // conversation, the journal or the notices.
        if (const auto* s = std::get_if<queue::Skipped>(&f.end)) {
            if (line) {
                ActionCard* card = line.mapped().first < cards.size() ? cards[line.mapped().first].card.get() : nullptr;
                if (card && line.mapped().second < card->rows.size())
                    card->rows[line.mapped().second] = {action_card::RowState::Kind::NotRun, s->text};
            } else if (f.id < cards.size() && cards[f.id].card) {
                log::info(kCardTarget, "chat: queued action skipped");
                cards[f.id].card->phase = ph::Failed{s->text};
            }
            continue;
        }
        // A cancelled job leaves no row and no notice; only its bookkeeping above is removed.
        if (std::holds_alternative<queue::Cancelled>(f.end)) continue;
        const auto* done = std::get_if<queue::Done>(&f.end);
        i18n::Text result;
        if (done) {
            // The row shows just the file name, or the path as it is when it has none, such as the
            // empty path of a work without a result.
            const fs::path shown = done->path.has_filename() ? done->path.filename() : done->path;
            result = i18n::Text::of("Card.Created", {utf8::lossy(shown.native())});
        } else {
            result = i18n::Text::of("Card.Failed", {std::get<queue::Failed>(f.end).text});
        }
        log::info(kTarget, "chat: queued work {} ended: {}", log::outside(f.label), log::outside(result.str()));
        // For a batch line the card's index comes from the map, since f.id is then a key; it keeps
        // the card from marking its own result as replaced.
        if (done) replaced_by(line ? line.mapped().first : f.id, done->path, now);
        record_result(f.video, result);
        if (done && undo) record_in_journal(f, inputs ? inputs.mapped() : std::vector<fs::path>{},
                                            line ? std::optional(line.mapped()) : std::nullopt, out);
        // A job without a start time counts as zero seconds, which keeps it below the threshold in
        // raise_notices.
        const nanoseconds elapsed = started ? duration_cast<nanoseconds>(now - started.mapped()) : nanoseconds::zero();
        ended.push_back(Ended{f.label, name ? name.mapped() : f.label, elapsed, !done});
    }
}

// A file written where an earlier card's result stood replaced it: outputs take free names,
// so the name was given only by a confirmed Replace, which sent the old file to the trash.
void ChatView::replaced_by(std::size_t card, const fs::path& written, steady_clock::time_point now) {
    for (std::size_t i = 0; i < cards.size(); ++i) {
        ActionCard* other = cards[i].card.get();
        if (i == card || !other || !std::holds_alternative<ph::Done>(other->phase)) continue;
        // Only a result still marked as the card's own can be replaced, so a fate set earlier is
        // not overwritten.
        if (other->result_fate != action_card::ResultFate::Own) continue;
        if (auto out = other->result_path(); out && jobs::journal::same_path(*out, written))
            other->result_left(action_card::ResultFate::Replaced, now);
    }
}

void ChatView::record_in_journal(const queue::Finished& f, const std::vector<fs::path>& inputs,
                                 std::optional<std::pair<std::size_t, std::size_t>> line, std::vector<Message>& out) {
    Undo& u = *undo;
    const bool extend = line && u.last_recorded && u.last_recorded->first == line->first;
    const auto outcome =
        jobs::record_done(u.journal, f, inputs, unix_now(), extend, extend ? u.last_recorded->second : 0);
    // Tells the gap handling that an earlier line of this card is already missing from the
    // journal.
    const bool card_missing = line && u.failed_cards.contains(line->first);
    const auto after = u.gap.after_record(u.journal, outcome, f, card_missing);
    if (outcome.kind == jobs::RecordOutcome::Kind::Recorded) {
        // Only a batch line leaves something to extend; a card's own work clears it, so later
        // lines cannot join an older entry.
        if (line) u.last_recorded = std::pair{line->first, outcome.id};
        else u.last_recorded.reset();
    }
    if (after.not_recorded) {
        if (line) {
            // An entry of this same card is kept, so its next line can still extend it; one of
            // another card is forgotten. The card is remembered as having a line missing.
            if (!(u.last_recorded && u.last_recorded->first == line->first)) u.last_recorded.reset();
            u.failed_cards.insert(line->first);
        } else {
            u.last_recorded.reset();
        }
        out.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.NotRecorded")));
    }
    if (after.reread_last || after.not_recorded) u.last_entry = u.journal.last();
    u.refused_before.reset();
}

void ChatView::record_result(const fs::path& video, const i18n::Text& line) {
    // The conversation now holds a line that was not in what was read back, so read_back_history
    // must not treat it as already restored.
    just_restored = false;
    // The conversation's file keeps the words of the language in use; the row follows the language.
    const StoredMessage stored{chat::history_store::StoredRole::Action, line.str(), unix_now()};
    // The result belongs to the job's video, which need not be the one shown: a job may end after
    // the user has switched.
    if (same_video(video, shown_video)) {
        stored_shown.push_back(stored);
        if (stored_shown.size() > chat::history_store::kMaxMessages)
            stored_shown.erase(stored_shown.begin(),
                               stored_shown.end() - std::ptrdiff_t(chat::history_store::kMaxMessages));
        messages.push_back(Message::note(Role::Done, line));
        // During an adoption this call writes nothing; the line is already in stored_shown, and
        // poll_adopted saves it when the kept conversation arrives.
        save_shown();
        return;
    }
    if (!history || !history->writer) return;
    std::vector<StoredMessage> list;
    // The writer's queued copy comes first, because the file lacks what is still waiting; saving
    // from the file would lose those lines. The load otherwise runs on the calling thread.
    if (auto pending = writer_pending(video)) list = std::move(*pending);
    else list = history->store.load(video);
    list.push_back(stored);
    history->writer->save(video, list);
}

void ChatView::raise_notices(bool window_focused, const std::function<void()>& ask_attention) {
    // The list is emptied even when the window has the focus, so works that ended in view of the
    // user are not announced after the window loses it.
    std::vector<Ended> works = std::exchange(ended, {});
    if (window_focused) return;
    for (const Ended& e : works) {
        const auto whole = duration_cast<seconds>(e.elapsed).count();
        // Fractions are cut off, so a work of 29.9 s counts as 29 and stays silent, while one of
        // 30 s is announced.
        if (whole < 30) continue;
        const std::string body = i18n::tf(e.failed ? "Jobs.FailedNotice" : "Jobs.DoneNotice", {e.label, e.name});
        log::info(kTarget, "chat: {} ended after {} s while the window was elsewhere: noticed", log::outside(e.label),
                  whole);
        if (ask_attention) ask_attention();
        platform::notify(std::string(i18n::text_at(i18n::CURRENT, "App.Title")), body, notifier);
    }
}

// The owner is kept when the request is taken, so the card can still ask to leave the preview once
// the application shows it.
PreviewRequest ChatView::take_preview_request() {
    PreviewRequest taken = std::move(preview_request);
    preview_request.emplace<std::monostate>();  // a moved-from render holds no folder
    return taken;
}

void ChatView::forget_preview() {
    // Both are cleared: with the owner gone, a later leave request from that card no longer
    // matches and is ignored.
    preview_request.emplace<std::monostate>();
    preview_owner.reset();
}

}  // namespace cw::app::ui::chat_view
