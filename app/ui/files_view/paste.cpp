// Copy, cut and paste through the browser's own clipboard, files dropped on the list, and the
// entry point of the five file commands. Pasting and copying dropped files are jobs: they touch
// only their own copies of the paths and answer with one notice.
#include <imgui.h>

#include <string>

#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui::files_view {

namespace {

// Carries files from a selection or a drop to a destination folder, in two halves. FilesView::copy
// stores the selected paths and puts the same paths as text on the system clipboard; paste_matches
// later compares that text to see whether it is still there. FilesView::paste and dropped then
// pack copies of the paths into a job for spawn and pass its result channel to take_pending_slot,
// so the free functions paste and drop never touch the view. When some paths fail, the paste job
// returns them as an Aside, which put_back can restore to an empty clipboard.
std::string shown(const fs::path& p) { return log::outside(p.native()); }

// The system clipboard through the toolkit (the shell's clipboard under the window).
void put_on_system_clipboard(const std::string& text) {
    // Without a toolkit context the text is dropped, but copy still fills the view's own
    // clipboard.
    if (ImGui::GetCurrentContext()) ImGui::SetClipboardText(text.c_str());
}

}  // namespace

// One path per line with no newline at the end: /a and /b give two lines, and no paths give an
// empty text. The result is for comparison and for other programs; a paste works from the stored
// paths.
std::string clipboard_text(std::span<const fs::path> paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += '\n';
        out += utf8::lossy(paths[i].native());
    }
    return out;
}

// With both texts the main one comes first; with one, that one is returned alone; with neither,
// the result is empty and there is nothing to say.
std::optional<i18n::Text> paste_with(std::optional<i18n::Text> main, std::optional<i18n::Text> kept) {
    if (main && kept) return i18n::Text::join({std::move(*main), std::move(*kept)}, " \u00b7 ");
    return main ? std::move(main) : std::move(kept);
}

// ---- the jobs -------------------------------------------------------------------------

Loaded paste(const PasteOrder& order) {
    const std::string total = std::to_string(order.paths.size());
    std::uint64_t pasted = 0, kept = 0;
    std::optional<std::string> first_failure, first_reason;
    std::vector<fs::path> unpasted;
    // Every failed path is collected for another try, but only the first reason reaches the
    // notice; the others are in the log.
    auto failed = [&](const fs::path& p, const std::string& why) {
        log::warn(kTarget, "file browser: {} was not pasted ({})", shown(p), log::outside(why));
        if (!first_failure) first_failure = why;
        unpasted.push_back(p);
    };
    for (const fs::path& p : order.paths) {
        if (!order.cut) {
            auto r = files::copy_into(p, order.destination);
            if (r) ++pasted;
            else failed(p, r.error().message());
            continue;
        }
        auto r = files::move_to(p, order.destination);
        if (r) {
            if (!same_path(*r, p)) ++pasted;  // already in the folder: it stays, uncounted
        } else if (r.error().kind == files::MoveError::Kind::NotTrashed) {
            log::warn(kTarget, "file browser: {} was copied to {}, its original stayed ({})", shown(p),
                      shown(r.error().copy), log::outside(r.error().trash));
            // The copy did arrive, so the file is neither counted as pasted nor listed as
            // unpasted. Listing it would make the next try bring it over again.
            ++kept;
            if (!first_reason) first_reason = r.error().trash;
        } else {
            failed(p, r.error().message());
        }
    }
    std::optional<i18n::Text> kept_text;
    if (kept > 0) kept_text = i18n::Text::of("FileBrowser.OriginalKept", {std::to_string(kept), *first_reason});
    const std::string count = std::to_string(pasted);
    if (!first_failure) {
        std::optional<i18n::Text> main;
        // A cut whose files all lie in the destination already counts none, so no main text is
        // made.
        if (pasted > 0) main = i18n::Text::of(order.cut ? "FileBrowser.MovedCount" : "FileBrowser.PastedCount", {count});
        return loaded::Notice{paste_with(std::move(main), std::move(kept_text))};
    }
    // With five paths, one failed and one whose original stayed, this says 3 of 5, and the kept
    // text is joined after it.
    i18n::Text main = i18n::Text::of(order.cut ? "FileBrowser.MovedPartly" : "FileBrowser.PastedPartly",
                                     {count, total, *first_failure});
    return loaded::Pasted{*paste_with(std::move(main), std::move(kept_text)),
                          Aside{std::move(unpasted), order.marker, order.cut}};
}

Loaded drop(std::span<const fs::path> dropped, const fs::path& destination) {
    std::uint64_t copied = 0;
    std::optional<std::string> first_failure;
    for (const fs::path& p : dropped) {
        auto r = files::copy_into(p, destination);
        if (r) {
            ++copied;
            continue;
        }
        const std::string why = r.error().message();
        log::warn(kTarget, "file browser: the dropped {} was not copied ({})", shown(p), log::outside(why));
        if (!first_failure) first_failure = why;
    }
    const std::string count = std::to_string(copied);
    if (!first_failure) return loaded::Notice{i18n::Text::of("FileBrowser.DroppedCount", {count})};
    // For a single file the counts would say nothing, so only the reason is given. Three files
    // with one failure give 2, 3 and that reason below.
    if (dropped.size() == 1) return loaded::Notice{i18n::Text::of("FileBrowser.DropFailed", {*first_failure})};
    return loaded::Notice{
        i18n::Text::of("FileBrowser.DroppedPartly", {count, std::to_string(dropped.size()), *first_failure})};
}

// ---- the record's side ------------------------------------------------------------------

void FilesView::copy(bool as_cut, const Context& ctx) {
    std::vector<fs::path> paths = selected_paths();
    // With nothing selected, the earlier clipboard and notice stay as they were.
    if (paths.empty()) return;
    notice = i18n::Text::of(as_cut ? "FileBrowser.CutCount" : "FileBrowser.CopiedCount", {std::to_string(paths.size())});
    std::string marker = clipboard_text(paths);
    put_on_system_clipboard(marker);
    clipboard_marker = std::move(marker);
    clipboard = std::move(paths);
    // A cut moves nothing yet; the flag makes the later paste call move_to instead of copy_into.
    cut = as_cut;
    ctx.repaint();
}

bool FilesView::paste_matches(std::string_view system_text) const {
    if (clipboard_marker) return system_text == *clipboard_marker;
    return system_text == clipboard_text(clipboard);
}

void FilesView::paste(const Context& ctx) {
    if (!folder || clipboard.empty()) return;
    // Work pending for another folder means the shown one is being left, so no job is started.
    // Work pending for this same folder does not stop the paste.
    if (pending && pending_folder && !same_path(*pending_folder, *folder)) return refuse_while_leaving(ctx);
    PasteOrder order{clipboard, clipboard_marker.value_or(clipboard_text(clipboard)), cut, *folder};
    // The namespace is needed: inside the class, plain paste would find this method and not the
    // job. The order is moved into the job, which can then outlive changes to the view.
    auto rx = spawn([order = std::move(order)] { return files_view::paste(order); }, ctx);
    if (!rx) {
        notice = i18n::Text::of("FileBrowser.PasteNotStarted", {rx.error().message()});
        ctx.repaint();
        return;
    }
    take_pending_slot(std::move(*rx), std::nullopt, ctx);
    // Emptied only once the job has started, so a failed start above leaves everything ready for
    // another try. This holds for a copy as well as a cut: pasting again needs a new copy.
    clipboard.clear();
    cut = false;
    clipboard_marker.reset();
}

void FilesView::put_back(Aside aside) {
    if (!clipboard.empty()) return;  // something newer was put aside meanwhile
    // Paths, flag and marker change together; a cut flag left from another order would turn a copy
    // into a move.
    clipboard = std::move(aside.paths);
    cut = aside.cut;
    clipboard_marker = std::move(aside.marker);
}

void FilesView::dropped(std::vector<fs::path> paths, const fs::path& destination, const Context& ctx) {
    if (pending && pending_folder && !same_path(*pending_folder, destination)) return refuse_while_leaving(ctx);
    // The job owns its paths and destination, since the arguments here end with this call.
    auto rx = spawn([paths = std::move(paths), destination] { return drop(paths, destination); }, ctx);
    if (!rx) {
        notice = i18n::Text::of("FileBrowser.DropFailed", {rx.error().message()});
        ctx.repaint();
        return;
    }
    take_pending_slot(std::move(*rx), std::nullopt, ctx);
}

void FilesView::command(FileCommand c, const Context& ctx) {
    // The path line shows a failure in place of a notice, so an old one would hide what this
    // command has to say.
    failure.reset();
    switch (c) {
    case FileCommand::Copy: return copy(false, ctx);
    case FileCommand::Cut: return copy(true, ctx);
    case FileCommand::Paste: return paste(ctx);
    case FileCommand::Rename: {
        if (!current) return;
        for (const Row& row : rows) {
            if (!same_path(row.path, *current)) continue;
            // The last value asks for keyboard focus; rename_row clears it after using it once. If
            // the current path is no longer among the rows, no rename starts.
            renaming = Renaming{*current, row.name, true};
            ctx.repaint();
            return;
        }
        return;
    }
    case FileCommand::Delete:
        if (trashing) {
            log::info(kTarget, "file browser: a deletion is still running; the new one is refused");
            return;
        }
        // Nothing is deleted here. The paths are only noted, and the panel's trash dialog asks
        // before anything happens.
        to_trash = selected_paths();
        return;
    }
}

}  // namespace cw::app::ui::files_view
