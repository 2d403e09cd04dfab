// The file list: the header with its three sort cells, the rows in view of the shown folder (each
// folder keeps its own scroll place), and then what the rows reported this frame: the end of a
// rename, a menu command, a click; the drop outline and the files dropped on the rows.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "app/ui/files_view/files_view.h"
#include "app/ui/files_view/draw.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/fonts.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::files_view {

namespace {

// The rows start at 41: 38 of header, the 1 high line under it and a gap of 2.
constexpr float kHeaderHeight = 38, kRowsTop = 41, kLabelSize = 12;

// A sort cell: the column it selects, the text key of its label and its horizontal extent in
// screen coordinates.
struct Cell {
    SortColumn column;
    const char* key;
    float left, right;
};

// The direction arrow: a filled triangle 7 wide and 6 high centred on (cx, cy).
void arrow(ImDrawList* dl, float cx, float cy, bool up, ImU32 colour) {
    if (up) dl->AddTriangleFilled(ImVec2(cx - 3.5f, cy + 3), ImVec2(cx + 3.5f, cy + 3), ImVec2(cx, cy - 3), colour);
    else dl->AddTriangleFilled(ImVec2(cx - 3.5f, cy - 3), ImVec2(cx + 3.5f, cy - 3), ImVec2(cx, cy + 3), colour);
}

// One sort cell; true when it was clicked.
bool header_cell(const Cell& c, float top, bool sorted, bool ascending) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string_view label = i18n::t(c.key);
    // A cell whose right edge falls left of its left edge, as in a very narrow panel, becomes an
    // empty rectangle.
    const ImVec2 min(c.left, top), max(std::max(c.left, c.right), top + kHeaderHeight);
    ImGui::PushID("files-sort");
    const widgets::Response a = widgets::interact(
        {.id = kit::id_of(label), .min = min, .max = max, .node = {access::Role::Button, std::string(label)}, .takes_space = false});
    ImGui::PopID();
    const theme::Color colour = a.pointer_over ? p.text : p.muted;
    const float w = text::measure(fonts::font_of(fonts::Family::Strong), kLabelSize, label).x;
    float x = c.left + 8;
    // The size label is right-aligned, and when sorted it moves 12 further left for the arrow.
    // With the right edge at 300 and a label 30 wide, x is 250 and the arrow is centred on 288,
    // ending at 291.5.
    if (c.column == SortColumn::Size) x = c.right - 8 - w - (sorted ? 12 : 0);
    const float cy = top + kHeaderHeight * 0.5f;
    dl->PushClipRect(min, max, true);
    draw::line(dl, fonts::font_of(fonts::Family::Strong), kLabelSize,
               ImVec2(x, draw::centred_top(fonts::font_of(fonts::Family::Strong), kLabelSize, cy)), colour, label);
    if (sorted) arrow(dl, std::round(x + w + 8), cy, ascending, draw::u32(colour));
    dl->PopClipRect();
    widgets::finish(a, 6);
    return a.clicked;
}

// Lays the cells side by side, measured from the right edge, with Size and Modified present only
// when the width allows them. It runs before the rows are drawn, so a click on a cell shows its
// new order in the same frame.
void header(FilesView& view, ImVec2 min, float right, float line_right) {
    const draw::Columns shown = draw::columns(right - min.x);
    const float modified_left = shown.modified ? right - shown.modified_left - draw::kColumnGap : right;
    std::vector<Cell> cells = {{SortColumn::Name, "FileBrowser.Name", min.x, right - shown.name_right}};
    if (shown.size) cells.push_back({SortColumn::Size, "FileBrowser.Size", right - shown.name_right, modified_left});
    if (shown.modified) cells.push_back({SortColumn::Modified, "FileBrowser.Modified", modified_left, right});
    for (const Cell& c : cells) {
        const bool sorted = view.sort_column == c.column;
        if (!header_cell(c, min.y, sorted, view.sort_ascending)) continue;
        // A click on the sorted column flips its direction; another column starts ascending.
        if (sorted) {
            view.sort_ascending = !view.sort_ascending;
        } else {
            view.sort_column = c.column;
            view.sort_ascending = true;
        }
        view.sort_rows();
    }
    const theme::Palette& p = theme::current_palette();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, min.y + kHeaderHeight), ImVec2(line_right, min.y + kHeaderHeight + 1),
                                              draw::u32(p.line));
}

// The selection is the current path plus the additional ones; both are compared by component, not
// as raw text.
bool selected_in(const FilesView& view, const fs::path& path) {
    if (view.current && same_path(*view.current, path)) return true;
    return std::any_of(view.also_selected.begin(), view.also_selected.end(),
                       [&](const fs::path& p) { return same_path(p, path); });
}

// What the rows report is only collected while they are drawn and acted on afterwards, so no
// command changes the row list while it is being walked.
struct Reported {
    RenameOutcome rename = RenameOutcome::None;
    std::optional<MenuPick> menu;
    std::optional<Click> click;
};

// The rows in view inside their scroll area; `drawn_rows` is their range, `visible_rows` that
// range two pages wider on each side.
Reported rows(FilesView& view, ImVec2 min, ImVec2 max) {
    Reported out;
    const float height = max.y - min.y;
    // Rows per page, rounded up and at least 1: a height of 400 gives 11.
    const std::size_t page = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(height / kRowHeight)));
    // The rename state is held locally while the rows are drawn, since its row edits it in place.
    // It must be put back after the loop, where take_rename expects it; an early return in between
    // would lose the edit.
    std::optional<Renaming> renaming = std::move(view.renaming);
    view.renaming.reset();
    RowFrame frame;
    frame.thumbs = &view.thumbs;

    ImGui::SetCursorScreenPos(min);
    // Without vertical spacing the rows lie exactly kRowHeight apart, as the clipper assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The scroll area's id comes from the folder's path, which is what gives each folder its own
    // scroll place.
    const ImGuiID scroll_id = view.folder ? kit::id_of(view.folder->native()) : kit::id_of("files-no-folder");
    ImGui::BeginChild(scroll_id, max - min, false, ImGuiWindowFlags_NoBackground);
    // Starts as an empty range (first at the end, last at 0). The clipper may hand out several
    // ranges, and the loop widens this one to cover them all.
    std::size_t first = view.rows.size(), last = 0;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(view.rows.size()), kRowHeight);
    while (clipper.Step()) {
        const auto start = static_cast<std::size_t>(clipper.DisplayStart), end = static_cast<std::size_t>(clipper.DisplayEnd);
        if (start < end) {
            first = std::min(first, start);
            last = std::max(last, end);
        }
        for (std::size_t i = start; i < end; ++i) {
            const Row& row = view.rows[i];
            // The id comes from the path, not the index, so a row keeps its identity when sorting
            // moves it.
            ImGui::PushOverrideID(kit::id_of(row.path.native()));
            if (renaming && same_path(renaming->path, row.path)) {
                out.rename = rename_row(row, *renaming);
            } else if (auto click = draw_row(row, selected_in(view, row.path), frame)) {
                out.click = std::move(click);
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    view.renaming = std::move(renaming);
    out.menu = std::move(frame.menu);

    const std::size_t n = view.rows.size();
    view.drawn_rows = first >= last ? RowRange{0, 0} : RowRange{first, last};
    if (first >= last) view.visible_rows = RowRange{0, 0};
    else view.visible_rows = RowRange{first > 2 * page ? first - 2 * page : 0, std::min(n, last + 2 * page)};
    return out;
}

// Any outcome but None closes the field, even when the rename is then refused. An unchanged name
// ends without touching the disk.
void take_rename(FilesView& view, RenameOutcome outcome, const Context& ctx) {
    if (outcome == RenameOutcome::None) return;
    std::optional<Renaming> r = std::move(view.renaming);
    view.renaming.reset();
    if (outcome == RenameOutcome::Cancel || !r) return;
    // A name that is not UTF-8 is edited in its shown form: unchanged, it would become that form.
    if (r->text == utf8::lossy(r->path.filename().native())) return;
    auto renamed = files::rename(r->path, r->text);
    if (!renamed) {
        view.failure = i18n::Text::of("FileBrowser.RenameFailed", {renamed.error().message()});
        return;
    }
    // The selection moves to the new path before the folder is listed again, because the old path
    // no longer names the entry.
    view.current = std::move(*renamed);
    view.also_selected.clear();
    view.notice.reset();
    if (view.folder) view.navigate(*view.folder, ctx);
}

// A menu opened on a selected row acts on the whole selection; on any other row it first makes
// that row the only selection. The command reads the selection, so this must come before it.
void take_menu(FilesView& view, MenuPick pick, const Context& ctx) {
    const std::vector<fs::path> selected = view.selected_paths();
    const bool inside = std::any_of(selected.begin(), selected.end(), [&](const fs::path& p) { return same_path(p, pick.path); });
    if (inside) {
        view.add_to_selection(pick.path);
    } else {
        view.current = pick.path;
        view.also_selected.clear();
    }
    view.command(pick.command, ctx);
}

void take_click(FilesView& view, const Click& click, const Context& ctx) {
    if (click.twice) {
        view.current = click.path;
        view.also_selected.clear();
        // The click carries only a path, so its row is looked up for the kind: a folder is
        // entered, video and audio are requested to open, and other files are just selected.
        auto row = std::find_if(view.rows.begin(), view.rows.end(), [&](const Row& r) { return same_path(r.path, click.path); });
        if (row == view.rows.end()) return;
        if (row->kind == kFolder) view.navigate(click.path, ctx);
        else if (row->kind == kVideo || row->kind == kAudio) view.open_request = click.path;
        return;
    }
    // A toggle click removes a selected path and adds an unselected one, leaving the rest of the
    // selection alone.
    if (click.toggle) {
        const std::vector<fs::path> selected = view.selected_paths();
        if (std::any_of(selected.begin(), selected.end(), [&](const fs::path& p) { return same_path(p, click.path); }))
            view.forget_path(click.path);
        else
            view.add_to_selection(click.path);
        return;
    }
    view.current = click.path;
    view.also_selected.clear();
}

}  // namespace

void list(FilesView& view, ImVec2 min, ImVec2 max, const Context& ctx, const Drag& drag) {
    const ImVec2 rows_min(min.x, min.y + kRowsTop);
    // The columns end where the rows do: left of the scroll bar when the rows overflow.
    const bool overflows = float(view.rows.size()) * kRowHeight > max.y - rows_min.y;
    // The header is drawn even when no room is left for rows. Its line runs on to the full right
    // edge, above the scroll bar.
    header(view, min, std::max(min.x, max.x - (overflows ? ImGui::GetStyle().ScrollbarSize : 0.0f)), max.x);
    // On this early return the row ranges keep their last values, and dropped files are not taken.
    if (max.y - rows_min.y <= 0 || max.x <= min.x) return;
    Reported reported = rows(view, rows_min, max);

    // The next action takes the last one's failure down.
    if (reported.rename != RenameOutcome::None || reported.menu || reported.click) view.failure.reset();
    // The rename is settled first, so a click in the same frame has the last word on what is
    // selected.
    take_rename(view, reported.rename, ctx);
    if (reported.menu) take_menu(view, std::move(*reported.menu), ctx);
    if (reported.click) take_click(view, *reported.click, ctx);

    const ImRect area(rows_min, max);
    // With no known pointer place this is false, so neither the outline nor a drop happens.
    const bool over = drag.at && area.Contains(*drag.at);
    if (drag.hovering && over)
        ImGui::GetWindowDrawList()->AddRect(rows_min, max, draw::u32(theme::current_palette().focus), 7, 0, 2);
    if (!drag.dropped.empty() && over && view.folder) {
        view.dropped(drag.dropped, *view.folder, ctx);
        view.drop_taken = true;
    }
}

}  // namespace cw::app::ui::files_view
