// The undo of the last recorded action: asking, the question, the trash thread and settling.
#include "app/ui/chat_view/undo.h"

#include <algorithm>

#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::chat_view {

namespace journal = jobs::journal;

namespace {

// Compares through the journal's same_path instead of ==, so a path counts as the same here
// exactly when it does for the journal. An empty list gives false.
bool among(const std::vector<fs::path>& paths, const fs::path& p) {
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& q) { return journal::same_path(p, q); });
}

}  // namespace

// The gap and the last entry are read from the member, not from j, which has been moved from by
// then. This relies on journal being declared before gap and last_entry in the class.
Undo::Undo(journal::Journal j, std::shared_ptr<files::Trash> t)
    : journal(std::move(j)), trash(std::move(t)), gap{journal.gap(), false}, last_entry(journal.last()) {}

void Undo::open_gap() { gap.open(journal); }

Result<Receiver<journal::Undone>, IoError> Undo::start(const journal::UndoPlan& plan,
                                                      std::function<void()> repaint) const {
    auto [tx, rx] = make_channel<journal::Undone>();
    // The closure owns copies of the plan and the trash pointer, so the thread never reaches back
    // into this Undo. It sends before it asks for the repaint, so the frame it wakes can find the
    // answer. If it ends without sending, its sender goes with it and undo_frame sees a closed
    // channel instead of waiting forever.
    auto started = launch(kUndoThread, [plan, trash = trash, tx = std::move(tx), repaint = std::move(repaint)] {
        tx.send(journal::trash_plan(plan, *trash));
        if (repaint) repaint();
    });
    if (!started) return err(started.error());
    return std::move(rx);
}

void ChatView::undo_last() {
    if (!undo) {
        log::info(kTarget, "undo: no journal is kept, nothing can be undone");
        messages.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.Nothing")));
        return;
    }
    Undo& u = *undo;
    if (u.under_way()) {
        log::info(kTarget, "undo: one is already under way, this request is refused");
        messages.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.AlreadyRunning")));
        return;
    }
    // With no entry to undo, the gap decides the wording: a gap means an action ran without being
    // recorded, no gap means there was nothing to undo.
    if (!u.last_entry) {
        if (u.gap.value) {
            log::info(kTarget, "undo: the last action is not in the journal, nothing is undone");
            messages.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.NotRecorded")));
        } else {
            log::info(kTarget, "undo: the journal holds no action that created a file");
            messages.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.Nothing")));
        }
        return;
    }
    // An entry exists, but the gap keeper may still refuse it: undoing it would then take back an
    // older action than the one the user means.
    if (!u.gap.offers(*u.last_entry)) {
        log::info(kTarget, "undo: the last action is not in the journal, nothing is undone");
        messages.push_back(Message::note(Role::Notice, i18n::Text::of("Undo.NotRecorded")));
        return;
    }
    std::vector<fs::path> open_files;
    if (loaded_video) open_files.push_back(*loaded_video);
    journal::UndoPlan plan = journal::plan(*u.last_entry, open_files);
    // Nothing is trashed yet. Storing the plan makes under_way true, so another request is refused
    // until undo_frame gets the user's answer.
    if (!plan.trash.empty()) {
        log::info(kTarget, "undo: {} file(s) await the confirmation", plan.trash.size());
        u.waiting_plan = std::move(plan);
        u.dialog.open_now();
        return;
    }
    // Only files open in the player are left, so the entry is kept and the undo can be asked for
    // again once they are closed.
    if (!plan.spared.empty()) {
        log::info(kTarget, "undo: {} file(s) open in the player, the entry stays", plan.spared.size());
        messages.push_back(Message::note(Role::Notice, journal::open_line(plan)));
        return;
    }
    // Nothing is left to trash or spare, so the entry has no further use. A failed removal is only
    // logged, and last_entry is reread from the journal either way.
    if (auto removed = u.journal.remove(plan.entry.id); !removed)
        log::warn(kTarget, "undo journal: {}", removed.error().message());
    u.refused_before.reset();
    u.last_entry = u.journal.last();
    i18n::Text line = i18n::Text::of("Undo.Nothing");
    if (!plan.kept.empty()) line = i18n::Text::join({std::move(line), journal::line_saying({}, plan, false)}, "\n");
    log::info(kTarget, "undo: nothing to trash, {} file(s) kept", plan.kept.size());
    messages.push_back(Message::note(Role::Notice, std::move(line)));
}

void ChatView::undo_frame() {
    if (!undo) return;
    Undo& u = *undo;
    if (u.running) {
        Recv<journal::Undone> r = u.running->answer.try_recv();
        // Empty means the thread is still at work, so the busy dialog is drawn again on each
        // frame. Any other status ends the run, with or without an answer.
        if (r.status == RecvStatus::Empty) {
            Confirm::busy(u.running->plan.question(), i18n::t("Undo.Working"));
            return;
        }
        UndoRunning running = std::move(*u.running);
        u.running.reset();
        if (!r.ok()) {
            log::error(kTarget, "undo: its thread ended without an answer, nothing more is known");
            u.refused_before.reset();
            u.last_entry = u.journal.last();
            messages.push_back(Message::note(Role::Error, i18n::Text::of("Undo.ThreadLost")));
            // Some files may have been trashed before the thread was lost, so the file change is
            // reported even though the outcome is unknown.
            outbox.files_changed = true;
            return;
        }
        settle_undo(running.plan, *r.value);
        return;
    }
    if (!u.waiting_plan) return;
    const confirm::Answer a =
        u.dialog.show_labelled(u.waiting_plan->question(), i18n::t("Undo.Confirm"), i18n::t("Undo.Keep"));
    if (a == confirm::Answer::Undecided) return;
    // The plan leaves waiting_plan before the answer is acted on, so under_way is false again if
    // the user declines or the thread fails to start. The journal is untouched in both cases, and
    // the same entry can be asked about again.
    journal::UndoPlan plan = std::move(*u.waiting_plan);
    u.waiting_plan.reset();
    u.dialog.open = false;
    if (a == confirm::Answer::Kept) {
        log::info(kTarget, "undo: cancelled, every file stays where it is");
        return;
    }
    // The question may have stood for many frames and another video may have been loaded
    // meanwhile, so the plan is narrowed again with the current one, along with the action's own
    // inputs.
    std::vector<fs::path> protect = plan.entry.inputs;
    if (loaded_video) protect.push_back(*loaded_video);
    plan.keep_sources(protect);
    auto started = u.start(plan, context);
    if (!started) {
        log::error(kTarget, "undo: its thread did not start: {}", started.error().message());
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Undo.Failed", {started.error().message()})));
        return;
    }
    log::info(kTarget, "undo: {} file(s) go to the trash on its thread", plan.trash.size());
    u.running = UndoRunning{std::move(started.value()), std::move(plan)};
}

void ChatView::settle_undo(const journal::UndoPlan& plan, const journal::Undone& undone) {
    Undo& u = *undo;
    const auto now = std::chrono::steady_clock::now();
    // No early exit: every card whose result is among the trashed files is marked, even when
    // several cards point to the same path.
    for (Anchored& a : cards)
        if (a.card)
            if (auto out = a.card->result_path(); out && among(undone.trashed, *out)) a.card->result_left(action_card::ResultFate::Undone, now);

    const bool refused_now = !undone.refused.empty();
    // Only two refusals in a row for the same entry count. If entry 7 is refused, refused_before
    // becomes 7, and a second refusal of 7 makes this true. A refusal of entry 8 in between stores
    // 8, and 7 starts over.
    const bool twice = refused_now && u.refused_before == plan.entry.id;
    if (twice)
        log::warn(kTarget, "undo journal: the trash refused action {} twice in a row, its refused files leave the journal",
                  plan.entry.id);
    const Result<void, IoError> written =
        twice ? u.journal.forget(plan.entry, plan.spared) : journal::settle(u.journal, plan, undone);
    // Updated only when the journal was written, so a failed write keeps the earlier refusal on
    // record. After a second refusal it is cleared, because the refused files have left the
    // journal.
    if (written) u.refused_before = refused_now && !twice ? std::optional(plan.entry.id) : std::nullopt;
    u.last_entry = u.journal.last();
    outbox.files_changed = true;
    if (!written) {
        log::error(kTarget, "undo journal: action {} stayed in the journal: {}", plan.entry.id,
                   written.error().message());
        // The trash ran before the journal write, so the message depends on whether any file
        // really moved: none means the undo failed, otherwise only the record of it is missing.
        const char* key = undone.trashed.empty() ? "Undo.Failed" : "Undo.JournalNotWritten";
        messages.push_back(Message::note(Role::Error, i18n::Text::of(key, {written.error().message()})));
        return;
    }
    const i18n::Text line = journal::line_saying(undone, plan, twice);
    log::info(kTarget, "undo: {}", log::outside(line.str()));
    if (!undone.trashed.empty()) {
        std::optional<fs::path> folder;
        if (undone.trashed.front().has_parent_path()) folder = undone.trashed.front().parent_path();
        outbox.log_events.push_back(log_view::event::Undone{folder, line.str()});
    }
    std::optional<fs::path> video;
    // The line belongs to the video the action was about, which need not be the one on screen. The
    // shown video stands in only when the entry names none.
    if (!plan.entry.video.empty()) video = plan.entry.video;
    else video = shown_video;
    if (!video) {
        messages.push_back(Message::note(Role::Done, line));
        return;
    }
    const bool shown = same_video(video, shown_video);
    record_result(*video, line);
    if (!shown) messages.push_back(Message::note(Role::Done, line));
}

}  // namespace cw::app::ui::chat_view
