// Our text editor on stb_textedit, over code points (char32_t) whichever width the toolkit's own
// characters have: the caller's UTF-8 stays whole, astral characters and ill-formed bytes
// included, and changes only by the user's edits. It takes typed text and keys from the key log,
// wraps words, selects, undoes and uses the SDL clipboard. Drawing, focus and the input method's
// composition belong to the fields (text_input.h); this is the editing state of one field.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/shell/key_log.h"

struct ImFont;

namespace cw::app::ui::editor {

enum class Mode {
    SingleLine,  // line breaks pasted become spaces; Enter ends the editing
    MultiLine,   // Enter (unless submitted) and Shift+Enter insert a line break; rows wrap at word boundaries
    Secret,      // single line shown as bullets: nothing copied or cut out, no undo history
};

// The most code points one paste (or one typed text) inserts; the rest is cut.
inline constexpr std::size_t kMultiLinePasteLimit = 100'000;
inline constexpr std::size_t kSingleLinePasteLimit = 4'096;

// One laid-out row: code points [start, start + count), the last possibly the line break that
// ends it. `width` leaves the line break out.
struct Row {
    int start = 0;
    int count = 0;
    float width = 0;
};

// What the keys of one frame did.
struct Outcome {
    bool changed = false;  // the text was edited
    bool moved = false;    // the cursor or the selection moved (or the text changed)
    bool entered = false;  // Enter ended a single-line editing
    bool cut = false;      // a paste was longer than the limit and was cut
};

struct Editor;

// The editing state of one field. Every buffer that held its text is zero-filled before it is
// freed or reused.
class Field {
public:
    explicit Field(Mode mode);
    ~Field();
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    Mode mode() const;
    // A secret drawn in clear (true) or as bullets (false, the start); other modes ignore it.
    void reveal(bool shown);
    // Takes the caller's text unless it is the one this field last gave back or took (the
    // caller replaced it): the cursor goes to its end and the undo history is dropped.
    void adopt(std::string_view text);
    // The font, size and wrap width (0: no wrapping) of the layout, and the rows that Page Up
    // and Page Down move by; cheap when unchanged.
    void set_layout(ImFont* font, float size, float wrap_width, int page_rows = 1);
    // Takes the text as typed up to a plain Enter of a multi-line field and may change it (a
    // sent message is cleared); the entries after that Enter edit the text it leaves.
    using Submit = std::function<void(std::string& text)>;
    // Runs the key log's unconsumed entries in arrival order, consuming those it uses, and
    // writes the edited text back into `text` when it changed. A single-line field stops at
    // the Enter that ends its editing: later entries are not its own. With `submit`, a plain
    // Enter of a multi-line field hands the text to it instead of breaking the line.
    Outcome keys(KeyLog& log, std::string& text, const Submit& submit = {});
    // Pointer input, in points relative to the text's top left corner.
    void click(float x, float y, bool extend);
    void drag(float x, float y);
    void select_word(float x, float y);

    const std::vector<Row>& rows();
    float line_height() const;
    // The widest row.
    float width();
    // The shown form of a row: bullets for a secret not revealed, controls made visible, no
    // line break.
    std::string shown(const Row& row);
    // The x of the position before code point `i` within the row holding it, or within `row`
    // (positions past the row's end give its width); the index of the row holding `i`.
    float x_of(int i);
    float x_in(const Row& row, int i);
    // The first code point of `row` whose right edge lies past `x` (the row's end if none).
    int index_past(const Row& row, float x);
    int row_of(int i);
    int cursor() const;
    int selection_start() const;  // ordered: start <= end
    int selection_end() const;
    int length() const;

private:
    std::unique_ptr<Editor> e_;
};

// The code points of UTF-8 text; every byte that starts no well-formed sequence becomes a code
// point of its own (U+DC00 + byte, a lone surrogate that well-formed UTF-8 never holds), so
// that encode() gives the same bytes back.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view chars);

}  // namespace cw::app::ui::editor
