// Recording a finished job's output in the undo journal, and the rule by which the chat
// view keeps the journal gap so that an undo never reaches past an unrecorded action.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "core/jobs/journal.h"
#include "core/jobs/queue.h"

namespace cw::jobs {

struct RecordOutcome {
    enum class Kind { Nothing, Recorded, Failed };
    Kind kind = Kind::Nothing;
    std::uint64_t id = 0;  // Recorded
    IoError error;         // Failed

    static RecordOutcome nothing() { return {}; }
    static RecordOutcome recorded(std::uint64_t id) { return {Kind::Recorded, id, {}}; }
    static RecordOutcome failed(IoError e) { return {Kind::Failed, 0, std::move(e)}; }
};

// Records the output of a job that ended Done; with `extend` the entry `extend_id` grows
// when it is still the newest (under the batch card's label).
RecordOutcome record_done(const journal::Journal& journal, const queue::Finished& finished,
                          const std::vector<std::filesystem::path>& inputs, std::int64_t at, bool extend,
                          std::uint64_t extend_id);

// The label a grown entry keeps: "{card} · {name}" loses " · {name}" when {name} is the
// output's file name.
std::string extended_label(const std::string& label, const std::filesystem::path& output);

// The chat view's copy of the gap and whether its last write failed.
struct GapKeeper {
    journal::Gap value;
    bool write_failed = false;

    // The place of the missing action is not known from now on.
    void open(const journal::Journal& journal);

    struct After {
        bool not_recorded = false;  // show "Undo.NotRecorded"; remember a continuing card
        bool reread_last = false;   // read Journal::last again
    };
    // What follows a record_done of `finished`; `card_missing` says that the job continues
    // its card's entry and that card's earlier result is missing from the journal.
    After after_record(const journal::Journal& journal, const RecordOutcome& outcome,
                       const queue::Finished& finished, bool card_missing);

    // Whether the newest undoable entry may be offered for undo.
    bool offers(const journal::Entry& newest) const { return !value || newest.id > *value; }
};

}  // namespace cw::jobs
