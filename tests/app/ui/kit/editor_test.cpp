/*
 * Feeds logged keys and text straight into the text field and checks the caller's string, the
 * cursor, the selection and the rows, without drawing anything. The caller owns the string; the
 * field keeps its own code points, applies the logged input in `keys`, writes the edit back and
 * reports it in an `Outcome`. A string that the caller has changed in between is taken over as new
 * text. Rows come from `set_layout`, so a test that moves between rows lays them out first. The
 * log is emptied between calls, so that each call sees just its own input.
 */
#include "app/ui/kit/editor.h"

#include <cstdio>

#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui::editor {
namespace {

TEST(EditorCodePoints, EveryByteComesBackWhole) {
    const std::string cases[] = {
        "clip 🎬 final.mp4", "日本語", "𠀋 and é", "",
        "a\xFF" "b",            // a byte that starts nothing
        "\xE2\x82",             // a sequence cut short
        "\xED\xA0\x80",         // an encoded surrogate
        "\xC0\xAF",             // an overlong slash
        "\xF4\x90\x80\x80",     // past U+10FFFF
    };
    for (const auto& s : cases) EXPECT_EQ(encode(decode(s)), s) << s;
    // A byte that fits no sequence is one unit of its own, which is how it can be written back
    // unchanged. The literal is split because `b` is a hex digit and would otherwise join the
    // escape.
    EXPECT_EQ(decode("a\xFF" "b").size(), 3u);
    EXPECT_EQ(decode("🎬").size(), 1u);
}

// One step of a script: a key press, or typed text when `text` is set.
struct Act {
    // `text` decides the kind: when it is set, `key` and `mods` are ignored.
    SDL_Keycode key = 0;
    Uint16 mods = 0;
    const char* text = nullptr;
};

Act press(SDL_Keycode k, Uint16 mods = 0) { return {k, mods, nullptr}; }
Act typed(const char* t) { return {0, 0, t}; }

struct EditorField : cw::test::KitFrames {
    // The atlas's own font: fixed advances, so rows are known in advance.
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // The advance scaled to the size 15 that the tests lay out with, so widths and pointer places
    // can be given in characters.
    float glyph = font->GetCharAdvance('x') * 15 / font->FontSize;

    void log(const Act& a) {
        SDL_Event e{};
        if (a.text) {
            e.type = SDL_TEXTINPUT;
            // Cuts the text at the size of SDL's event buffer; longer input goes through
            // `log_text`.
            std::snprintf(e.text.text, sizeof e.text.text, "%s", a.text);
        } else {
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = a.key;
            e.key.keysym.mod = a.mods;
        }
        keys.record(e);
    }
    // Text arriving in one piece, longer than one SDL event holds (as a paste inserts it).
    void log_text(std::string s) {
        // Builds the log entry directly, which lets a test insert millions of characters at once.
        KeyEntry e;
        e.kind = KeyEntry::Kind::Text;
        e.text = std::move(s);
        keys.entries.push_back(std::move(e));
    }
    Outcome run(Field& f, std::string& text, std::initializer_list<Act> acts) {
        for (const Act& a : acts) log(a);
        // Layout comes before the keys, because Home, End and the vertical moves depend on rows. A
        // width of 0 turns wrapping off.
        f.set_layout(font, 15, 0);
        Outcome o = f.keys(keys, text);
        keys.clear();
        return o;
    }
    std::vector<std::string> rows_of(Field& f) {
        std::vector<std::string> out;
        // `shown` gives what the user sees, which differs from the text for a secret's bullets and
        // for line breaks in a single line.
        for (const Row& r : f.rows()) out.push_back(f.shown(r));
        return out;
    }
};

TEST_F(EditorField, EditsChangeOnlyWhatTheyTouch) {
    struct Case {
        std::string before;
        std::vector<Act> acts;
        std::string after;
    };
    // A new text puts the cursor at its end, so cases without Home edit from there. In the first,
    // seven steps right pass "clip", a space, the emoji and another space, and X lands before
    // "final"; counted in bytes it would split the emoji. Ctrl+Delete takes "cut" together with
    // the space after it.
    const Case cases[] = {
        {"clip 🎬 final.mp4", {press(SDLK_HOME), press(SDLK_RIGHT), press(SDLK_RIGHT), press(SDLK_RIGHT),
                               press(SDLK_RIGHT), press(SDLK_RIGHT), press(SDLK_RIGHT), press(SDLK_RIGHT), typed("X")},
         "clip 🎬 Xfinal.mp4"},
        {"a\xFF" "b", {typed("X")}, "a\xFF" "bX"},
        {"a\xFF" "b", {press(SDLK_LEFT), press(SDLK_BACKSPACE)}, "ab"},
        {"x𠀋y", {press(SDLK_HOME), press(SDLK_RIGHT), press(SDLK_DELETE)}, "xy"},
        {"日本語", {press(SDLK_LEFT), press(SDLK_BACKSPACE), typed("🎬")}, "日🎬語"},
        {"cut the clip", {press(SDLK_BACKSPACE, KMOD_LCTRL)}, "cut the "},
        {"cut the clip", {press(SDLK_HOME), press(SDLK_DELETE, KMOD_LCTRL)}, "the clip"},
        {"cut the clip", {press(SDLK_a, KMOD_LCTRL), typed("y")}, "y"},
        {"abc", {press(SDLK_LEFT, KMOD_LSHIFT), press(SDLK_LEFT, KMOD_LSHIFT), press(SDLK_DELETE, KMOD_LSHIFT)}, "a"},
    };
    for (const Case& c : cases) {
        // A fresh field for each case, so no cursor, selection or history carries over.
        Field f(Mode::MultiLine);
        std::string text = c.before;
        for (const Act& a : c.acts) log(a);
        f.set_layout(font, 15, 0);
        Outcome o = f.keys(keys, text);
        keys.clear();
        EXPECT_EQ(text, c.after) << c.before;
        EXPECT_TRUE(o.changed);
    }
}

TEST_F(EditorField, LineBreaksAsEachModeTakesThem) {
    struct Case {
        Mode mode;
        std::string typed;
        std::string after;
    };
    // CR LF is one break, so the first case has three breaks and gets three spaces. A single line
    // and a secret drop the breaks at the end, which keeps a pasted key usable; several lines keep
    // them, turned into LF.
    const Case cases[] = {
        {Mode::SingleLine, "a\r\nb\nc\rd", "a b c d"},
        {Mode::SingleLine, "sk-123\r\n", "sk-123"},  // the end of the copied line is not kept
        {Mode::Secret, "sk-123\n\n", "sk-123"},
        {Mode::MultiLine, "a\r\nb\rc\n", "a\nb\nc\n"},
    };
    for (const Case& c : cases) {
        Field f(c.mode);
        std::string text;
        log_text(c.typed);
        f.keys(keys, text);
        keys.clear();
        EXPECT_EQ(text, c.after) << c.typed;
    }
}

TEST_F(EditorField, OneInsertionIsCutAtTheModesLimit) {
    struct Case {
        Mode mode;
        std::size_t typed;
        std::size_t kept;
        bool cut;
    };
    // Exactly 4,096 is still whole and not reported as cut; 5,000 loses the last 904.
    const Case cases[] = {
        {Mode::SingleLine, 4'096, 4'096, false},
        {Mode::SingleLine, 5'000, 4'096, true},
        {Mode::MultiLine, 100'000, 100'000, false},
        {Mode::MultiLine, 5'000'000, 100'000, true},  // a 20 MB paste costs a 100,000 code point one
    };
    for (const Case& c : cases) {
        Field f(c.mode);
        std::string text;
        std::string in;
        // Two bytes for one code point, so the test tells a limit in code points from one in
        // bytes: 4,096 kept means 8,192 bytes in the string.
        for (std::size_t i = 0; i < c.typed; ++i) in += "é";
        log_text(in);
        Outcome o = f.keys(keys, text);
        keys.clear();
        EXPECT_EQ(text.size(), c.kept * 2) << c.typed;
        EXPECT_EQ(o.cut, c.cut) << c.typed;
        EXPECT_EQ(f.length(), int(c.kept));
    }
}

TEST_F(EditorField, RowsWrapAtSpacesAndBreakLongWords) {
    Field f(Mode::MultiLine);
    std::string text = "hello world again\nabcdefghijklmnop\n\n";
    f.adopt(text);
    // Ten characters fit, and the spare half keeps rounding from deciding where a row ends.
    f.set_layout(font, 15, glyph * 10.5f);
    // "hello world" needs 11 characters and breaks at its space, which stays on the upper row. The
    // 16-letter word has no space and is split after 10. The two breaks at the end leave two empty
    // rows.
    const std::vector<std::string> want = {"hello ", "world ", "again", "abcdefghij", "klmnop", "", ""};
    EXPECT_EQ(rows_of(f), want);
    // No wrap width: rows only at line breaks.
    f.set_layout(font, 15, 0);
    // Three line breaks make four rows.
    EXPECT_EQ(f.rows().size(), 4u);
    Field one(Mode::SingleLine);
    one.adopt(text);
    one.set_layout(font, 15, glyph * 10.5f);
    ASSERT_EQ(one.rows().size(), 1u) << "a single line never wraps";
    // The breaks are shown as a symbol in a single line, though the adopted text still holds them.
    EXPECT_EQ(one.shown(one.rows()[0]), "hello world again\u240Aabcdefghijklmnop\u240A\u240A");
}

TEST_F(EditorField, UpAndDownMoveAcrossWrappedRowsKeepingTheColumn) {
    Field f(Mode::MultiLine);
    std::string text = "hello world again";
    f.adopt(text);
    f.set_layout(font, 15, glyph * 10.5f);
    // The rows start at 0, 6 and 12; the positions below follow from these.
    ASSERT_EQ(f.rows().size(), 3u);
    auto step = [&](SDL_Keycode k) {
        log(press(k));
        f.set_layout(font, 15, glyph * 10.5f);
        f.keys(keys, text);
        keys.clear();
        return f.cursor();
    };
    // The cursor goes from 17, the end of the adopted text, to 12. The Home after it must stay
    // there and not climb to the row above.
    step(SDLK_HOME);
    EXPECT_EQ(step(SDLK_HOME), 12) << "Home goes to the start of the row";
    EXPECT_EQ(step(SDLK_UP), 6);
    EXPECT_EQ(step(SDLK_UP), 0);
    EXPECT_EQ(step(SDLK_RIGHT), 1);
    EXPECT_EQ(step(SDLK_RIGHT), 2);
    // Column 2 is carried along: 2, then 6 + 2 = 8, then 12 + 2 = 14.
    EXPECT_EQ(step(SDLK_DOWN), 8);
    EXPECT_EQ(step(SDLK_DOWN), 14);
    EXPECT_EQ(step(SDLK_DOWN), 17) << "past the last row: the end";
    // The cursor was at 17, column 5 of its row, yet it returns to 6 + 2 = 8, because reaching the
    // end did not replace the remembered column.
    EXPECT_EQ(step(SDLK_UP), 8) << "the column the moves started from";
    // Position 12 is already the start of the next row, so End stops at 11.
    EXPECT_EQ(step(SDLK_END), 11) << "End stays on its row, before the space it wraps at";
    EXPECT_EQ(text, "hello world again");
}

TEST_F(EditorField, UndoAndRedoUntilTheCallerReplacesTheText) {
    Field f(Mode::SingleLine);
    std::string text = "clip";
    // Two separate insertions, so one undo takes back just the "!".
    run(f, text, {typed("s"), typed("!")});
    EXPECT_EQ(text, "clips!");
    run(f, text, {press(SDLK_z, KMOD_LCTRL)});
    EXPECT_EQ(text, "clips");
    run(f, text, {press(SDLK_y, KMOD_LCTRL)});
    EXPECT_EQ(text, "clips!");
    // Back to "clips", back to "clip", then Ctrl+Shift+Z goes forward to "clips" again.
    run(f, text, {press(SDLK_z, KMOD_LCTRL), press(SDLK_z, KMOD_LCTRL), press(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT)});
    EXPECT_EQ(text, "clips");
    text = "other.mp4";  // the caller's own change
    // The field finds a string it did not write and drops its history. Undoing into the old text
    // here would overwrite the caller's change.
    Outcome o = run(f, text, {press(SDLK_z, KMOD_LCTRL)});
    EXPECT_EQ(text, "other.mp4");
    EXPECT_FALSE(o.changed);
    EXPECT_EQ(f.cursor(), 9) << "a replaced text puts the cursor at its end";
}

TEST_F(EditorField, UndoAfterSelectAllLeavesTheSelectionInsideTheText) {
    for (Mode mode : {Mode::SingleLine, Mode::MultiLine}) {
        Field f(mode);
        std::string text;
        // Select all covers 0 to 3, then the undo empties the text under it, so both ends have to
        // come back to 0.
        run(f, text, {typed("abc"), press(SDLK_a, KMOD_LCTRL), press(SDLK_z, KMOD_LCTRL)});
        EXPECT_EQ(text, "");
        EXPECT_EQ(f.selection_start(), 0);
        EXPECT_EQ(f.selection_end(), 0) << "a selection past the text would copy what is no longer there";
        run(f, text, {press(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT)});
        EXPECT_EQ(text, "abc");
        EXPECT_LE(f.selection_end(), f.length());
    }
}

// Ill-formed bytes that an edit brings together into one sequence show as the character the
// text now holds, in every mode; the bytes themselves stay as typed.
TEST_F(EditorField, BytesAnEditJoinsShowAsTheirCharacter) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<Act> acts;
        std::vector<std::string> pieces;  // pasted one after the other, after the acts
        std::string after;
    };
    // C3 A9 is "é" and E2 82 AC is "€". In the last case the field starts with four units; the
    // step right passes E2, and deleting the "a" lets the remaining three bytes form one
    // character.
    const Case cases[] = {
        {"typed C3 then A9", "", {typed("\xC3"), typed("\xA9")}, {}, "\xC3\xA9"},
        {"pasted C3 then A9", "", {}, {"\xC3", "\xA9"}, "\xC3\xA9"},
        {"the a deleted from E2 a 82 AC", "\xE2" "a\x82\xAC",
         {press(SDLK_HOME), press(SDLK_RIGHT), press(SDLK_DELETE)}, {}, "\xE2\x82\xAC"},
    };
    for (Mode mode : {Mode::SingleLine, Mode::MultiLine, Mode::Secret}) {
        for (const Case& c : cases) {
            Field f(mode);
            std::string text = c.before;
            for (const Act& a : c.acts) log(a);
            // Each piece is its own log entry, so the character comes together across two
            // insertions.
            for (const std::string& p : c.pieces) log_text(p);
            f.set_layout(font, 15, 0);
            f.keys(keys, text);
            keys.clear();
            EXPECT_EQ(text, c.after) << c.name;
            EXPECT_EQ(f.length(), 1) << c.name << ": one character, not its bytes apart";
            // A secret would show a bullet here; revealed, it can be compared in the same way as
            // the other modes.
            f.reveal(true);
            EXPECT_EQ(rows_of(f).front(), c.after) << c.name;
            // After two one-byte insertions the cursor has passed two units. Once they count as
            // one character it has to be 1, or it would lie past the end.
            EXPECT_EQ(f.cursor(), 1) << c.name;
        }
    }
}

TEST_F(EditorField, EnterEndsASingleLineAndLeavesTheRest) {
    Field f(Mode::SingleLine);
    std::string text;
    Outcome o = [&] {
        // The log is not cleared afterwards, since the test is about what the field leaves in it.
        for (const Act& a : {typed("a"), press(SDLK_RETURN), typed("b"), press(SDLK_RIGHT)}) log(a);
        return f.keys(keys, text);
    }();
    EXPECT_TRUE(o.entered);
    EXPECT_EQ(text, "a");
    // The "a" and the Enter are gone from the log, while the later text and the Right key remain.
    EXPECT_EQ(keys.text(), "b") << "what came after Enter belongs to whoever has the focus next";
    EXPECT_EQ(keys.count(SDLK_RIGHT), 1u);
    keys.clear();
    Field m(Mode::MultiLine);
    std::string many;
    for (const Act& a : {typed("a"), press(SDLK_RETURN, KMOD_LSHIFT), typed("b"), press(SDLK_RETURN), press(SDLK_RETURN, KMOD_LCTRL)})
        log(a);
    o = m.keys(keys, many);
    EXPECT_FALSE(o.entered);
    // Enter and Shift+Enter each insert a break, one before the "b" and one after it.
    EXPECT_EQ(many, "a\nb\n");
    EXPECT_EQ(keys.count(SDLK_RETURN, kModCtrl), 1u) << "Ctrl+Enter is left to the caller";
}

TEST_F(EditorField, ASecretShowsBulletsKeepsNoHistoryAndWipesWhatItRead) {
    Field f(Mode::Secret);
    std::string key = "sk-";
    log(typed("ab"));
    f.set_layout(font, 15, 0);
    // The field first takes over "sk-" with the cursor at its end, then inserts, which gives
    // "sk-ab".
    f.keys(keys, key);
    EXPECT_EQ(key, "sk-ab");
    EXPECT_EQ(keys.entries[0].text, std::string(2, '\0')) << "the typed text is wiped once read";
    keys.clear();
    EXPECT_EQ(f.shown(f.rows()[0]), "•••••");
    // The refused cut leaves everything selected, which is why the single Backspace below empties
    // the whole key.
    Outcome o = run(f, key, {press(SDLK_z, KMOD_LCTRL), press(SDLK_a, KMOD_LCTRL), press(SDLK_x, KMOD_LCTRL)});
    EXPECT_EQ(key, "sk-ab") << "no undo, no cut";
    EXPECT_FALSE(o.changed);
    run(f, key, {press(SDLK_BACKSPACE)});
    EXPECT_EQ(key, "");
    run(f, key, {press(SDLK_z, KMOD_LCTRL)});
    EXPECT_EQ(key, "") << "what was deleted cannot be brought back";
}

TEST_F(EditorField, PointerPlacesSelectsAndExtends) {
    Field f(Mode::MultiLine);
    std::string text = "cut the clip\nsecond";
    // No keys are fed in this test, so the text has to be handed over explicitly.
    f.adopt(text);
    f.set_layout(font, 15, 0);
    // 4.2 characters in is nearest to the boundary at 4, just before "the".
    f.click(glyph * 4.2f, 2, false);
    EXPECT_EQ(f.cursor(), 4);
    // With a size of 15, y = 17 is on the second row. That row starts at 13, after twelve
    // characters and the break, so column 2 is 15. The drag keeps 4 as its fixed end.
    f.drag(glyph * 2.2f, 17);
    EXPECT_EQ(f.selection_start(), 4);
    EXPECT_EQ(f.selection_end(), 15);
    // A point inside "the" selects 4 to 7, without the spaces around it.
    f.select_word(glyph * 5.5f, 2);
    EXPECT_EQ(f.selection_start(), 4);
    EXPECT_EQ(f.selection_end(), 7);
    f.click(glyph * 1.1f, 2, false);
    // Far to the right and below the last row, the point is taken as the end of the text. The
    // `true` extends from the click at 1 and does not start a new selection.
    f.click(glyph * 100, 100, true);
    EXPECT_EQ(f.selection_start(), 1);
    EXPECT_EQ(f.selection_end(), int(decode(text).size()));
}

}  // namespace
}  // namespace cw::app::ui::editor
