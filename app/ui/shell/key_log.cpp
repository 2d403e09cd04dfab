/*
 * Turns SDL keyboard events into log entries and answers the views' questions about them. record()
 * appends entries, the count functions and text() only look, and the take functions also set the
 * consumed flag, which hides an entry from every later query here. Entries stay in the log after
 * being taken, so their order is kept.
 */
#include "app/ui/shell/key_log.h"

#include <SDL.h>

#include <span>

namespace cw::app::ui {
namespace {

bool belongs_to_composition(std::int32_t keycode) {
    switch (keycode) {
        case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_ESCAPE: case SDLK_TAB: case SDLK_BACKSPACE:
        case SDLK_DELETE: case SDLK_LEFT: case SDLK_RIGHT: case SDLK_UP: case SDLK_DOWN: case SDLK_HOME:
        case SDLK_END: case SDLK_PAGEUP: case SDLK_PAGEDOWN: return true;
        default: return false;
    }
}

}  // namespace

// Each KMOD mask tested covers the left and right key. Num Lock and Caps Lock are dropped, so
// Ctrl+C with Num Lock on still gives exactly kModCtrl.
std::uint16_t mod_groups(std::uint16_t m) {
    std::uint16_t g = kModNone;
    if (m & KMOD_SHIFT) g |= kModShift;
    if (m & KMOD_CTRL) g |= kModCtrl;
    if (m & KMOD_ALT) g |= kModAlt;
    if (m & KMOD_GUI) g |= kModSuper;
    return g;
}

void KeyLog::record(const SDL_Event& e) {
    KeyEntry entry;
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        entry.kind = KeyEntry::Kind::Key;
        entry.key.keycode = e.key.keysym.sym;
        entry.key.scancode = e.key.keysym.scancode;
        entry.key.sdl_mods = e.key.keysym.mod;
        entry.key.mods = mod_groups(e.key.keysym.mod);
        entry.key.down = e.type == SDL_KEYDOWN;
        entry.key.repeat = e.key.repeat != 0;
        // Judged by the composition as earlier events left it: an Enter recorded before the text
        // that ends the composition is consumed, one recorded after it counts as a press.
        entry.consumed = composing() && belongs_to_composition(entry.key.keycode);
    } else if (e.type == SDL_TEXTINPUT) {
        entry.kind = KeyEntry::Kind::Text;
        entry.text = e.text.text;
        // Committed text closes the composition, so the keys that follow go to the views again.
        composition.clear();
    } else if (e.type == SDL_TEXTEDITING) {
        entry.kind = KeyEntry::Kind::Editing;
        entry.text = e.edit.text;
        composition = entry.text;
    } else {
        return;
    }
    entries.push_back(std::move(entry));
}

namespace {

// Modifiers must match exactly: Ctrl+Shift+C gives 3, not kModCtrl's 2, so it is no copy.
bool is_press(const KeyEntry& e, std::int32_t keycode, std::uint16_t mods, bool with_repeats) {
    return e.kind == KeyEntry::Kind::Key && !e.consumed && e.key.down && e.key.keycode == keycode &&
           e.key.mods == mods && (with_repeats || !e.key.repeat);
}

struct Chord {
    std::int32_t keycode;
    std::uint16_t mods;
};

// Shift+Delete is not cut here: it stays Delete for the fields.
constexpr Chord kCopy[] = {{SDLK_c, kModCtrl}, {SDLK_INSERT, kModCtrl}};
constexpr Chord kCut[] = {{SDLK_x, kModCtrl}};
constexpr Chord kPaste[] = {{SDLK_v, kModCtrl}, {SDLK_INSERT, kModShift}};
constexpr Chord kSelectAll[] = {{SDLK_a, kModCtrl}};

std::span<const Chord> chords(EditShortcut s) {
    switch (s) {
        case EditShortcut::Copy: return kCopy;
        case EditShortcut::Cut: return kCut;
        case EditShortcut::Paste: return kPaste;
        case EditShortcut::SelectAll: return kSelectAll;
    }
    // Reached only by a value outside the enum; the empty span then matches no key.
    return {};
}

}  // namespace

// Looks at keycode and modifiers alone: a release, a repeat or a consumed key matches too, so a
// caller that cares must check those itself.
bool is_shortcut(const KeyEvent& key, EditShortcut s) {
    for (const Chord& c : chords(s))
        if (key.keycode == c.keycode && key.mods == c.mods) return true;
    return false;
}

std::size_t KeyLog::count(std::int32_t keycode, std::uint16_t mods, bool with_repeats) const {
    std::size_t n = 0;
    for (const KeyEntry& e : entries) n += is_press(e, keycode, mods, with_repeats);
    return n;
}

std::size_t KeyLog::take(std::int32_t keycode, std::uint16_t mods, bool with_repeats) {
    std::size_t n = 0;
    for (KeyEntry& e : entries) {
        if (!is_press(e, keycode, mods, with_repeats)) continue;
        e.consumed = true;
        ++n;
    }
    return n;
}

std::size_t KeyLog::count(EditShortcut s) const {
    std::size_t n = 0;
    // The chords of one shortcut differ, so no press counts twice. Repeats are included: Ctrl+V
    // held through two repeats counts 3.
    for (const Chord& c : chords(s)) n += count(c.keycode, c.mods);
    return n;
}

// A second call with no new events returns 0.
std::size_t KeyLog::take(EditShortcut s) {
    std::size_t n = 0;
    for (const Chord& c : chords(s)) n += take(c.keycode, c.mods);
    return n;
}

std::string KeyLog::text() const {
    std::string out;
    for (const KeyEntry& e : entries)
        if (e.kind == KeyEntry::Kind::Text && !e.consumed) out += e.text;
    return out;
}

std::string KeyLog::take_text() {
    std::string out;
    for (KeyEntry& e : entries) {
        if (e.kind != KeyEntry::Kind::Text || e.consumed) continue;
        out += e.text;
        e.consumed = true;
    }
    return out;
}

}  // namespace cw::app::ui
