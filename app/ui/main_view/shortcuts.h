// The main window's keyboard shortcuts: their table, built afresh every frame from what holds
// the focus and what is open, and the step that counts and consumes their presses in the
// frame's key log. Letters and function keys match by key code, whatever key of the layout
// bears them; "?", "," and "." match by the character typed, so that on a layout where "?" is
// Shift + comma one press never means both.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/ui/shell/key_log.h"

namespace cw::app::ui::shortcuts {

enum class Shortcut {
    PlayPause, Back5, Forward5, Back1, Forward1, Back10, Forward10, First, Last, PictureBack, PictureForward,
    Mute, MarkIn, MarkOut, FullScreen, Escape, ToggleHelp, Refresh
};

// What the table depends on this frame.
struct Conditions {
    bool help_open = false;
    bool full_screen = false;
    bool markers_set = false;         // a media is open and one of its markers is set
    bool escape_elsewhere = false;    // an open popup or search bar takes Escape first
    bool widget_focused = false;      // some control has the keyboard focus
    bool focused_drags = false;       // ... and it senses drags (a slider, a splitter)
};

struct Entry {
    std::uint16_t mods = kModNone;  // Shift and Alt required; Ctrl required or refused
    std::int32_t keycode = 0;       // 0: matched by `character`
    std::string_view character;     // the typed character
    Shortcut shortcut = Shortcut::PlayPause;
};

std::vector<Entry> table(const Conditions& c);

// Counts and consumes the presses of every entry in table order; the shortcuts pressed, each
// once, in table order.
std::vector<Shortcut> take(KeyLog& keys, const Conditions& c);

}  // namespace cw::app::ui::shortcuts
