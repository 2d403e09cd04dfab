// The editor's engine. This file must not include imgui_internal.h: that header instantiates
// stb_textedit for the toolkit's own characters behind the same include guard, and ours works on
// char32_t.
#include "app/ui/kit/editor.h"

#include <SDL.h>
#include <imgui.h>
#include <string.h>

#include <algorithm>
#include <climits>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "core/secret_text.h"
#include "core/utf8.h"

namespace cw::app::ui::editor {
namespace {

// Frees only after zero-filling, so that no copy of an edited text stays behind in freed memory.
template <class T>
struct Wiping {
    using value_type = T;
    Wiping() = default;
    template <class U>
    Wiping(const Wiping<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const Wiping<U>&) const { return true; }
};

using Chars = std::vector<char32_t, Wiping<char32_t>>;
using Bytes = std::vector<char, Wiping<char>>;

// Zeroes what a buffer holds (an empty vector may have no storage at all).
template <class V>
void wipe_all(V& v) {
    if (!v.empty()) explicit_bzero(v.data(), v.size() * sizeof(typename V::value_type));
}

constexpr char32_t kRawBase = 0xDC00;  // + byte: a byte that starts no well-formed sequence

bool raw_byte(char32_t c) { return c >= kRawBase + 0x80 && c <= kRawBase + 0xFF; }

// Appends the code points of `text`, at most `limit` of them; true when some were left over.
template <class Out>
bool decode_into(std::string_view text, Out& out, std::size_t limit = SIZE_MAX) {
    std::size_t pos = 0, n = 0;
    while (pos < text.size()) {
        if (n++ == limit) return true;
        if (auto cp = utf8::decode(text, pos)) {
            out.push_back(*cp);
        } else {
            out.push_back(kRawBase + static_cast<unsigned char>(text[pos]));
            ++pos;
        }
    }
    return false;
}

template <class Out>
void encode_into(const char32_t* chars, std::size_t n, Out& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = chars[i];
        char b[4];
        int len = 0;
        if (raw_byte(c)) {
            b[len++] = char(c - kRawBase);
        } else if (c < 0x80) {
            b[len++] = char(c);
        } else if (c < 0x800) {
            b[len++] = char(0xC0 | (c >> 6));
            b[len++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            b[len++] = char(0xE0 | (c >> 12));
            b[len++] = char(0x80 | ((c >> 6) & 0x3F));
            b[len++] = char(0x80 | (c & 0x3F));
        } else {
            b[len++] = char(0xF0 | (c >> 18));
            b[len++] = char(0x80 | ((c >> 12) & 0x3F));
            b[len++] = char(0x80 | ((c >> 6) & 0x3F));
            b[len++] = char(0x80 | (c & 0x3F));
        }
        out.insert(out.end(), b, b + len);
    }
}

}  // namespace

struct Editor;

}  // namespace cw::app::ui::editor

// stb_textedit for our code points, in a namespace of ours: first its types, then (once our
// callbacks are declared) its functions.
#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_POSITIONTYPE int
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
#define STB_TEXTEDIT_UNDOCHARCOUNT 4096
#define STB_TEXTEDIT_memmove memmove
namespace cw::app::ui::editor::stb {
#include <imstb_textedit.h>
}  // namespace cw::app::ui::editor::stb

namespace cw::app::ui::editor::stb {

int string_len(const Editor* e);
void layout_row(StbTexteditRow* r, Editor* e, int n);
float char_width(Editor* e, int n, int i);
char32_t char_at(const Editor* e, int i);
void delete_chars(Editor* e, int i, int n);
bool insert_chars(Editor* e, int i, const char32_t* c, int n);

}  // namespace cw::app::ui::editor::stb

#define STB_TEXTEDIT_STRING ::cw::app::ui::editor::Editor
#define STB_TEXTEDIT_STRINGLEN(obj) string_len(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) char_width(obj, n, i)
#define STB_TEXTEDIT_KEYTOTEXT(k) (-1)
#define STB_TEXTEDIT_GETCHAR(obj, i) char_at(obj, i)
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) delete_chars(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) insert_chars(obj, i, c, n)
#define STB_TEXTEDIT_IS_SPACE(c) ::cw::utf8::is_space(c)
#define STB_TEXTEDIT_K_SHIFT 0x400000
#define STB_TEXTEDIT_K_LEFT 0x200000
#define STB_TEXTEDIT_K_RIGHT 0x200001
#define STB_TEXTEDIT_K_UP 0x200002
#define STB_TEXTEDIT_K_DOWN 0x200003
#define STB_TEXTEDIT_K_LINESTART 0x200004
#define STB_TEXTEDIT_K_LINEEND 0x200005
#define STB_TEXTEDIT_K_TEXTSTART 0x200006
#define STB_TEXTEDIT_K_TEXTEND 0x200007
#define STB_TEXTEDIT_K_DELETE 0x200008
#define STB_TEXTEDIT_K_BACKSPACE 0x200009
#define STB_TEXTEDIT_K_UNDO 0x20000A
#define STB_TEXTEDIT_K_REDO 0x20000B
#define STB_TEXTEDIT_K_WORDLEFT 0x20000C
#define STB_TEXTEDIT_K_WORDRIGHT 0x20000D
#define STB_TEXTEDIT_K_PGUP 0x20000E
#define STB_TEXTEDIT_K_PGDOWN 0x20000F
#define STB_TEXTEDIT_IMPLEMENTATION

namespace cw::app::ui::editor::stb {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <imstb_textedit.h>
#pragma GCC diagnostic pop
}  // namespace cw::app::ui::editor::stb

namespace cw::app::ui::editor {

struct Editor {
    Mode mode = Mode::SingleLine;
    Chars chars;
    Bytes given;  // the caller's UTF-8 as last taken or given back
    stb::STB_TexteditState state{};
    unsigned version = 0;  // counts edits

    // The layout and what it was made for.
    std::vector<float> widths;
    std::vector<Row> rows;
    float widest = 0;
    ImFont* font = nullptr;
    float size = 15;
    float wrap = 0;
    int glyphs = -1;  // the font's glyph count: glyphs added later change advances
    bool dirty = true;

    bool single() const { return mode != Mode::MultiLine; }
    bool secret() const { return mode == Mode::Secret; }
    // A secret shown in clear stays a secret in every other way.
    bool revealed = false;
    bool masked() const { return secret() && !revealed; }

    void forget_undo() {
        explicit_bzero(&state.undostate, sizeof(state.undostate));
        state.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
        state.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
    }

    ~Editor() {
        forget_undo();
        explicit_bzero(&state, sizeof(state));
    }

    void ensure() {
        if (dirty || (font && font->Glyphs.Size != glyphs)) relayout();
    }
    void relayout();
    float width_of(char32_t c) const;

    const Row& row_holding(int n) {
        ensure();
        // The last row that starts at or before n.
        auto it = std::upper_bound(rows.begin(), rows.end(), n, [](int v, const Row& r) { return v < r.start; });
        return it == rows.begin() ? rows.front() : *(it - 1);
    }
};

namespace {

constexpr std::string_view kBullet = "\u2022";

bool shown_otherwise(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || raw_byte(c);
}

// The shown form of one code point, appended.
void append_shown(std::string& out, const Editor& e, char32_t c) {
    if (e.masked()) {
        out += kBullet;
    } else if (c == U'\n') {
        if (e.single()) out += "\u240A";
    } else if (c == U'\t') {
        out += ' ';
    } else if (raw_byte(c)) {
        out += "\uFFFD";
    } else if (shown_otherwise(c)) {
        std::string one;
        utf8::append(one, c);
        out += text::shown(one);
    } else {
        utf8::append(out, c);
    }
}

}  // namespace

float Editor::width_of(char32_t c) const {
    if (!font) return 0;
    const float k = size / font->FontSize;
    if (masked()) return text::measure(font, size, kBullet).x;
    if (!shown_otherwise(c) && c != U'\n' && c != U'\t') {
        // With 16-bit toolkit characters, code points above U+FFFF draw as the fallback glyph.
        if (sizeof(ImWchar) == 2 && c > 0xFFFF) return font->FallbackAdvanceX * k;
        return font->GetCharAdvance(ImWchar(c)) * k;
    }
    if (c == U'\n' && !single()) return 0;
    std::string s;
    append_shown(s, *this, c);
    return text::measure(font, size, s).x;
}

void Editor::relayout() {
    dirty = false;
    glyphs = font ? font->Glyphs.Size : -1;
    const int n = int(chars.size());
    widths.resize(chars.size());
    const float bullet = masked() && font ? width_of(U'x') : 0;
    for (int i = 0; i < n; ++i) widths[std::size_t(i)] = masked() ? bullet : width_of(chars[std::size_t(i)]);
    rows.clear();
    widest = 0;
    if (single()) {
        float w = 0;
        for (float x : widths) w += x;
        rows.push_back({0, n, w});
        widest = w;
        return;
    }
    int i = 0;
    while (i < n) {
        const int start = i;
        float x = 0;
        int brk = -1;
        float brk_x = 0;
        while (i < n) {
            const char32_t c = chars[std::size_t(i)];
            if (c == U'\n') {
                ++i;
                break;
            }
            const float w = widths[std::size_t(i)];
            // Spaces may hang past the edge; another character that does not fit starts a new
            // row after the last space, or here when the word alone is wider than the row.
            if (wrap > 0 && x + w > wrap && i > start && !utf8::is_space(c)) {
                if (brk > start) i = brk, x = brk_x;
                break;
            }
            x += w;
            ++i;
            if (utf8::is_space(c)) brk = i, brk_x = x;
        }
        rows.push_back({start, i - start, x});
        widest = std::max(widest, x);
    }
    if (n == 0 || chars.back() == U'\n') rows.push_back({n, 0, 0});
}

namespace stb {

int string_len(const Editor* e) { return int(e->chars.size()); }

void layout_row(StbTexteditRow* r, Editor* e, int n) {
    const Row& row = e->row_holding(n);
    r->x0 = 0;
    r->x1 = row.width;
    r->baseline_y_delta = e->size;
    r->ymin = 0;
    r->ymax = e->size;
    r->num_chars = row.start + row.count - n;
}

float char_width(Editor* e, int n, int i) {
    e->ensure();
    const std::size_t k = std::size_t(n + i);
    if (k >= e->widths.size()) return 0;
    if (!e->single() && e->chars[k] == U'\n') return STB_TEXTEDIT_GETWIDTH_NEWLINE;
    return e->widths[k];
}

char32_t char_at(const Editor* e, int i) { return e->chars[std::size_t(i)]; }

void delete_chars(Editor* e, int i, int n) {
    auto& c = e->chars;
    std::copy(c.begin() + i + n, c.end(), c.begin() + i);
    // The vacated tail is zeroed while it still belongs to the text.
    if (n > 0) explicit_bzero(c.data() + c.size() - std::size_t(n), std::size_t(n) * sizeof(char32_t));
    c.resize(c.size() - std::size_t(n));
    e->dirty = true;
    ++e->version;
}

bool insert_chars(Editor* e, int i, const char32_t* text, int n) {
    e->chars.insert(e->chars.begin() + i, text, text + n);
    e->dirty = true;
    ++e->version;
    return true;
}

}  // namespace stb

namespace {

using Key = int;
constexpr Key kShift = STB_TEXTEDIT_K_SHIFT;

// Typed or pasted text as code points, line breaks as the mode takes them (CR LF and CR count
// as LF; a single line turns inner breaks into spaces and drops those that end the text), at
// most `limit`. True when some were left over.
bool prepare(const Editor& e, std::string_view utf8_text, std::size_t limit, Chars& out) {
    Chars in;
    // Line breaks collapse, so one more than the limit is read to tell whether the rest is cut.
    const bool more = decode_into(utf8_text, in, limit + 1);
    std::size_t end = in.size();
    // A single line leaves out the breaks that end the text (a key copied with its line's end).
    if (e.single() && !more)
        while (end > 0 && (in[end - 1] == U'\n' || in[end - 1] == U'\r')) --end;
    for (std::size_t i = 0; i < end; ++i) {
        char32_t c = in[i];
        if (c == U'\r') {
            if (i + 1 < end && in[i + 1] == U'\n') continue;
            c = U'\n';
        }
        if (c == U'\n' && e.single()) c = U' ';
        out.push_back(c);
    }
    const bool cut = more || out.size() > limit;
    if (out.size() > limit) out.resize(limit);
    return cut;
}

// Inserts text at the cursor (over the selection) as one paste. True when it was cut.
bool insert(Editor& e, std::string_view utf8_text) {
    const std::size_t limit = e.single() ? kSingleLinePasteLimit : kMultiLinePasteLimit;
    Chars in;
    const bool cut = prepare(e, utf8_text, limit, in);
    if (in.empty()) return cut;
    if (!e.secret()) fonts::note_text(utf8_text.substr(0, std::min(utf8_text.size(), limit * 4)));
    stb::stb_textedit_paste(&e, &e.state, in.data(), int(in.size()));
    return cut;
}

// Keeps the cursor and the selection inside the text: stb's undo and redo restore the text but
// leave a selection made before them as it was, past the end of a text that got shorter.
void clamp_state(Editor& e) {
    const int n = int(e.chars.size());
    auto& s = e.state;
    s.cursor = std::clamp(s.cursor, 0, n);
    s.select_start = std::clamp(s.select_start, 0, n);
    s.select_end = std::clamp(s.select_end, 0, n);
}

// The UTF-8 length of one code point as encode_into writes it.
std::size_t encoded_len(char32_t c) { return raw_byte(c) || c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decodes the text again after an edit that may have brought ill-formed bytes together into a
// well-formed sequence (typing C3 then A9, or deleting what stood between E2 and 82 AC), so
// that the field shows what its text is; the bytes stay as they are. Only a text that holds raw
// bytes can change, and where it does the undo history goes: its positions count the old code
// points.
void rejoin(Editor& e) {
    if (std::none_of(e.chars.begin(), e.chars.end(), raw_byte)) return;
    Bytes bytes;
    encode_into(e.chars.data(), e.chars.size(), bytes);
    Chars joined;
    decode_into(std::string_view(bytes.data(), bytes.size()), joined);
    wipe_all(bytes);
    if (joined.size() == e.chars.size()) {
        wipe_all(joined);
        return;
    }
    // Each position moves to the code point boundary at or after its byte offset.
    auto offset_of = [&](int i) {
        std::size_t at = 0;
        for (int k = 0; k < i && k < int(e.chars.size()); ++k) at += encoded_len(e.chars[std::size_t(k)]);
        return at;
    };
    auto index_at = [&](std::size_t offset) {
        std::size_t at = 0;
        int i = 0;
        while (i < int(joined.size()) && at < offset) at += encoded_len(joined[std::size_t(i++)]);
        return i;
    };
    auto& s = e.state;
    const int cursor = index_at(offset_of(s.cursor));
    const int start = index_at(offset_of(s.select_start));
    const int end = index_at(offset_of(s.select_end));
    wipe_all(e.chars);
    e.chars.swap(joined);
    s.cursor = cursor;
    s.select_start = start;
    s.select_end = end;
    e.forget_undo();
    e.dirty = true;
}

void copy_selection(const Editor& e) {
    if (e.secret()) return;
    const int n = int(e.chars.size());
    const int a = std::clamp(std::min(e.state.select_start, e.state.select_end), 0, n);
    const int b = std::clamp(std::max(e.state.select_start, e.state.select_end), 0, n);
    if (a == b) return;
    std::string out;
    encode_into(e.chars.data() + a, std::size_t(b - a), out);
    SDL_SetClipboardText(out.c_str());
}

bool paste(Editor& e) {
    char* clip = SDL_GetClipboardText();
    if (!clip) return false;
    const std::size_t n = strlen(clip);
    const bool cut = insert(e, std::string_view(clip, n));
    if (e.secret()) explicit_bzero(clip, n);
    SDL_free(clip);
    return cut;
}

bool has_selection(const Editor& e) { return e.state.select_start != e.state.select_end; }

// Puts the cursor at `pos`, the selection following when `extend`.
void move_to(Editor& e, int pos, bool extend) {
    auto& s = e.state;
    if (extend) {
        if (!has_selection(e)) s.select_start = s.cursor;
        s.cursor = s.select_end = pos;
    } else {
        s.cursor = s.select_start = s.select_end = pos;
    }
}

// The last position a row offers the cursor: before its line break, and before the space it
// wraps at (that position belongs to the next row).
int row_end(const Editor& e, std::size_t row) {
    const Row& r = e.rows[row];
    const int end = r.start + r.count;
    if (r.count > 0 && (e.chars[std::size_t(end - 1)] == U'\n' || row + 1 < e.rows.size())) return end - 1;
    return end;
}

int index_at_x(const Editor& e, std::size_t row, float x) {
    const Row& r = e.rows[row];
    const int last = row_end(e, row);
    float at = 0;
    for (int i = r.start; i < last; ++i) {
        const float w = e.widths[std::size_t(i)];
        if (x < at + w * 0.5f) return i;
        at += w;
    }
    return last;
}

float x_within(const Editor& e, const Row& r, int i) {
    float x = 0;
    for (int k = r.start; k < i && k < r.start + r.count; ++k)
        if (e.single() || e.chars[std::size_t(k)] != U'\n') x += e.widths[std::size_t(k)];
    return x;
}

float x_in_row(Editor& e, int i) { return x_within(e, e.row_holding(i), i); }

std::size_t row_index(Editor& e, int i) {
    const Row& r = e.row_holding(i);
    return std::size_t(&r - e.rows.data());
}

// Up and Down by `delta` rows, keeping the column the moves started from; past the first or
// last row to the text's start or end.
void vertical(Editor& e, int delta, bool extend) {
    e.ensure();
    auto& s = e.state;
    if (!extend && has_selection(e)) {
        s.cursor = delta < 0 ? std::min(s.select_start, s.select_end) : std::max(s.select_start, s.select_end);
    }
    const float goal = s.has_preferred_x ? s.preferred_x : x_in_row(e, s.cursor);
    const long target = long(row_index(e, s.cursor)) + delta;
    int pos;
    if (target < 0) pos = 0;
    else if (target >= long(e.rows.size())) pos = int(e.chars.size());
    else pos = index_at_x(e, std::size_t(target), goal);
    move_to(e, pos, extend);
    s.has_preferred_x = 1;
    s.preferred_x = goal;
}

void row_edge(Editor& e, bool end, bool extend) {
    e.ensure();
    const std::size_t r = row_index(e, e.state.cursor);
    move_to(e, end ? row_end(e, r) : e.rows[r].start, extend);
    e.state.has_preferred_x = 0;
}

// Deletes from the cursor to the word boundary before (or after) it, unless text is selected.
void delete_word(Editor& e, bool forward) {
    if (!has_selection(e)) {
        e.state.select_start = e.state.cursor;
        e.state.select_end = forward ? stb::stb_textedit_move_to_word_next(&e, e.state.cursor)
                                     : stb::stb_textedit_move_to_word_previous(&e, e.state.cursor);
    }
    stb::stb_textedit_key(&e, &e.state, STB_TEXTEDIT_K_BACKSPACE);
}

// A key the editor acts on; false leaves it to others.
bool edit_key(Editor& e, const KeyEvent& k, int page_rows, bool& cut) {
    const bool shift = k.mods & kModShift;
    const bool ctrl = k.mods & kModCtrl;
    if (k.mods & (kModAlt | kModSuper)) return false;
    const Key s = shift ? kShift : 0;
    auto stb_key = [&](Key key) { stb::stb_textedit_key(&e, &e.state, key); };
    if (is_shortcut(k, EditShortcut::Copy)) {
        copy_selection(e);
        return true;
    }
    if (is_shortcut(k, EditShortcut::Cut)) {
        if (!e.secret()) {
            copy_selection(e);
            stb::stb_textedit_cut(&e, &e.state);
        }
        return true;
    }
    if (is_shortcut(k, EditShortcut::Paste)) {
        cut = paste(e) || cut;
        return true;
    }
    if (is_shortcut(k, EditShortcut::SelectAll)) {
        e.state.select_start = 0;
        e.state.select_end = e.state.cursor = int(e.chars.size());
        return true;
    }
    switch (k.keycode) {
        case SDLK_LEFT: stb_key((ctrl ? STB_TEXTEDIT_K_WORDLEFT : STB_TEXTEDIT_K_LEFT) | s); return true;
        case SDLK_RIGHT: stb_key((ctrl ? STB_TEXTEDIT_K_WORDRIGHT : STB_TEXTEDIT_K_RIGHT) | s); return true;
        case SDLK_UP:
        case SDLK_DOWN:
        case SDLK_PAGEUP:
        case SDLK_PAGEDOWN: {
            if (ctrl || e.single()) return false;
            const bool up = k.keycode == SDLK_UP || k.keycode == SDLK_PAGEUP;
            const bool page = k.keycode == SDLK_PAGEUP || k.keycode == SDLK_PAGEDOWN;
            vertical(e, (up ? -1 : 1) * (page ? std::max(page_rows, 1) : 1), shift);
            return true;
        }
        case SDLK_HOME:
        case SDLK_END:
            if (ctrl || e.single()) stb_key((k.keycode == SDLK_HOME ? STB_TEXTEDIT_K_TEXTSTART : STB_TEXTEDIT_K_TEXTEND) | s);
            else row_edge(e, k.keycode == SDLK_END, shift);
            return true;
        case SDLK_BACKSPACE:
            if (ctrl) delete_word(e, false);
            else stb_key(STB_TEXTEDIT_K_BACKSPACE);
            return true;
        case SDLK_DELETE:
            if (ctrl) delete_word(e, true);
            else stb_key(STB_TEXTEDIT_K_DELETE);
            return true;
        case SDLK_z:
            if (!ctrl) return false;
            if (!e.secret()) stb_key(shift ? STB_TEXTEDIT_K_REDO : STB_TEXTEDIT_K_UNDO);
            clamp_state(e);
            return true;
        case SDLK_y:
            if (!ctrl || shift) return false;
            if (!e.secret()) stb_key(STB_TEXTEDIT_K_REDO);
            clamp_state(e);
            return true;
        default: return false;
    }
}

// A press that types a character: its text arrives as typed text, and nobody else may act on it.
bool typing_key(const KeyEvent& k) {
    if (k.mods & (kModCtrl | kModAlt | kModSuper)) return false;
    return (k.keycode >= SDLK_SPACE && k.keycode < SDLK_DELETE) || (k.keycode >= SDLK_KP_DIVIDE && k.keycode <= SDLK_KP_PERIOD && k.keycode != SDLK_KP_ENTER);
}

}  // namespace

Field::Field(Mode mode) : e_(std::make_unique<Editor>()) {
    e_->mode = mode;
    stb::stb_textedit_initialize_state(&e_->state, e_->single() ? 1 : 0);
}

Field::~Field() = default;

Mode Field::mode() const { return e_->mode; }

void Field::reveal(bool shown) {
    if (!e_->secret() || e_->revealed == shown) return;
    e_->revealed = shown;
    e_->dirty = true;
}

void Field::adopt(std::string_view text) {
    Editor& e = *e_;
    if (std::string_view(e.given.data(), e.given.size()) == text) return;
    wipe_all(e.chars);
    wipe_all(e.given);
    e.chars.clear();
    e.given.clear();
    e.given.assign(text.begin(), text.end());
    decode_into(text, e.chars);
    if (!e.secret()) fonts::note_text(text);
    e.forget_undo();
    e.state.cursor = e.state.select_start = e.state.select_end = int(e.chars.size());
    e.state.has_preferred_x = 0;
    e.dirty = true;
    ++e.version;
}

void Field::set_layout(ImFont* font, float size, float wrap_width, int page_rows) {
    Editor& e = *e_;
    if (e.font != font || e.size != size || e.wrap != wrap_width) e.dirty = true;
    e.font = font;
    e.size = size;
    e.wrap = wrap_width;
    e.state.row_count_per_page = page_rows;
}

Outcome Field::keys(KeyLog& log, std::string& text, const Submit& submit) {
    Editor& e = *e_;
    adopt(text);
    Outcome out;
    unsigned version0 = e.version;
    const int cursor0 = e.state.cursor, sel0 = e.state.select_start, sel1 = e.state.select_end;
    // Writes the edits so far back into `text`.
    auto write_back = [&] {
        if (e.version == version0) return;
        rejoin(e);
        std::string next;
        std::size_t bytes = 0;
        for (char32_t c : e.chars) bytes += encoded_len(c);
        next.reserve(bytes);  // one allocation: no grown-out copy left behind
        encode_into(e.chars.data(), e.chars.size(), next);
        if (next != text) {  // an undo may lead back to the same text
            out.changed = true;
            if (e.secret()) secret_text::wipe(text);
            text = std::move(next);
        } else if (e.secret()) {
            secret_text::wipe(next);
        }
        wipe_all(e.given);
        e.given.clear();
        e.given.assign(text.begin(), text.end());
        version0 = e.version;
    };
    for (KeyEntry& entry : log.entries) {
        if (entry.consumed || entry.kind == KeyEntry::Kind::Editing) continue;
        if (entry.kind == KeyEntry::Kind::Text) {
            entry.consumed = true;
            out.cut = insert(e, entry.text) || out.cut;
            if (e.secret()) explicit_bzero(entry.text.data(), entry.text.size());
            continue;
        }
        const KeyEvent& k = entry.key;
        if (!k.down) continue;
        if (k.keycode == SDLK_RETURN || k.keycode == SDLK_KP_ENTER) {
            if (k.mods & (kModCtrl | kModAlt | kModSuper)) continue;
            entry.consumed = true;
            if (e.single()) {
                out.entered = true;
                break;
            }
            if (submit && k.mods == kModNone) {
                // What was typed before this Enter in the same frame is the text handed on; what
                // comes after it goes into whatever the text is then.
                write_back();
                const std::string handed = text;
                submit(text);
                if (text != handed) {
                    adopt(text);
                    version0 = e.version;
                    out.changed = true;
                }
                continue;
            }
            const char32_t nl = U'\n';
            stb::stb_textedit_paste(&e, &e.state, &nl, 1);
            continue;
        }
        if (edit_key(e, k, e.state.row_count_per_page, out.cut) || typing_key(k)) entry.consumed = true;
    }
    if (e.secret()) e.forget_undo();
    write_back();
    out.moved = out.changed || e.state.cursor != cursor0 || e.state.select_start != sel0 || e.state.select_end != sel1;
    return out;
}

void Field::click(float x, float y, bool extend) {
    Editor& e = *e_;
    if (extend) stb::stb_textedit_drag(&e, &e.state, x, y);
    else stb::stb_textedit_click(&e, &e.state, x, y);
    e.state.has_preferred_x = 0;
}

void Field::drag(float x, float y) {
    Editor& e = *e_;
    stb::stb_textedit_drag(&e, &e.state, x, y);
    e.state.has_preferred_x = 0;
}

void Field::select_word(float x, float y) {
    Editor& e = *e_;
    stb::stb_textedit_click(&e, &e.state, x, y);
    const int n = int(e.chars.size());
    int at = std::min(e.state.cursor, n);
    if (at == n && at > 0) --at;
    if (n == 0) return;
    const bool space = utf8::is_space(e.chars[std::size_t(at)]);
    auto same = [&](int i) { return e.chars[std::size_t(i)] != U'\n' && utf8::is_space(e.chars[std::size_t(i)]) == space; };
    if (!same(at)) return;
    int a = at, b = at + 1;
    while (a > 0 && same(a - 1)) --a;
    while (b < n && same(b)) ++b;
    e.state.select_start = a;
    e.state.select_end = e.state.cursor = b;
    e.state.has_preferred_x = 0;
}

const std::vector<Row>& Field::rows() {
    e_->ensure();
    return e_->rows;
}

float Field::line_height() const { return e_->size; }

float Field::width() {
    e_->ensure();
    return e_->widest;
}

std::string Field::shown(const Row& row) {
    const Editor& e = *e_;
    std::string out;
    out.reserve(std::size_t(row.count) * (e.secret() ? 3 : 1));
    for (int i = row.start; i < row.start + row.count && i < int(e.chars.size()); ++i) append_shown(out, e, e.chars[std::size_t(i)]);
    return out;
}

float Field::x_of(int i) {
    e_->ensure();
    return x_in_row(*e_, i);
}

float Field::x_in(const Row& row, int i) {
    e_->ensure();
    return x_within(*e_, row, i);
}

int Field::index_past(const Row& row, float x) {
    e_->ensure();
    const Editor& e = *e_;
    float at = 0;
    for (int i = row.start; i < row.start + row.count; ++i) {
        at += e.widths[std::size_t(i)];
        if (at > x) return i;
    }
    return row.start + row.count;
}

int Field::row_of(int i) { return int(row_index(*e_, i)); }
int Field::cursor() const { return std::clamp(e_->state.cursor, 0, int(e_->chars.size())); }
int Field::selection_start() const { return std::min(e_->state.select_start, e_->state.select_end); }
int Field::selection_end() const { return std::max(e_->state.select_start, e_->state.select_end); }
int Field::length() const { return int(e_->chars.size()); }

std::u32string decode(std::string_view text) {
    std::u32string out;
    decode_into(text, out);
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    encode_into(chars.data(), chars.size(), out);
    return out;
}

}  // namespace cw::app::ui::editor
