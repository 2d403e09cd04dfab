// The undo of the last recorded action, as the chat view runs it on the window's thread: the
// undo journal bound to its file, the plan waiting for the user's answer, the "cwr-undo"
// thread that sends the confirmed files to the trash and answers once, the journal's gap
// marker, and what the job runner remembers of the last recorded card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/ui/kit/confirm.h"
#include "core/channel.h"
#include "core/files.h"
#include "core/jobs/journal.h"
#include "core/jobs/journal_plan.h"
#include "core/jobs/record.h"
#include "core/thread.h"

namespace cw::app::ui::chat_view {

inline constexpr const char* kUndoThread = "cwr-undo";

struct UndoRunning {
    Receiver<jobs::journal::Undone> answer;
    jobs::journal::UndoPlan plan;
};

struct Undo {
    jobs::journal::Journal journal;
    std::shared_ptr<files::Trash> trash;
    std::optional<std::uint64_t> refused_before;  // the entry whose files the trash refused last time
    std::optional<std::pair<std::size_t, std::uint64_t>> last_recorded;  // card index, entry id
    jobs::GapKeeper gap;
    std::optional<UndoRunning> running;
    std::optional<jobs::journal::Entry> last_entry;
    std::optional<jobs::journal::UndoPlan> waiting_plan;
    Confirm dialog;
    std::set<std::size_t> failed_cards;  // cards whose record missed the journal
    thread::Launch launch = thread::launch_detached;

    // Bound to the journal: its gap and its last undoable entry read now.
    Undo(jobs::journal::Journal journal, std::shared_ptr<files::Trash> trash);

    bool under_way() const { return waiting_plan || running; }
    // Before a job whose record may miss the journal: the gap's place is unknown from now on.
    void open_gap();
    // Starts "cwr-undo" on a copy of the plan: it trashes, answers once and wakes the window.
    Result<Receiver<jobs::journal::Undone>, IoError> start(const jobs::journal::UndoPlan& plan,
                                                           std::function<void()> repaint) const;
};

}  // namespace cw::app::ui::chat_view
