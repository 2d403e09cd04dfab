// The trash: one question per queued path, one "cwr-trash" thread per confirmed path (at most
// one at a time), and its single answer taken without blocking the window beyond 50 ms once.
#include <memory>

#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui::files_view {

namespace {

constexpr const char* kTrashThread = "cwr-trash";

i18n::Text deletion_failed(i18n::Text why) { return i18n::Text::of("FileBrowser.DeleteFailed", {std::move(why)}); }

}  // namespace

// Asks about the front of the queue alone, and not at all while a deletion is under way, so
// questions come up one after another.
std::optional<std::string> FilesView::trash_question() const {
    if (trashing || to_trash.empty()) return std::nullopt;
    const std::string name = utf8::lossy(to_trash.front().filename().native());
    return i18n::tf("FileBrowser.TrashQuestion", {name});
}

void FilesView::answer_trash(confirm::Answer answer, const Context& ctx) {
    if (trashing || to_trash.empty()) return;
    switch (answer) {
    case confirm::Answer::Undecided: return;
    // Keeping one path drops the whole queue, so the paths behind it are not asked about either.
    case confirm::Answer::Kept: to_trash.clear(); return;
    case confirm::Answer::Confirmed: {
        // The text is taken while the path is still at the front: trash_question reads its file
        // name there, and the move on the next line empties it.
        std::string question = *trash_question();
        fs::path path = std::move(to_trash.front());
        to_trash.erase(to_trash.begin());
        start_trash(path, std::move(question), ctx);
        return;
    }
    }
}

void FilesView::start_trash(const fs::path& path, std::string question, const Context& ctx) {
    auto [tx, rx] = make_channel<TrashAnswer>();
    // Shared, so that the body stays copyable; the last copy goes with the thread.
    auto woken = std::make_shared<RepaintOnDrop>(ctx);
    Job body = [tx = std::move(tx), path, woken = std::move(woken), service = trash] {
        if (service) (void)tx.send(service->delete_entry(path));  // without one: no answer
    };
    if (auto error = start_thread(kTrashThread, std::move(body))) {
        log::warn(kTarget, "file browser: no thread for the trash ({})", error->message());
        notice = deletion_failed(error->message());
        // The path has already left the queue and trashing is still unset, so the next queued path
        // can be asked about straight away.
        return;
    }
    context = ctx;
    // Must be set before the wait, which returns at once when trashing is empty.
    trashing = Trashing{std::move(rx), path, std::move(question)};
    receive_trashed_within(kTrashWait);
}

void FilesView::receive_trashed_within(std::chrono::nanoseconds budget) {
    if (!trashing) return;
    // Taken out first and put back only on a timeout, so the branches for a finished deletion run
    // with trashing already empty.
    Trashing t = std::move(*trashing);
    trashing.reset();
    auto r = t.receiver.recv_until(std::chrono::steady_clock::now() + budget);
    if (r.status == RecvStatus::TimedOut) {
        trashing = std::move(t);
        return;
    }
    // Three outcomes in order: the channel closed without an answer, the service reported an
    // error, or the path is gone and its row is forgotten.
    if (!r.ok()) {
        log::error(kTarget, "file browser: the trash thread ended without an answer");
        notice = deletion_failed(i18n::Text::of("FileBrowser.TrashThreadLost"));
    } else if (!*r.value) {
        notice = deletion_failed(r.value->error());
    } else {
        notice = i18n::Text::of("FileBrowser.RecycledCount", {"1"});
        forget_path(t.path);
        if (!pending) refresh_now();
    }
    if (context) context->repaint();
}

}  // namespace cw::app::ui::files_view
