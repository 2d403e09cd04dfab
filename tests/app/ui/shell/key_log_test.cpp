/*
 * Feeds hand-built SDL events straight into a KeyLog, with no window or event loop, and checks
 * what the log answers. Small helpers build key, text and editing events, and each test records a
 * sequence and then counts or takes entries. Counting leaves entries in place while taking uses
 * them up, so the order of the checks matters. An input method's composition is state the log
 * carries from one event to the next.
 */
#include "app/ui/shell/key_log.h"

#include <SDL.h>

#include <gtest/gtest.h>

using namespace cw::app::ui;

namespace {

// The scancode is the A key whatever keycode is passed, so a log that matched by physical key
// would fail these tests. The zeroed event leaves key.state at 0, which is SDL_RELEASED, even for
// a press: only the type tells the two apart.
SDL_Event key(Uint32 type, SDL_Keycode k, Uint16 mod, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event holds its text in a fixed array, so a longer string is cut to fit and still ends
    // in a null.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    return e;
}

SDL_Event editing(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::snprintf(e.edit.text, sizeof e.edit.text, "%s", s);
    return e;
}

TEST(KeyLog, WhileComposingTheInputMethodOwnsItsKeys) {
    KeyLog log;
    log.record(editing("にほ"));
    EXPECT_TRUE(log.composing());
    for (SDL_Keycode k : {SDLK_RETURN, SDLK_KP_ENTER, SDLK_ESCAPE, SDLK_TAB, SDLK_BACKSPACE, SDLK_LEFT, SDLK_HOME})
        log.record(key(SDL_KEYDOWN, k, KMOD_NONE));
    log.record(key(SDL_KEYDOWN, SDLK_s, KMOD_LCTRL));
    EXPECT_EQ(log.count(SDLK_RETURN), 0u) << "Enter during a composition is not a bare Enter";
    EXPECT_EQ(log.count(SDLK_ESCAPE), 0u);
    EXPECT_EQ(log.count(SDLK_TAB), 0u);
    EXPECT_EQ(log.count(SDLK_s, kModCtrl), 1u) << "other keys stay the program's";
    log.record(text("日本"));  // committed: the composition ended
    EXPECT_FALSE(log.composing());
    log.record(key(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE));
    EXPECT_EQ(log.count(SDLK_RETURN), 1u);
    // An empty composition ends it as well; the log keeps it across frames until then.
    log.record(editing("か"));
    log.clear();
    EXPECT_TRUE(log.composing());
    log.record(editing(""));
    EXPECT_FALSE(log.composing());
}

TEST(KeyLog, EditingShortcutsByKeycodeAndModifiers) {
    struct Case {
        SDL_Keycode k;
        Uint16 mod;
        int copy, cut, paste, all;
    };
    // Insert appears with two modifiers: Ctrl+Insert is Copy and Shift+Insert is Paste, so the
    // keycode alone can't decide.
    const Case cases[] = {
        {SDLK_c, KMOD_LCTRL, 1, 0, 0, 0},
        {SDLK_c, KMOD_RCTRL, 1, 0, 0, 0},
        {SDLK_INSERT, KMOD_LCTRL, 1, 0, 0, 0},
        {SDLK_x, KMOD_LCTRL, 0, 1, 0, 0},
        {SDLK_v, KMOD_LCTRL, 0, 0, 1, 0},
        {SDLK_INSERT, KMOD_LSHIFT, 0, 0, 1, 0},
        {SDLK_a, KMOD_LCTRL, 0, 0, 0, 1},
        {SDLK_DELETE, KMOD_LSHIFT, 0, 0, 0, 0},            // stays Delete
        {SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, 0, 0, 0, 0},    // another chord
        {SDLK_c, KMOD_NONE, 0, 0, 0, 0},
        {SDLK_c, KMOD_LCTRL | KMOD_NUM | KMOD_CAPS, 1, 0, 0, 0},  // lock keys do not count
    };
    for (const Case& c : cases) {
        KeyLog log;
        log.record(key(SDL_KEYDOWN, c.k, c.mod));
        // The release carries the same keycode and modifiers, yet the expected counts stay at 1:
        // only the press may count.
        log.record(key(SDL_KEYUP, c.k, c.mod));
        SCOPED_TRACE(testing::Message() << SDL_GetKeyName(c.k) << " mod " << c.mod);
        EXPECT_EQ(log.count(EditShortcut::Copy), static_cast<std::size_t>(c.copy));
        EXPECT_EQ(log.count(EditShortcut::Cut), static_cast<std::size_t>(c.cut));
        EXPECT_EQ(log.count(EditShortcut::Paste), static_cast<std::size_t>(c.paste));
        EXPECT_EQ(log.count(EditShortcut::SelectAll), static_cast<std::size_t>(c.all));
        EXPECT_EQ(is_shortcut(log.entries[0].key, EditShortcut::Copy), c.copy == 1);
        EXPECT_EQ(is_shortcut(log.entries[0].key, EditShortcut::Paste), c.paste == 1);
    }
}

TEST(KeyLog, EntriesKeepArrivalOrderAndAreConsumedOnce) {
    KeyLog log;
    log.record(key(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE));
    log.record(text("a"));
    log.record(key(SDL_KEYUP, SDLK_RETURN, KMOD_NONE));
    log.record(key(SDL_KEYDOWN, SDLK_RETURN, KMOD_NONE, true));
    log.record(text("🎬"));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    log.record(motion);  // not a key: not logged
    // Press, text, release, repeat, text make five. This must hold before the indexing below,
    // where entry 3 is the repeat.
    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[1].kind, KeyEntry::Kind::Text);
    EXPECT_TRUE(log.entries[3].key.repeat);
    // Passing false leaves the held-key repeat out, giving 1; the default on the next line
    // includes it, giving 2.
    EXPECT_EQ(log.count(SDLK_RETURN, kModNone, false), 1u);
    EXPECT_EQ(log.count(SDLK_RETURN), 2u);
    EXPECT_EQ(log.take(SDLK_RETURN), 2u);
    EXPECT_EQ(log.count(SDLK_RETURN), 0u);  // the next reader sees them taken
    EXPECT_EQ(log.take(SDLK_RETURN), 0u);
    EXPECT_EQ(log.text(), "a🎬");
    // Reading with text() took nothing, so the same string is still there to take.
    EXPECT_EQ(log.take_text(), "a🎬");
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(log.take(EditShortcut::Copy), 0u);
    log.record(key(SDL_KEYDOWN, SDLK_c, KMOD_LCTRL));
    EXPECT_EQ(log.take(EditShortcut::Copy), 1u);
    EXPECT_EQ(log.count(SDLK_c, kModCtrl), 0u);  // the shortcut took the press itself
}

}  // namespace
