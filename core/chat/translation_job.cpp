// The body of a translation job: read the file, send its spoken lines batch after batch,
// check every answered line, and write the translated document under a free name.
#include <algorithm>
#include <deque>
#include <map>

#include "core/chat/translation.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/net/client.h"
#include "core/providers/endpoint.h"
#include "core/providers/session.h"
#include "core/subtitles/io.h"
#include "core/subtitles/translate.h"
#include "core/utf8.h"

namespace cw::chat::translation {

namespace {

namespace tr = subtitles::translate;
using Clock = std::chrono::steady_clock;
using executor::ActionResult;
using providers::ProviderError;

Finished failed(std::string text) { return {ActionResult::failed(std::move(text)), kKind, std::nullopt, std::nullopt}; }
Finished failed_key(std::string_view key) { return failed(std::string(i18n::text_at(i18n::CURRENT, key))); }

// Adds without overflow: a zero or negative d leaves t as it is, and one that would pass the
// clock's last point is clamped to it, so a huge limit acts as no deadline. The comparison has to
// come before the addition.
Clock::time_point after(Clock::time_point t, Duration d) {
    if (d <= Duration::zero()) return t;
    if (d >= Clock::time_point::max() - t) return Clock::time_point::max();
    return t + std::chrono::duration_cast<Clock::duration>(d);
}

// One attempt's end.
struct Attempt {
    // Answer also covers text that was cut at kAnswerCap. Stalled and TooLong leave error at its
    // default, so it tells something only with Failed.
    enum class End { Answer, Stalled, TooLong, Failed };
    End end = End::Failed;
    std::string answer;
    ProviderError error;
};

// Shared with the streaming callbacks, which may outlive the attempt by a moment.
struct Live {
    std::mutex mutex;
    // When the latest piece or sign of activity came in; the stall limit is measured from here.
    Clock::time_point last;
    std::string text;
    // Set once the text has hit the cap. Later pieces still move last but are not stored.
    bool cut = false;
};

// Streams one request; ends it when no piece came for `stall` or it took `total` in all.
Attempt stream_batch(const net::HttpClient& client, const std::shared_ptr<const providers::Endpoint>& endpoint,
                     const providers::ChatRequest& request, const TranslateLimits& limits, const Thinking& thinking,
                     std::stop_token stop) {
    auto live = std::make_shared<Live>();
    const auto start = Clock::now();
    live->last = start;
    std::stop_source attempt;
    // Passes a stop of the job on to this attempt. It does not work the other way round, so an
    // attempt ended for stalling leaves the job free to try again.
    std::stop_callback follow(stop, [attempt]() mutable { attempt.request_stop(); });

    auto on_text = [live, attempt](std::string_view piece) mutable {
        std::lock_guard l(live->mutex);
        live->last = Clock::now();
        if (live->cut) return;
        // With 1,048,570 bytes held and a piece of 10, the sum passes the cap of 1,048,576, so
        // cut_bytes gets a room of 6 and the request is stopped. The subtraction cannot wrap,
        // since the text never grows past the cap.
        if (live->text.size() + piece.size() > kAnswerCap) {
            live->text.append(utf8::cut_bytes(piece, kAnswerCap - live->text.size()));
            live->cut = true;
            attempt.request_stop();
            return;
        }
        live->text.append(piece);
    };
    // Activity moves last just as text does, so a model that sends no text for a long while is not
    // taken for stalled; the total limit still applies.
    auto on_activity = [live, thinking] {
        {
            std::lock_guard l(live->mutex);
            live->last = Clock::now();
        }
        thinking->store(true);
    };
    // Captured by value throughout: the function can return right after request_stop, while the
    // task is still winding down.
    auto task = runtime::spawn([client, endpoint, request, token = attempt.get_token(), on_text, on_activity] {
        return providers::session::stream_chat_with_activity(client, *endpoint, request, token, on_text, on_activity);
    });
    if (!task) return {Attempt::End::Failed, {}, ProviderError::not_sent("the network runtime did not start")};

    const auto end_of_all = after(start, limits.total);
    // Pieces arrive while this loop sleeps, so waking at a deadline proves nothing until last is
    // read again. With a stall limit of 120 s and a piece at 100 s, the wake at 120 s finds the
    // deadline moved to 220 s and goes round once more.
    for (;;) {
        Clock::time_point last;
        {
            std::lock_guard l(live->mutex);
            last = live->last;
        }
        const auto deadline = std::min(after(last, limits.stall), end_of_all);
        const auto now = Clock::now();
        // The hour bounds a single wait even when the deadline was clamped to the clock's end;
        // waking early merely starts another round.
        auto got = task->wait_for(std::min<Clock::duration>(deadline > now ? deadline - now : Clock::duration::zero(),
                                                            std::chrono::hours(1)));
        if (got.ok()) {
            auto& answer = *got.value;
            std::lock_guard l(live->mutex);
            // Reaching the cap stops the request from our side, so the task may well report an
            // error. The gathered text is therefore returned before that result is looked at,
            // unless the job itself was stopped.
            if (live->cut && !stop.stop_requested()) return {Attempt::End::Answer, std::move(live->text), {}};
            if (!answer) return {Attempt::End::Failed, {}, answer.error()};
            return {Attempt::End::Answer, std::move(answer->text), {}};
        }
        if (got.status == RecvStatus::Disconnected) {
            return {Attempt::End::Failed, {},
                    stop.stop_requested() ? ProviderError::cancelled()
                                          : ProviderError::unreadable("the request ended without an answer")};
        }
        const auto t = Clock::now();
        // Tested before the stall, so an attempt past both limits is reported as TooLong.
        if (t >= end_of_all) {
            attempt.request_stop();
            return {Attempt::End::TooLong, {}, {}};
        }
        std::lock_guard l(live->mutex);
        if (t >= after(live->last, limits.stall)) {
            attempt.request_stop();
            return {Attempt::End::Stalled, {}, {}};
        }
    }
}

// Decides between another attempt and the end of the whole job: ask fails the job at once on an
// error for which this returns false.
bool retried(const ProviderError& e) {
    switch (e.kind) {
        case ProviderError::Kind::RateLimited:
        case ProviderError::Kind::ProviderFailed: return true;
        case ProviderError::Kind::Network:
            return e.net.kind == net::NetError::Kind::Timeout || e.net.kind == net::NetError::Kind::Network;
        default: return false;
    }
}

// Returns nothing when the provider takes no key, when there is no store and when the read fails.
// None of these ends the job; the endpoint is then built without a key.
std::optional<secret_text::ApiKey> read_key(const providers::ProviderSpec& spec,
                                            const std::shared_ptr<secrets::SecretStore>& store) {
    if (spec.auth == providers::catalog::Auth::NoAuth || !store) return std::nullopt;
    try {
        auto got = runtime::blocking([&] { return store->get(spec.id); });
        if (!got) {
            log::warn(kTarget, "translate: {}: the key could not be read: {}", spec.id, got.error().message());
            return std::nullopt;
        }
        return std::move(got).value();
    } catch (const std::exception& e) {
        log::warn(kTarget, "translate: {}: the key read failed: {}", spec.id, e.what());
        return std::nullopt;
    }
}

void add_done(SharedProgress& progress) {
    auto l = lock(progress);
    ++l.progress.done;
}

// What the batches of one job share.
struct Job {
    // Held by reference, like client and endpoint below, so a Job must not outlive the locals of
    // translate.
    JobState& state;
    const net::HttpClient& client;
    const std::shared_ptr<const providers::Endpoint>& endpoint;
    std::stop_token stop;
    std::string_view id;
    // Accepted translations by line number, counted from 1 over the spoken cues: number n belongs
    // to cues[n - 1].
    std::map<std::uint64_t, std::string> results;
    std::vector<std::uint64_t> untranslated;
    // The latest accepted pairs, at most three, shown to the model with the next prompt.
    std::deque<tr::Example> examples;
};

// How one set of lines was asked: settled (each line taken or given up), an answer whose
// numbering cannot be trusted (nothing taken; the lines still to ask), or the job's end.
struct Asked {
    enum class End { Settled, Untrusted, Stopped };
    End end = End::Settled;
    // Filled for Untrusted, empty for the other two ends.
    std::vector<tr::BatchLine> pending;
    std::optional<Finished> outcome;  // Stopped
};

// Lines given up count as done as well, so the progress can reach the total even when some stay
// untranslated.
void give_up(Job& job, const std::vector<tr::BatchLine>& lines) {
    job.state.thinking->store(false);
    for (const auto& line : lines) {
        job.untranslated.push_back(line.number);
        add_done(*job.state.progress);
    }
}

// Up to three attempts for the lines. A line the check refuses is asked again; an answer
// that is not whole gives nothing, and for more than one line ends the asking there.
Asked ask(Job& job, std::vector<tr::BatchLine> pending) {
    const TranslateLimits& limits = job.state.limits;
    const std::string_view id = job.id;
    // The attempts belong to the set, not to each line. If ten lines are asked and seven pass, the
    // second attempt asks three; if two of those pass, the third asks one, and that line is given
    // up when it is refused again.
    for (int attempt = 0; !pending.empty();) {
        if (attempt == 3) {
            give_up(job, pending);
            break;
        }
        ++attempt;
        if (job.stop.stop_requested()) return {Asked::End::Stopped, {}, cancelled()};
        // Built anew for each attempt, because pending shrinks and the examples change as lines
        // are accepted.
        const auto p = tr::prompt(job.state.request.target_language, {job.examples.begin(), job.examples.end()}, pending);
        const providers::ChatRequest chat{job.state.link.model,
                                          {{providers::Role::System, p.instructions, {}},
                                           {providers::Role::User, p.batch, {}}}};
        Attempt a = stream_batch(job.client, job.endpoint, chat, limits, job.state.thinking, job.stop);

        if (a.end == Attempt::End::Answer) {
            std::vector<std::uint64_t> asked;
            for (const auto& line : pending) asked.push_back(line.number);
            const auto reply = tr::read_batch(a.answer, asked);
            if (!reply.whole) {
                log::warn(kTarget, "translate: {}: attempt {}: the answer does not give the {} asked line(s) one by one",
                          id, attempt, pending.size());
                // A single line cannot be confused with another, so it uses up its attempts here.
                // A larger set goes back to translate_batch, which can split it; lines accepted in
                // earlier attempts are kept and are no longer in pending.
                if (pending.size() > 1) return {Asked::End::Untrusted, std::move(pending), std::nullopt};
                continue;
            }
            std::vector<tr::BatchLine> still;
            for (auto& line : pending) {
                auto it = reply.lines.find(line.number);
                if (it == reply.lines.end() || !tr::valid(line.text, it->second)) {
                    still.push_back(std::move(line));
                    continue;
                }
                job.results[line.number] = it->second;
                // A line that came back as a copy is still accepted, but as an example it would
                // show the model that echoing is fine.
                if (!tr::copied(line.text, it->second)) {
                    job.examples.emplace_back(line.text, it->second);
                    if (job.examples.size() > 3) job.examples.pop_front();
                }
                job.state.thinking->store(false);
                add_done(*job.state.progress);
            }
            pending = std::move(still);
            // Goes straight to the next attempt: the pause at the end of the loop is for requests
            // that timed out or failed, not for answers with refused lines.
            continue;
        }
        if (a.end == Attempt::End::Stalled) {
            log::warn(kTarget, "translate: {}: attempt {}: a batch timed out after {} without a piece", id, attempt,
                      debug_fmt::duration(limits.stall));
        } else if (a.end == Attempt::End::TooLong) {
            log::warn(kTarget, "translate: {}: attempt {}: a batch timed out after {} in all", id, attempt,
                      debug_fmt::duration(limits.total));
        } else {
            // A stop can surface as some other error, so the token is checked too; otherwise a
            // cancelled run could be shown as a provider failure.
            if (a.error.kind == ProviderError::Kind::Cancelled || job.stop.stop_requested())
                return {Asked::End::Stopped, {}, cancelled()};
            const std::string text = a.error.message();
            log::warn(kTarget, "translate: {}: attempt {}: {}", id, attempt, log::outside(text));
            if (!retried(a.error))
                return {Asked::End::Stopped, {}, failed(i18n::tf("Translate.ProviderFailed", {text}))};
        }
        if (attempt < 3) {
            // Attempt 1 waits retry_delays[0] and attempt 2 waits retry_delays[1], which is 2 s
            // and 5 s with kCardLimits. After the third there is nothing to wait for, and the
            // guard also keeps the index in range.
            wait_or_cancel(limits.retry_delays[std::size_t(attempt - 1)], job.stop);
            if (job.stop.stop_requested()) return {Asked::End::Stopped, {}, cancelled()};
        }
    }
    return {};
}

// One batch. Lines are never taken from an answer whose numbering is off, where each
// could be another's: the batch is asked once more, then in halves, then line by line.
std::optional<Finished> translate_batch(Job& job, std::vector<tr::BatchLine> lines) {
    // Each call of ask brings three fresh attempts. Eight lines with untrusted answers twice
    // become two sets of four, and a half that is untrusted again is asked as single lines.
    Asked a = ask(job, std::move(lines));
    if (a.end == Asked::End::Untrusted) a = ask(job, std::move(a.pending));
    if (a.end == Asked::End::Stopped) return std::move(a.outcome);
    if (a.end == Asked::End::Settled) return std::nullopt;

    // Untrusted is returned for two lines or more, so neither half is empty; five lines split into
    // two and three.
    const auto middle = a.pending.begin() + std::ptrdiff_t(a.pending.size() / 2);
    std::vector<tr::BatchLine> halves[2] = {{a.pending.begin(), middle}, {middle, a.pending.end()}};
    for (auto& half : halves) {
        Asked h = ask(job, std::move(half));
        if (h.end == Asked::End::Stopped) return std::move(h.outcome);
        // Empty when the half was settled. A single line never ends as Untrusted, so checking for
        // Stopped is enough inside this loop.
        for (auto& line : h.pending) {
            Asked one = ask(job, {std::move(line)});
            if (one.end == Asked::End::Stopped) return std::move(one.outcome);
        }
    }
    return std::nullopt;
}

}  // namespace

// Settles every batch and passes both quality checks before it touches the disk, so a stop or
// failure up to then leaves no output file behind.
Finished translate(JobState state, std::stop_token task_stop) {
    // Either token stops the job: the run's cancel, or the handle dropped.
    std::stop_source any;
    // Both callbacks refer to any, which is declared before them and so is destroyed after them.
    std::stop_callback on_job(state.cancel, [&any] { any.request_stop(); });
    std::stop_callback on_task(task_stop, [&any] { any.request_stop(); });
    const std::stop_token stop = any.get_token();
    const providers::ProviderSpec& spec = *state.link.spec;
    const std::string_view id = spec.id;
    const TranslateRequest& request = state.request;

    // The error is a placeholder that lets the variable exist outside the try block; it is
    // overwritten, or the catch returns.
    Result<subtitles::Parsed, subtitles::SubtitleError> read = err(subtitles::SubtitleError{});
    try {
        read = runtime::blocking([&] { return subtitles::read_file_with(request.input, std::nullopt); });
    } catch (const std::exception& e) {
        log::warn(kTarget, "translate: the subtitle file could not be read: {}", e.what());
        return failed_key("Translate.ReadFailedNothingWritten");
    }
    if (!read) return failed(subtitle_error(read.error()));
    if (stop.stop_requested()) return cancelled();
    subtitles::Subtitles doc = std::move(read.value().subtitles);

    // Works on the spoken cues alone. The total, the line numbers and the limits below count
    // these, not the entries of doc.cues.
    std::vector<subtitles::Cue> cues = tr::spoken(doc.cues);
    if (cues.empty()) {
        if (!doc.cues.empty()) {
            log::warn(kTarget, "translate: the file holds only {} ASS comment(s)", doc.cues.size());
            return failed_key("Translate.OnlyComments");
        }
        log::warn(kTarget, "translate: the file holds no subtitle line");
        return failed_key("Translate.NoCues");
    }
    const std::uint64_t total = cues.size();
    lock(*state.progress).progress.total = total;

    auto key = read_key(spec, state.link.secrets);
    const std::optional<std::string_view> user =
        state.link.custom_base_url ? std::optional<std::string_view>(*state.link.custom_base_url) : std::nullopt;
    auto b = spec.base_url(state.link.ollama_base_url, user);
    if (!b) {
        log::warn(kTarget, "translate: {}: no server address: {}", id, b.error().message());
        return failed_key("Translate.NoServerAddress");
    }
    std::string base = std::move(b).value();
    // A client of its own: the shared one stops every request at 60 s.
    auto client = net::HttpClient::with_redirect_policy({kStreamCap, kConnectTimeout, state.limits.total}, std::nullopt);
    if (!client) {
        log::warn(kTarget, "translate: {}: no HTTP client: {}", id, client.error().message());
        return failed_key("Translate.NoHttpClient");
    }
    // Shared with the streaming tasks, which may end a moment after their attempt.
    const std::shared_ptr<const providers::Endpoint> endpoint(new providers::Endpoint{std::move(base), std::move(key), spec});

    const auto ranges = tr::batches(cues);
    log::info(kTarget, "translate: {}: {} cues in {} batch(es)", id, total, ranges.size());

    Job job{state, client.value(), endpoint, stop, id, {}, {}, {}};
    for (const tr::Range& range : ranges) {
        std::vector<tr::BatchLine> lines;
        // Numbers run through the whole file rather than starting again in each batch: a range
        // from 40 to 60 is sent as 41 to 60. This keeps the keys in results unique.
        for (std::size_t i = range.begin; i < range.end; ++i) lines.push_back({i + 1, cues[i].text});
        if (auto end = translate_batch(job, std::move(lines))) return std::move(*end);
        if (stop.stop_requested()) return cancelled();
    }
    const auto& results = job.results;
    const auto& untranslated = job.untranslated;

    // Up to a tenth may stay untranslated, but at least five: 30 cues allow 5 and 200 allow 20.
    // The second test is for short files, where three failed cues out of three would be within the
    // limit.
    const std::uint64_t limit = std::max<std::uint64_t>(5, total / 10);
    if (untranslated.size() > limit || untranslated.size() == total) {
        log::warn(kTarget, "translate: {}: {} of {} cues left untranslated", id, untranslated.size(), total);
        return failed(i18n::tf("Translate.TooManyUntranslated",
                               {std::to_string(untranslated.size()), std::to_string(total)}));
    }
    std::vector<std::uint64_t> unchanged;
    for (const auto& [n, text] : results)
        if (tr::copied(cues[n - 1].text, text)) unchanged.push_back(n);
    // A model that echoes its input would otherwise write a copy of the source as a translation.
    const bool same = request.source_language && tr::same_language(*request.source_language, request.target_language);
    // Of 100 cues, 50 unchanged still pass and 51 fail. Between equal languages copies are
    // expected and are not held against the result.
    if (!same && unchanged.size() * 2 > total) {
        log::warn(kTarget, "translate: {}: {} of {} cues returned unchanged", id, unchanged.size(), total);
        return failed(i18n::tf("Translate.MostlyUnchanged", {std::to_string(unchanged.size()), std::to_string(total)}));
    }
    const fs::path output = translate_target(request, doc.format);
    // The last point at which a stop has an effect; past it the file is written and the run ends
    // with the result of that write.
    if (stop.stop_requested()) return cancelled();
    // The count of unchanged lines compares against the source text in cues, so it has to be
    // finished before apply, and before cues is moved away in the next step.
    tr::apply(cues, results);
    tr::restore(doc.cues, std::move(cues));
    auto written = runtime::blocking([&] { return subtitles::write_file(doc, request.input, output); });
    if (!written) return failed(subtitle_error(written.error()));

    auto s = summary(utf8::lossy(output.filename().string()), total, untranslated, unchanged);
    log::info(kTarget, "translate: {}: created {} cues, {} left untranslated, {} returned unchanged", id, total,
              untranslated.size(), unchanged.size());
    return {ActionResult{ActionResult::Kind::Done, std::move(s.line), std::move(s.detail)}, kKind, output,
            std::nullopt};
}

}  // namespace cw::chat::translation
