// Rows from listed entries, with their display texts and sort key made once on the listing's
// worker, and the one row order of the browser.
#include <algorithm>
#include <array>
#include <compare>

#include <fmt/format.h>

#include "app/ui/files_view/files_view.h"

namespace cw::app::ui::files_view {

namespace {

// Name order: the lower-cased names by code point (UTF-8 bytes compare in code point order);
// a name that is a prefix of the other comes first.
std::weak_ordering by_name(const Row& a, const Row& b) {
    const int c = a.folded.compare(b.folded);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

std::weak_ordering by_modified(const Row& a, const Row& b) {
    if (!a.modified || !b.modified) {
        if (a.modified.has_value() != b.modified.has_value())
            return a.modified ? std::weak_ordering::greater : std::weak_ordering::less;
        return by_name(a, b);
    }
    if (auto c = *a.modified <=> *b.modified; c != 0) return c;
    return by_name(a, b);
}

std::weak_ordering by_column(const Row& a, const Row& b, SortColumn column) {
    switch (column) {
    case SortColumn::Name: return by_name(a, b);
    case SortColumn::Size:
        if (auto c = a.size <=> b.size; c != 0) return c;
        return by_name(a, b);
    case SortColumn::Modified: return by_modified(a, b);
    }
    return by_name(a, b);
}

}  // namespace

std::string size_text(std::uint64_t size, std::uint8_t kind) {
    if (kind == kFolder) return {};
    if (size < 1024) return fmt::format("{} B", size);
    static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(size) / 1024.0;
    std::size_t unit = 0;
    while (v >= 1024.0 && unit + 1 < kUnits.size()) {
        v /= 1024.0;
        ++unit;
    }
    return v < 10.0 ? fmt::format("{:.1f} {}", v, kUnits[unit]) : fmt::format("{:.0f} {}", v, kUnits[unit]);
}

Row row_of(files::Entry entry) {
    Row row;
    row.kind = entry.kind ? static_cast<std::uint8_t>(*entry.kind) : kFolder;
    row.size_text = size_text(entry.size, row.kind);
    row.date_text = entry.modified ? files::format_modified(*entry.modified) : std::string();
    row.folded = files::unicode_lower(entry.name);
    row.name = std::move(entry.name);
    row.path = std::move(entry.path);
    row.modified = entry.modified;
    row.size = entry.size;
    return row;
}

std::vector<Row> rows_of(std::vector<files::Entry> entries) {
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (files::Entry& e : entries) rows.push_back(row_of(std::move(e)));
    return rows;
}

bool row_before(const Row& a, const Row& b, SortColumn column, bool ascending) {
    const bool folder_a = a.kind == kFolder, folder_b = b.kind == kFolder;
    if (folder_a || folder_b) {
        if (folder_a != folder_b) return folder_a;
        return by_name(a, b) < 0;
    }
    const std::weak_ordering c = by_column(a, b, column);
    return ascending ? c < 0 : c > 0;
}

// The sort moves row numbers, then each row once: a row is many times larger than its number.
void sort_rows(std::vector<Row>& rows, SortColumn column, bool ascending) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return row_before(rows[a], rows[b], column, ascending);
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

}  // namespace cw::app::ui::files_view
