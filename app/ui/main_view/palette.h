// The command palette: a modal list of the program commands, opened with Ctrl+K, filtered by
// typing and run with Enter or a click. The application keeps one `Palette`; its pass hands the
// palette the frame's keys early (`Palette::keys`) and draws the list later (`step`), which
// answers the command chosen in that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/shell/key_log.h"
#include "core/chat/app_actions.h"

namespace cw::app::ui::palette {

using chat::app_actions::AppAction;

// The query's length, in code points; typing or pasting beyond it is cut.
inline constexpr std::size_t kMaxQuery = 256;
inline constexpr float kContentWidth = 520;
inline constexpr float kRowHeight = 34;
inline constexpr float kMaxListHeight = 300;

struct Entry {
    std::string label;
    AppAction action;
};

// An entry kept by the filter, with its score.
struct Match {
    std::size_t entry = 0;  // index into the entries
    std::int64_t score = 0;
    bool operator==(const Match&) const = default;
};

struct Palette {
    std::string query;               // empty while closed
    std::int64_t selected = 0;       // the highlighted index in the filtered list
    std::int64_t pending_step = 0;   // Down presses minus Up presses not yet applied
    bool open = false;
    bool just_opened = false;        // cleared when the dialog first asks for the field's focus
    bool pending_run = false;        // Enter was pressed

    // Closing: the query emptied, every other field 0 or false.
    void close() { *this = Palette{}; }
    // The early keys of the frame, taken from the log: Ctrl+K opens or closes; while open,
    // Escape closes and Down, Up and Enter are noted. True when a repaint is wanted.
    bool keys(KeyLog& log);
    // Draws the dialog for the filtered list; the index (into `matches`) of a clicked row.
    // `backdrop_clicked` tells of a press beside the card.
    std::optional<std::size_t> show(std::span<const Entry> entries, std::span<const Match> matches,
                                    bool& backdrop_clicked);

    // The query as last folded, kept so that it is folded once per change.
    std::string folded_for;
    std::u32string folded_query;
};

// The text in lower case (ICU, root locale), then with the accents of à á â ä ç è é ê ë ì í î
// ï ñ ò ó ô ö ù ú û ü taken off; other characters stay.
std::u32string folded(std::string_view text);

// The entries that match the query, best first; equal scores keep the entries' order.
std::vector<Match> filtered(std::span<const Entry> entries, std::string_view query);
// As filtered(), for a query already folded with its white space removed.
std::vector<Match> filtered_folded(std::span<const Entry> entries, std::u32string_view query);
// The folded query without its white space.
std::u32string query_key(std::string_view query);

// The entries in the command table's order, labelled in the current language.
std::vector<Entry> entries();

// The list and the dialog of one frame while the palette is open: the entries built and
// filtered, the highlight moved, the dialog drawn, and the command chosen in this frame (the
// palette then closed). Nothing while closed.
std::optional<AppAction> step(Palette& palette);

}  // namespace cw::app::ui::palette

namespace cw::app::ui {
using palette::Palette;
}
