// This frame's keyboard input in arrival order. ImGui 1.86 keeps only key state, so a press and
// release inside one frame are lost to it; views that act on keys read them here instead, and
// whoever acts on an entry consumes it, so two views never act on the same press.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

union SDL_Event;

namespace cw::app::ui {

// Modifier groups as a view asks for them; left and right count alike.
enum Mods : std::uint16_t {
    kModNone = 0,
    kModShift = 1 << 0,
    kModCtrl = 1 << 1,
    kModAlt = 1 << 2,
    kModSuper = 1 << 3,
};

struct KeyEvent {
    std::int32_t keycode = 0;   // SDL_Keycode
    std::int32_t scancode = 0;  // SDL_Scancode
    std::uint16_t sdl_mods = 0; // SDL_Keymod as SDL reported it
    std::uint16_t mods = 0;     // the groups above
    bool down = false;
    bool repeat = false;
};

// One entry of the log: a key event, typed text (SDL_TEXTINPUT, UTF-8, never altered), or the
// input method's composition as it now stands (SDL_TEXTEDITING; empty when it ended).
struct KeyEntry {
    enum class Kind { Key, Text, Editing };
    Kind kind = Kind::Key;
    KeyEvent key;
    std::string text;
    bool consumed = false;
};

enum class EditShortcut { Copy, Cut, Paste, SelectAll };

struct KeyLog {
    std::vector<KeyEntry> entries;
    // The input method's open composition, kept across frames; empty when none is open. While
    // one is open, the keys that edit it (Enter, Escape, Tab, Backspace, Delete, arrows, Home,
    // End, Page Up and Down) belong to the input method: they are logged already consumed.
    std::string composition;

    void clear() { entries.clear(); }
    // Records a SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT or SDL_TEXTEDITING event; other events are
    // ignored.
    void record(const SDL_Event& e);
    bool composing() const { return !composition.empty(); }
    // Forgets the composition (the field that showed it lost the focus or took no input method).
    void end_composition() { composition.clear(); }

    // Presses (key down, repeats included unless `with_repeats` is false) of `keycode` whose
    // modifier groups are exactly `mods`, not yet consumed.
    std::size_t count(std::int32_t keycode, std::uint16_t mods = kModNone, bool with_repeats = true) const;
    // As count(), and marks those presses consumed.
    std::size_t take(std::int32_t keycode, std::uint16_t mods = kModNone, bool with_repeats = true);
    // Editing shortcuts by keycode and modifiers: Ctrl+C / Ctrl+Insert copy, Ctrl+X cut,
    // Ctrl+V / Shift+Insert paste, Ctrl+A select all. Shift+Delete stays Delete.
    std::size_t count(EditShortcut s) const;
    std::size_t take(EditShortcut s);
    // The typed text not yet consumed, concatenated in arrival order.
    std::string text() const;
    // As text(), and marks it consumed.
    std::string take_text();
};

// Whether a key event is the chord of an editing shortcut (as KeyLog::count(EditShortcut) counts).
bool is_shortcut(const KeyEvent& key, EditShortcut s);

// The modifier groups of a SDL_Keymod.
std::uint16_t mod_groups(std::uint16_t sdl_mods);

}  // namespace cw::app::ui
