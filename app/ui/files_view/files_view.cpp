/*
 * Keeps the browser's listing, selection and thumbnail requests in step with folders that are read
 * on worker threads. Each job sends one answer through a channel. The newest job sits in
 * `pending`, with `pending_folder` set when it is a navigation, and jobs it displaces finish in
 * `workers`. poll() collects the answers and is where listings are applied; a displaced job can
 * still deliver a notice, but no longer a listing.
 */
#include "app/ui/files_view/files_view.h"

#include <system_error>
#include <unordered_set>

#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"

namespace cw::app::ui::files_view {

namespace {

constexpr const char* kJobThread = "file-browser";

// Joins several lambdas into one callable, so that std::visit picks the one matching the answer's
// type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// An empty result means the thread started.
std::optional<IoError> start_thread(std::string name, Job job) {
    auto started = thread::start_detached(std::move(name), std::move(job));
    if (!started) return std::move(started).error();
    return std::nullopt;
}

bool same_path(const fs::path& a, const fs::path& b) { return paths::same_components(a, b); }

// Rebuilds the path from its components, so paths with equal components give one key for the sets
// and maps used here.
fs::path key_of(const fs::path& path) {
    fs::path key;
    for (const std::string& c : paths::components(path)) key /= c;
    return key;
}

// ---- jobs -----------------------------------------------------------------------------

Result<Receiver<Loaded>, IoError> FilesView::spawn(std::function<Loaded()> job, const Context& ctx) {
    auto [tx, rx] = make_channel<Loaded>();
    // The wrapper owns the sender and the context's clone; both go when the job ends.
    Job wrapper = [job = std::move(job), tx = std::move(tx), ctx] {
        if (tx.send(job())) ctx.repaint();
    };
    // On an error nothing reaches `pending`, so the callers keep the job and the listing they had.
    if (auto error = start_thread(kJobThread, std::move(wrapper))) {
        log::warn(kTarget, "file browser: no thread ({})", error->message());
        return err(std::move(*error));
    }
    return std::move(rx);
}

void FilesView::take_pending_slot(Receiver<Loaded> receiver, std::optional<fs::path> listed, const Context& ctx) {
    // A pending job without a folder is no navigation and may still bring a notice, so it moves to
    // `workers` instead of being dropped.
    if (pending && !pending_folder) workers.push_back(std::move(*pending));
    starting = false;
    follow_after_start.reset();
    // A navigation's receiver is dropped here: its answer is no longer wanted.
    pending = std::move(receiver);
    pending_folder = std::move(listed);
    context = ctx;
}

void FilesView::start(const std::optional<fs::path>& remembered, const Context& ctx) {
    // The candidates read the environment and the user's folder names: off the window's thread.
    auto rx = spawn(
        [remembered]() -> Loaded {
            auto found = files::first_listable(files::start_candidates(remembered));
            if (!found) return loaded::NoStartFolder{};
            return loaded::Listed{std::move(found->first), rows_of(std::move(found->second))};
        },
        ctx);
    if (rx) {
        take_pending_slot(std::move(*rx), std::nullopt, ctx);
        // Set after the slot is taken, because take_pending_slot() clears it.
        starting = true;
    }
}

void FilesView::navigate(const fs::path& target, const Context& ctx) {
    failure.reset();
    // Thumbnails of another folder are given up when the navigation begins, not when its listing
    // arrives.
    if (!folder || !same_path(*folder, target)) forget_thumbs();
    // The rows of the listing before last go along to be destroyed on the worker, which spares the
    // window's thread the work. The shared pointer lets the job be copied without copying the
    // rows.
    auto rx = spawn(
        [target, old = std::make_shared<std::vector<Row>>(std::move(retired))]() -> Loaded {
            old->clear();
            auto entries = files::list_dir(target);
            if (!entries) return loaded::ListFailed{target, std::move(entries.error())};
            return loaded::Listed{target, rows_of(std::move(*entries))};
        },
        ctx);
    if (rx) take_pending_slot(std::move(*rx), target, ctx);
}

void FilesView::refresh_now() {
    if (!folder || !context) return;
    // Copies, because navigate() takes references and assigns `context` on its way.
    const fs::path shown = *folder;
    const Context ctx = *context;
    navigate(shown, ctx);
}

void FilesView::follow(const fs::path& target, const Context& ctx) {
    // The start's folder is most often the one to follow (the last video's): it is listed once.
    if (pending && starting) {
        // poll() takes this up when the start has answered; a later call simply replaces the
        // target.
        follow_after_start = target;
        context = ctx;
        return;
    }
    // Compares with the folder on its way, if there is one. While A is shown and B is loading,
    // following B does nothing and following A navigates back.
    const std::optional<fs::path>& against = pending && pending_folder ? pending_folder : folder;
    if (against && same_path(*against, target)) return;
    navigate(target, ctx);
}

void FilesView::refuse_while_leaving(const Context& ctx) {
    notice = i18n::Text::of("FileBrowser.FolderOpening");
    ctx.repaint();
}

// ---- poll -----------------------------------------------------------------------------

void FilesView::poll() {
    take_thumbs();
    receive_trashed_within(std::chrono::nanoseconds::zero());

    // Answers are gathered first and applied after the loop, so whatever they start cannot disturb
    // `workers` while it is walked.
    std::vector<Loaded> collected;
    for (auto it = workers.begin(); it != workers.end();) {
        auto r = it->try_recv();
        if (r.status == RecvStatus::Empty) {
            ++it;
            continue;
        }
        // A job that ended without an answer is just removed.
        if (r.ok()) collected.push_back(std::move(*r.value));
        it = workers.erase(it);
    }
    for (Loaded& answer : collected) take_worker_answer(std::move(answer));

    if (!pending) return;
    auto r = pending->try_recv();
    if (r.status == RecvStatus::Empty) return;
    // The slot is emptied before the answer is handled, because the handlers below may start a
    // refresh that fills it again. Clearing it afterwards would drop that new job.
    pending.reset();
    pending_folder.reset();
    starting = false;
    if (auto target = std::exchange(follow_after_start, std::nullopt); target && context) {
        const Context ctx = *context;
        // The start's listing goes in first, so that follow() compares with it: if the start
        // listed the wanted folder, no second listing is made.
        if (r.ok()) std::visit(Overload{[&](loaded::Listed& l) { take_listing(std::move(l)); }, [](auto&) {}}, *r.value);
        follow(*target, ctx);
        return;
    }
    if (!r.ok()) return;
    std::visit(Overload{
                   [&](loaded::Listed& l) { take_listing(std::move(l)); },
                   [&](loaded::ListFailed& f) { take_failed(std::move(f)); },
                   [&](loaded::NoStartFolder&) {},
                   [&](loaded::Notice& n) {
                       if (n.message) notice = std::move(n.message);
                       // The selection goes before the folder is listed again, so it cannot name
                       // files the job has changed.
                       forget();
                       refresh_now();
                   },
                   [&](loaded::Pasted& p) {
                       notice = std::move(p.notice);
                       put_back(std::move(p.aside));
                       refresh_now();
                   },
               },
               *r.value);
}

// An older job's answer: a newer navigation owns the listing, so only notices count.
void FilesView::take_worker_answer(Loaded answer) {
    bool noticed = false;
    if (auto* n = std::get_if<loaded::Notice>(&answer)) {
        if (n->message) notice = std::move(n->message);
        noticed = true;
    } else if (auto* p = std::get_if<loaded::Pasted>(&answer)) {
        notice = std::move(p->notice);
        put_back(std::move(p->aside));
        noticed = true;
    }
    // With several notices in one frame, the first refresh fills `pending` and the others start
    // none. A navigation already under way is left alone too.
    if (noticed && !pending) refresh_now();
}

void FilesView::take_listing(loaded::Listed listed) {
    // Decided before `folder` is overwritten below; the thumbnail step needs the answer as well.
    const bool same_folder = folder && same_path(listed.folder, *folder);
    if (!same_folder) {
        forget();
        forget_thumbs();
    }
    folder = std::move(listed.folder);
    // The old rows stay for the comparison below and are handed to the worker of the next
    // navigation.
    retired = std::move(rows);
    rows = std::move(listed.rows);
    // A copy is walked because forget_path() edits the selection. After a change of folder it is
    // empty, so this only matters when the same folder is listed again.
    std::vector<fs::path> selected = selected_paths();
    if (!selected.empty()) {
        std::unordered_set<std::string> listed_keys;
        listed_keys.reserve(rows.size());
        for (const Row& row : rows) listed_keys.insert(key_of(row.path).native());
        for (const fs::path& p : selected)
            if (!listed_keys.contains(key_of(p).native())) forget_path(p);
    }
    unreadable.reset();
    // A new listing of the shown folder asks again only for the files that are new or changed
    // since (size or time): a thumbnail asked for already, made or being made, is not made twice.
    std::set<fs::path> kept;
    if (same_folder && !requested.empty()) {
        // Points into `retired`, which must stay unchanged until the loop below ends. A requested
        // file with the same size and time stays requested; one that grew from 10 to 12 bytes is
        // asked for again.
        std::map<fs::path, const Row*> before;
        for (const Row& row : retired) before.emplace(key_of(row.path), &row);
        for (const Row& row : rows) {
            fs::path key = key_of(row.path);
            const auto it = before.find(key);
            if (requested.contains(key) && it != before.end() && it->second->size == row.size &&
                it->second->modified == row.modified)
                kept.insert(std::move(key));
        }
    }
    requested = std::move(kept);
    visible_rows.reset();
    drawn_rows.reset();
    thumbs_asked_for.reset();
    sort_rows();
}

void FilesView::take_failed(loaded::ListFailed failed) {
    log::info(kTarget, "the file browser cannot list {}", log::outside(failed.error.message()));
    // The unreadable folder becomes the current one, so follow() does not try it again on each
    // call, while refresh_now() does.
    folder = std::move(failed.folder);
    rows.clear();
    forget();
    forget_thumbs();
    unreadable = i18n::Text::of("FileBrowser.Unreadable");
}

void FilesView::sort_rows() { files_view::sort_rows(rows, sort_column, sort_ascending); }

// ---- selection ------------------------------------------------------------------------

void FilesView::add_to_selection(const fs::path& path) {
    // With A current and B also selected, adding B makes B current and leaves A in the list.
    // Adding the current path again changes nothing.
    std::erase_if(also_selected, [&](const fs::path& p) { return same_path(p, path); });
    std::optional<fs::path> previous = std::exchange(current, path);
    if (previous && !same_path(*previous, path)) also_selected.push_back(std::move(*previous));
}

// The current path comes first, then the others in their order, each key once.
std::vector<fs::path> FilesView::selected_paths() const {
    std::vector<fs::path> out;
    std::unordered_set<std::string> taken;
    auto take = [&](const fs::path& p) {
        if (taken.insert(key_of(p).native()).second) out.push_back(p);
    };
    if (current) take(*current);
    for (const fs::path& p : also_selected) take(p);
    return out;
}

void FilesView::forget_path(const fs::path& path) {
    std::erase_if(also_selected, [&](const fs::path& p) { return same_path(p, path); });
    if (!current || !same_path(*current, path)) return;
    current.reset();
    if (also_selected.empty()) return;
    // The first of the others takes the freed place: with A current and B, C also selected,
    // forgetting A leaves B current and C beside it.
    current = std::move(also_selected.front());
    also_selected.erase(also_selected.begin());
}

// Drops the rename and the trash question together with the selection, as they concern files of
// the listing being left.
void FilesView::forget() {
    current.reset();
    also_selected.clear();
    renaming.reset();
    to_trash.clear();
    trash_confirm.open = false;
    trash_confirm.just_opened = false;
}

}  // namespace cw::app::ui::files_view
