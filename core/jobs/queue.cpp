/*
 * Runs the queue as a small state machine over `jobs`, driven by its caller: take_to_start() hands
 * out an id, and ended() must later report that id to free the slot. `running_id` and `leaving_id`
 * each block the next start, while `cancelling_id` only changes how a failed end is recorded. Ends
 * feed `never_made`, which take_to_start() consults before it starts a later job. A job that ends
 * is first copied into `finished` by finish() and then erased, in that order.
 */
#include "core/jobs/queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::jobs::queue {
namespace {

constexpr const char* kTarget = "clipwright_core::jobs::queue";

// The path's last name as text; the whole path when it has none.
std::string name_text(const fs::path& p) {
    auto name = files::file_name(p);
    return utf8::lossy(name ? name->native() : p.native());
}

bool exists_on_disk(const fs::path& p) {
    // stat() follows links, so a link to a missing file counts as absent.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> resolved_path(const fs::path& p) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

// Comparing components first matters for outputs that were never made: such a file usually does
// not exist, can't be resolved, and so can match by its written path only.
bool same_file(const fs::path& a, const fs::path& b) {
    if (paths::same_components(a, b)) return true;
    auto ca = resolved_path(a);
    if (!ca) return false;
    auto cb = resolved_path(b);
    return cb && paths::same_components(*ca, *cb);
}

std::string Job::output_name() const {
    if (output) return name_text(*output);
    if (!inputs.empty()) return name_text(inputs.front());
    return label;
}

std::optional<std::size_t> Queue::index_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].id == id) return i;
    return std::nullopt;
}

// Erasing shifts the later jobs down, so indexes, iterators and references into `jobs` taken
// before this call must not be used after it.
void Queue::remove_at(std::size_t index) { jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index)); }

// The job must still be in the list, as its fields are copied from there; at() throws on a bad
// index. The caller removes the job afterwards.
Finished Queue::finish(std::size_t index, End end) {
    const Job& job = jobs.at(index);
    Finished record{std::move(end), job.video, job.label, job.id};
    finished.push_back(record);
    return record;
}

std::optional<std::uint64_t> Queue::take_to_start() {
    if (busy()) return std::nullopt;
    // Each pass either returns or removes one waiting job, so the loop ends. Skips can chain
    // within one call: if a.mp4 was never made, a job turning a.mp4 into b.mp4 is skipped and
    // b.mp4 recorded, and then a job reading b.mp4 is skipped as well.
    for (;;) {
        auto it = std::find_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.waiting(); });
        if (it == jobs.end()) return std::nullopt;
        const NeverMade* cause = nullptr;
        for (const NeverMade& missing : never_made) {
            bool read = std::any_of(it->inputs.begin(), it->inputs.end(),
                                    [&](const fs::path& in) { return same_file(in, missing.path); });
            // A file that is on disk after all does not block the job, even while its record is
            // still in the list.
            if (!read || exists_on_disk(missing.path)) continue;
            cause = &missing;
            break;
        }
        std::size_t index = static_cast<std::size_t>(it - jobs.begin());
        if (!cause) {
            it->state = Running{};
            running_id = it->id;
            log::info(kTarget, "jobs: {} started, {} waiting", log::outside(it->label), jobs.size() - 1);
            return it->id;
        }
        std::string text =
            i18n::tf("Jobs.InputMissing", {it->output_name(), name_text(cause->path), cause->reason});
        log::info(kTarget, "jobs: {} skipped, its input was never made", log::outside(it->label));
        // Copied before never_made grows: `cause` points into it.
        std::string reason = i18n::tf("Jobs.SkippedReason", {cause->reason});
        if (it->output) never_made.push_back({*it->output, std::move(reason)});
        (void)finish(index, Skipped{std::move(text)});
        remove_at(index);
    }
}

bool Queue::adopt(std::uint64_t id, fs::path video, std::string label, std::optional<fs::path> output,
                  std::vector<fs::path> inputs) {
    if (busy()) {
        log::warn(kTarget, "jobs: a work started while another runs: refused");
        return false;
    }
    // Added already in the Running state, so that running(), cancel() and ended() handle it like a
    // job the queue handed out.
    jobs.push_back(Job{Running{}, std::move(video), std::move(label), std::move(inputs), std::move(output), id});
    running_id = id;
    return true;
}

void Queue::ended(std::uint64_t id, WorkResult result) {
    if (leaving_id == id && running_id != id) {
        leaving_id.reset();  // its job's end was recorded when it was cancelled
        return;
    }
    // A report for an id that is neither leaving nor running is ignored, so a late or repeated one
    // can't end another job.
    if (running_id != id) return;
    running_id.reset();
    // Read before the reset below, which clears the only trace of the request.
    bool was_cancelling = cancelling_id == id;
    cancelling_id.reset();
    auto index = index_of(id);
    if (!index) return;
    const Job& job = jobs[*index];
    End end;
    if (result) {
        const fs::path& made = *result;
        // A success lifts the block on later jobs that read this file. Both paths are compared
        // because the work may have created a file other than the planned output.
        std::erase_if(never_made, [&](const NeverMade& m) {
            return same_file(m.path, made) || (job.output && same_file(m.path, *job.output));
        });
        // Success is tested before cancellation, so work that finished despite a cancel request is
        // recorded as Done.
        end = Done{made};
    } else if (was_cancelling) {
        if (job.output) never_made.push_back({*job.output, std::string(i18n::tf("Jobs.CancelledReason", {}))});
        end = Cancelled{};
    } else {
        // Uses the error text before the next line moves it out of `result`.
        if (job.output) never_made.push_back({*job.output, i18n::tf("Jobs.FailedReason", {result.error()})});
        end = Failed{std::move(result).error()};
    }
    (void)finish(*index, std::move(end));
    remove_at(*index);
}

bool Queue::cancel(std::uint64_t id) {
    auto index = index_of(id);
    if (!index) return false;
    const Job& job = jobs[*index];
    bool was_running = running_id == id;
    if (was_running) {
        running_id.reset();
        cancelling_id.reset();
        // The job leaves the list now but its work does not stop here, so this id keeps busy()
        // true until ended() reports it.
        leaving_id = id;
        if (job.output) never_made.push_back({*job.output, i18n::tf("Jobs.CancelledReason", {})});
    }
    log::info(kTarget, "jobs: {} cancelled ({})", log::outside(job.label), was_running ? "running" : "waiting");
    (void)finish(*index, Cancelled{});
    remove_at(*index);
    return was_running;
}

bool Queue::cancel_running(std::uint64_t id) {
    // A job that is not running has no work to wait for, so it is dropped at once.
    if (running_id != id) return cancel(id);
    if (cancelling_id != id) log::info(kTarget, "jobs: running job {} cancelled, waiting for its work to leave", id);
    // `running_id` stays set, so the slot remains taken; ended() records the cancellation when the
    // work reports without a result.
    cancelling_id = id;
    return true;
}

const Job* Queue::running() const {
    if (!running_id) return nullptr;
    auto index = index_of(*running_id);
    // The id alone is not enough: its job must still be listed and marked Running, otherwise there
    // is no running job to return.
    if (!index || jobs[*index].waiting()) return nullptr;
    return &jobs[*index];
}

Job* Queue::running() { return const_cast<Job*>(std::as_const(*this).running()); }

void Queue::clear() {
    // Has to precede the reset. When nothing runs, an earlier `leaving_id` is kept, as that work
    // still has to report.
    if (running_id) leaving_id = running_id;
    running_id.reset();
    cancelling_id.reset();
    jobs.clear();
    never_made.clear();
    finished.clear();
}

}  // namespace cw::jobs::queue
