/*
 * Turns a frame's key log into shortcuts: `take` builds the table for the current conditions and
 * walks it, matching an entry by key code or by typed character. Both ways mark what they match as
 * consumed in the shared log, so an earlier entry keeps a press from the later ones. The order in
 * `table` is therefore part of the matching.
 */
#include "app/ui/main_view/shortcuts.h"

#include <SDL_keycode.h>
#include <algorithm>

namespace cw::app::ui::shortcuts {

namespace {

// Shift or Alt held without being wanted is let through, while Ctrl or Super then refuses the
// press. Ctrl+Shift+Left thus fails `Back1`, which wants only Shift, and matches `Back10`.
bool matches_mods(const KeyEvent& k, std::uint16_t wanted) {
    const bool ctrl_held = (k.mods & (kModCtrl | kModSuper)) != 0;
    if (wanted & kModCtrl) {
        if (!(k.mods & kModCtrl)) return false;
    } else if (ctrl_held) {
        return false;
    }
    if ((wanted & kModShift) && !(k.mods & kModShift)) return false;
    if ((wanted & kModAlt) && !(k.mods & kModAlt)) return false;
    return true;
}

std::size_t take_key(KeyLog& keys, const Entry& e) {
    std::size_t n = 0;
    for (KeyEntry& k : keys.entries) {
        if (k.consumed || k.kind != KeyEntry::Kind::Key || !k.key.down || k.key.keycode != e.keycode) continue;
        if (!matches_mods(k.key, e.mods)) continue;
        k.consumed = true;
        ++n;
    }
    return n;
}

// A typed character, and the key press that typed it (the last press before it).
std::size_t take_character(KeyLog& keys, const Entry& e) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < keys.entries.size(); ++i) {
        KeyEntry& t = keys.entries[i];
        if (t.consumed || t.kind != KeyEntry::Kind::Text || t.text != e.character) continue;
        t.consumed = true;
        ++n;
        // The press is logged apart from its text; left unconsumed, it could still match a later
        // key code entry.
        for (std::size_t j = i; j-- > 0;) {
            KeyEntry& k = keys.entries[j];
            if (k.kind != KeyEntry::Kind::Key || !k.key.down) continue;
            k.consumed = true;  // the press that typed it, already taken or not
            break;
        }
    }
    return n;
}

}  // namespace

std::vector<Entry> table(const Conditions& c) {
    std::vector<Entry> t = {
        {kModNone, SDLK_F5, {}, Shortcut::Refresh},       {kModNone, SDLK_m, {}, Shortcut::Mute},
        {kModNone, SDLK_i, {}, Shortcut::MarkIn},         {kModNone, SDLK_o, {}, Shortcut::MarkOut},
        {kModNone, SDLK_f, {}, Shortcut::FullScreen},     {kModNone, 0, "?", Shortcut::ToggleHelp},
        {kModNone, SDLK_F1, {}, Shortcut::ToggleHelp},    {kModNone, 0, ",", Shortcut::PictureBack},
        {kModNone, 0, ".", Shortcut::PictureForward},
    };
    // Open help claims Escape even when `escape_elsewhere` is set; full screen and markers give
    // way to it.
    if (c.help_open || ((c.full_screen || c.markers_set) && !c.escape_elsewhere))
        t.push_back({kModNone, SDLK_ESCAPE, {}, Shortcut::Escape});
    const bool free = !c.widget_focused;
    const bool arrows = !c.widget_focused || !c.focused_drags;
    if (free) t.push_back({kModNone, SDLK_SPACE, {}, Shortcut::PlayPause});
    // These must come before the plain arrows: `matches_mods` ignores an extra Shift, so `Back5`
    // placed first would consume Shift+Left.
    if (arrows) {
        t.push_back({kModShift, SDLK_LEFT, {}, Shortcut::Back1});
        t.push_back({kModShift, SDLK_RIGHT, {}, Shortcut::Forward1});
        t.push_back({kModCtrl, SDLK_LEFT, {}, Shortcut::Back10});
        t.push_back({kModCtrl, SDLK_RIGHT, {}, Shortcut::Forward10});
    }
    if (free) {
        t.push_back({kModNone, SDLK_LEFT, {}, Shortcut::Back5});
        t.push_back({kModNone, SDLK_RIGHT, {}, Shortcut::Forward5});
    }
    if (arrows) {
        t.push_back({kModNone, SDLK_HOME, {}, Shortcut::First});
        t.push_back({kModNone, SDLK_END, {}, Shortcut::Last});
    }
    return t;
}

std::vector<Shortcut> take(KeyLog& keys, const Conditions& c) {
    std::vector<Shortcut> pressed;
    for (const Entry& e : table(c)) {
        const std::size_t n = e.keycode != 0 ? take_key(keys, e) : take_character(keys, e);
        // "?" and F1 both give `ToggleHelp`; pressed in one frame, they yield it once.
        if (n > 0 && std::find(pressed.begin(), pressed.end(), e.shortcut) == pressed.end()) pressed.push_back(e.shortcut);
    }
    return pressed;
}

}  // namespace cw::app::ui::shortcuts
