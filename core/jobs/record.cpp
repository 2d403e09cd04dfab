/*
 * Turns a finished job into an undo journal entry and keeps the gap marker in step with what could
 * be recorded. record_done() runs first, and its outcome goes to after_record() together with the
 * same finished job. GapKeeper remembers the gap and whether its last write failed, so it can skip
 * needless writes and retry failed ones. Both steps use done_path(), so an end other than Done
 * counts as having no output.
 */
#include "core/jobs/record.h"

#include <algorithm>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::jobs {
namespace {

constexpr const char* kTarget = "clipwright_core::jobs";
constexpr const char* kJournalTarget = "clipwright_core::jobs::journal";

// The pointer leads into `f`, so it is valid only as long as `f` lives and keeps its end.
const std::filesystem::path* done_path(const queue::Finished& f) {
    const auto* done = std::get_if<queue::Done>(&f.end);
    return done ? &done->path : nullptr;
}

}  // namespace

std::string extended_label(const std::string& label, const std::filesystem::path& output) {
    auto name = files::file_name(output);
    const std::string tail = " \u00b7 " + utf8::lossy(name ? name->native() : std::string());
    // The length test comes before the subtraction, which would wrap for a shorter label. With
    // output /v/a.mp4 the label "Cut · a.mp4" becomes "Cut", while "Cut" alone is returned
    // unchanged. Sizes are in bytes: the dot takes two, so this tail is 9 bytes long.
    if (!name || label.size() < tail.size() || label.compare(label.size() - tail.size(), tail.size(), tail) != 0)
        return label;
    return label.substr(0, label.size() - tail.size());
}

RecordOutcome record_done(const journal::Journal& journal, const queue::Finished& finished,
                          const std::vector<std::filesystem::path>& inputs, std::int64_t at, bool extend,
                          std::uint64_t extend_id) {
    const std::filesystem::path* output = done_path(finished);
    if (!output || output->empty()) return RecordOutcome::nothing();
    auto created = journal::CreatedFile::of(*output);
    if (!created) {
        log::info(kTarget, "undo journal: {} created nothing to undo", log::outside(finished.label));
        return RecordOutcome::nothing();
    }
    // The id here is 0; the one logged and returned below is read from the entry the journal hands
    // back.
    journal::Entry entry{0, at, finished.video, finished.label, inputs, {std::move(*created)}};
    auto stored = extend ? journal.extend(extend_id, entry, extended_label(finished.label, *output))
                         : journal.record(std::move(entry));
    if (!stored) return RecordOutcome::failed(std::move(stored).error());
    log::info(kTarget, "undo journal: action {} recorded, {} file(s) to undo", stored->id, stored->created.size());
    return RecordOutcome::recorded(stored->id);
}

void GapKeeper::open(const journal::Journal& journal) {
    // An unknown gap already on disk needs no second write, but one whose write failed is tried
    // again.
    if (value == journal::kUnknownGap && !write_failed) return;
    // Set before the write, so the gap is known in memory even if the disk refuses it.
    value = journal::kUnknownGap;
    auto opened = journal.open_gap();
    write_failed = !opened;
    if (!opened)
        log::warn(kJournalTarget, "undo journal: its gap was not written, the next start may not know of the action "
                                  "missing: {}",
                  opened.error().message());
}

GapKeeper::After GapKeeper::after_record(const journal::Journal& journal, const RecordOutcome& outcome,
                                         const queue::Finished& finished, bool card_missing) {
    const std::filesystem::path* output = done_path(finished);
    const bool had_output = output && !output->empty();
    switch (outcome.kind) {
        case RecordOutcome::Kind::Failed:
            log::warn(kJournalTarget, "undo journal: not written: {}", outcome.error.message());
            open(journal);
            return {true, false};
        case RecordOutcome::Kind::Nothing:
            // A finished job that had an output path but left nothing to record is an action
            // missing from the journal, so the gap is opened. Without an output nothing is
            // missing.
            if (had_output) {
                open(journal);
                return {true, false};
            }
            return {false, true};
        case RecordOutcome::Kind::Recorded: break;
    }
    if (card_missing) {
        open(journal);
        return {false, true};
    }
    // The newest id that is not covered by this record; the test for 0 prevents the subtraction
    // from wrapping to the largest value.
    const std::uint64_t below = outcome.id == 0 ? 0 : outcome.id - 1;
    // The gap only moves down. With value 20, recording id 12 gives 11, which is written; id 13
    // then gives 12, which is not lower, so nothing is written unless the last write failed. In
    // that case min() keeps 11 and it is written again.
    if (value && (below < *value || write_failed)) {
        value = std::min(below, *value);
        auto closed = journal.close_gap(*value);
        write_failed = !closed;
        if (!closed)
            log::warn(kJournalTarget, "undo journal: its gap was not written, the next start may offer no undo: {}",
                      closed.error().message());
    }
    return {false, true};
}

}  // namespace cw::jobs
