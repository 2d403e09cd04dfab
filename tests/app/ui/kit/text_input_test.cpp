/*
 * Runs the single-line field, the multi-line composer and the secret field frame by frame, and
 * checks the edited string, the response and what was painted or exposed to accessibility. Input
 * is logged with key() or type() before a run(), and that frame consumes it; the log is cleared
 * afterwards, so a second run() shows the state that the input left behind. Text is checked
 * through the paint records, the focus ring through the raw vertices of the draw list. The define
 * stands ahead of the includes because Dear ImGui's headers read it to supply the ImVec2 operators
 * used below.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/text_input.h"

#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"

namespace cw::app::ui::text_input {
namespace {

// Moves the clock on by 0.05 s a frame and keeps the pointer at (-1, -1), outside the window, so
// that hovering plays no part. Tests that need the pointer call frame() themselves.
struct TextInput : cw::test::KitFrames {
    double t = 1;
    void run(const std::function<void()>& body) { frame(t += 0.05, ImVec2(-1, -1), false, body); }
    void type(const char* s) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event holds its text in a small fixed array: a longer string is cut to fit, with its
        // terminator.
        std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
        keys.record(e);
    }
    // Texts recorded this frame that equal `s`.
    std::vector<records::Text> texts_saying(std::string_view s) {
        // Matches whole strings and returns copies, which stay valid after the next frame empties
        // the records.
        std::vector<records::Text> out;
        for (const auto& r : records::texts())
            if (r.text == s) out.push_back(r);
        return out;
    }
    // Vertices in the focus colour outside the rectangle: the focus ring, not the caret.
    int ring_vertices(ImDrawList* dl, ImVec2 min, ImVec2 max) {
        const ImU32 focus = theme::to_u32(theme::current_palette().focus);
        int n = 0;
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.col == focus && (v.pos.x < min.x || v.pos.y < min.y || v.pos.x > max.x || v.pos.y > max.y)) ++n;
        return n;
    }
};

TEST(TextInputGeometry, ComposerMarginsAndHintWrap) {
    // The margin is the reserve plus 10, rounded to whole points and held at 127: 69.4 gives 79,
    // 116.6 gives 127, and 500 gives 127 too.
    const std::pair<float, float> margins[] = {{102, 112}, {70, 80}, {0, 10}, {116.6f, 127}, {117, 127}, {500, 127}, {69.4f, 79}};
    for (auto [reserve, margin] : margins) EXPECT_EQ(right_margin(reserve), margin) << reserve;
    // 300 less 10 on the left and 80 on the right, the margin for a reserve of 70. For a well of
    // 60 the same sum is -30, which is raised to 1.
    EXPECT_EQ(hint_wrap_width(300, 70), 210);
    EXPECT_EQ(hint_wrap_width(60, 70), 1) << "never below 1, however narrow the well";
    EXPECT_EQ(hint_wrap_width(NAN, 70), 1);
}

TEST_F(TextInput, TheHintShowsUntilTheFirstCharacterEvenWithFocus) {
    std::string text;
    Response r;
    auto field = [&] { r = text_input(text, "Search the conversation"); };
    run(field);
    ASSERT_EQ(texts_saying("Search the conversation").size(), 1u);
    EXPECT_EQ(access::nodes().back().label, "Search the conversation");
    EXPECT_EQ(access::nodes().back().role, access::Role::TextField);
    key(SDLK_TAB);
    run(field);
    // The Tab was in the log for the run before; this frame shows the field with the focus already
    // held and no new input.
    run(field);
    ASSERT_TRUE(r.focused);
    EXPECT_EQ(texts_saying("Search the conversation").size(), 1u) << "the hint shows with the cursor in the field";
    type("a");
    run(field);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(text, "a");
    EXPECT_TRUE(texts_saying("Search the conversation").empty());
    EXPECT_EQ(texts_saying("a").size(), 1u);

    // An empty hint paints nothing and gives an empty label (the rename field).
    std::string name;
    run([&] { text_input(name, ""); });
    EXPECT_TRUE(records::texts().empty());
    EXPECT_EQ(access::nodes().back().label, "");
}

TEST_F(TextInput, ALongHintWrapsAsACentredBlockClippedToTheField) {
    std::string text;
    Response r;
    run([&] {
        // The child is 120 wide and the field fills it; 10 points off either side leave the 100 in
        // which the hint wraps.
        ImGui::BeginChild("narrow", ImVec2(120, 60));
        r = text_input(text, "Ask AI: cut, compress, extract audio...");
        ImGui::EndChild();
    });
    const auto& texts = records::texts();
    ASSERT_GE(texts.size(), 2u) << "wrapped at the inner width of 100";
    const float centre = (r.min.y + r.max.y) * 0.5f;
    // The midpoint of the first and last rows is compared, as the rows are centred as one block
    // and not one by one.
    EXPECT_NEAR((texts.front().centre.y + texts.back().centre.y) * 0.5f, centre, 1.0f);
    for (const auto& t : texts) {
        EXPECT_EQ(t.clip.min.x, r.min.x + 10);
        EXPECT_EQ(t.clip.max.x, r.max.x - 10);
        EXPECT_EQ(t.clip.min.y, r.min.y + 6);
        EXPECT_EQ(t.clip.max.y, r.max.y - 6);
    }
}

TEST_F(TextInput, NoRoomGivesAFieldOfWidthZeroStill34High) {
    std::string text = "clip.mp4";
    Response r;
    run([&] {
        ImGui::SetCursorScreenPos(ImVec2(900, 100));  // past the window's right edge
        r = text_input(text, "Name");
    });
    // The space left is 800 - 900, a negative number, and must become 0 so that max never lies
    // left of min.
    EXPECT_EQ(r.max.x - r.min.x, 0);
    EXPECT_EQ(r.max.y - r.min.y, 34);
}

TEST_F(TextInput, ALongTextScrollsSidewaysWithTheCursor) {
    std::string text(300, 'w');
    Response r;
    auto field = [&] {
        ImGui::BeginChild("field", ImVec2(200, 40));
        r = text_input(text, "");
        ImGui::EndChild();
    };
    // Nothing has been pressed yet: a new field starts with its cursor at the end of the text,
    // which scrolls the line to its last characters.
    run(field);
    ASSERT_EQ(records::texts().size(), 1u);
    // A reference into this frame's records, so it must be read before the next run() empties
    // them.
    const records::Text& shown = records::texts()[0];
    // A record keeps the centre of its text; half the width, measured at the drawn size of 15,
    // gives the left and right edges.
    const float width = ImGui::GetFont()->CalcTextSizeA(15, FLT_MAX, 0, text.c_str()).x;
    EXPECT_LT(shown.centre.x - width / 2, r.min.x + 10) << "scrolled to keep the end in view";
    // The end of the text rests 12 points inside the field, 2 short of the clip's edge at 10.
    EXPECT_NEAR(shown.centre.x + width / 2, r.max.x - 12, 1.0f);
    EXPECT_EQ(shown.clip.max.x, r.max.x - 10);
    key(SDLK_TAB);
    run(field);
    key(SDLK_HOME);
    run(field);
    run(field);
    EXPECT_NEAR(records::texts()[0].centre.x - width / 2, r.min.x + 10, 0.5f) << "Home scrolls back";
}

TEST_F(TextInput, AVeryLongLineDrawsOnlyWhatIsInView) {
    std::string text = std::string(50'000, 'w') + "END";
    run([&] { text_input(text, ""); });
    ASSERT_EQ(records::texts().size(), 1u);
    const std::string& drawn = records::texts()[0].text;
    EXPECT_TRUE(drawn.ends_with("END")) << "the cursor's end is in view";
    // The record holds the drawn piece, not the 50,003 characters of the string, so its size shows
    // that the rest was skipped.
    EXPECT_LT(drawn.size(), 200u);
}

TEST_F(TextInput, TheRingShowsOnlyWithFocus) {
    std::string line, chat;
    Response single;
    Output composed;
    // -1 cannot come from a count, so a 0 below proves that the body ran and found no ring.
    int ring_single = -1, ring_composer = -1;
    auto body = [&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        single = text_input(line, "Name");
        ring_single = ring_vertices(dl, single.min, single.max);
        // Both fields paint into the same list. Counting from here leaves out the vertices of the
        // single-line field, whose ring was counted before the composer was painted.
        const int before = dl->VtxBuffer.Size;
        composed = composer(ImVec2(100, 200), ImVec2(400, 268), chat, "Ask AI", 70);
        ring_composer = 0;
        const ImU32 focus = theme::to_u32(theme::current_palette().focus);
        for (int i = before; i < dl->VtxBuffer.Size; ++i) ring_composer += dl->VtxBuffer[i].col == focus;
    };
    run(body);
    EXPECT_EQ(ring_single, 0);
    EXPECT_EQ(ring_composer, 0);
    key(SDLK_TAB);
    run(body);
    run(body);
    EXPECT_TRUE(single.focused);
    EXPECT_GT(ring_single, 0);
    EXPECT_EQ(ring_composer, 0);
    // Tab follows the order of drawing: the focus leaves the first field for the composer, and the
    // ring goes with it.
    key(SDLK_TAB);
    run(body);
    run(body);
    EXPECT_TRUE(composed.response.focused);
    EXPECT_FALSE(single.focused);
    EXPECT_EQ(ring_single, 0);
    EXPECT_GT(ring_composer, 0);
    EXPECT_EQ(access::nodes().back().role, access::Role::MultiLineTextField);
}

// A field that fills a scroll area of its own (a rename field in a list row): the ring lies
// outside the area's clip, and is drawn whole, on all four sides.
TEST_F(TextInput, TheRingIsDrawnWholeOutsideTheFieldsClip) {
    std::string line;
    Response single;
    struct Seen {
        // Inverted limits, so that the first ring vertex replaces all four. If no ring is drawn
        // they stay as they are, and drawn stays 0.
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        int clipped = 0, drawn = 0;
    } seen;
    auto body = [&] {
        ImGui::SetCursorScreenPos(ImVec2(60, 60));
        // Without padding the child is exactly as large as the field, 200 by 34, so a ring around
        // the field has to lie outside the child's clip.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("tight-row", ImVec2(200, 34), false, ImGuiWindowFlags_NoScrollbar);
        single = text_input(line, "Name");
        // Reset in each frame, so that the checks after the last run see that frame alone.
        seen = {};
        const ImU32 focus = theme::to_u32(theme::current_palette().focus);
        const ImDrawList* dl = ImGui::GetWindowDrawList();
        // The walk goes by draw command because the clip rectangle belongs to the command. A
        // vertex is found through the index buffer, with the command's own vertex offset added.
        for (const ImDrawCmd& c : dl->CmdBuffer)
            for (unsigned i = c.IdxOffset; i < c.IdxOffset + c.ElemCount; ++i) {
                const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[int(i)] + c.VtxOffset];
                if (v.col != focus || (v.pos.x >= single.min.x && v.pos.y >= single.min.y && v.pos.x <= single.max.x &&
                                       v.pos.y <= single.max.y))
                    continue;  // the caret, inside the field
                ++seen.drawn;
                // Half a point is allowed for the soft edge; a vertex further out than that would
                // be cut off on screen.
                if (v.pos.x < c.ClipRect.x - 0.5f || v.pos.y < c.ClipRect.y - 0.5f || v.pos.x > c.ClipRect.z + 0.5f ||
                    v.pos.y > c.ClipRect.w + 0.5f)
                    ++seen.clipped;
                seen.left = std::min(seen.left, v.pos.x);
                seen.top = std::min(seen.top, v.pos.y);
                seen.right = std::max(seen.right, v.pos.x);
                seen.bottom = std::max(seen.bottom, v.pos.y);
            }
        ImGui::EndChild();
        ImGui::PopStyleVar();
    };
    run(body);
    key(SDLK_TAB);
    run(body);
    run(body);
    ASSERT_TRUE(single.focused);
    ASSERT_GT(seen.drawn, 0);
    EXPECT_EQ(seen.clipped, 0) << "no part of the ring falls outside its clip";
    EXPECT_LT(seen.left, single.min.x - 2);
    EXPECT_LT(seen.top, single.min.y - 2);
    EXPECT_GT(seen.right, single.max.x + 2);
    EXPECT_GT(seen.bottom, single.max.y + 2);
}

TEST_F(TextInput, TabScrollsTheFieldIntoView) {
    std::string line, chat;
    Response single;
    Output composed;
    float scroll = 0;
    auto body = [&] {
        ImGui::SetCursorPos(ImVec2(8, 8));  // within the window's scrolled content
        // 900 points of filler put the field below the 600-high window, and the next filler puts
        // the composer a further screen down, so each Tab has to scroll.
        ImGui::Dummy(ImVec2(10, 900));
        single = text_input(line, "Name");
        ImGui::Dummy(ImVec2(10, 600));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        composed = composer(at, at + ImVec2(300, 68), chat, "Ask AI", 102);
        // The composer is placed by screen coordinates; this item takes up its 68 points in the
        // layout, so that the window can scroll far enough to show it.
        ImGui::Dummy(ImVec2(10, 68));
        scroll = ImGui::GetScrollY();
    };
    run(body);
    EXPECT_EQ(scroll, 0);
    key(SDLK_TAB);
    // Several frames, because a scroll asked for in one frame moves the window only in a later
    // one, and the field's rectangle follows after that.
    for (int i = 0; i < 3; ++i) run(body);
    ASSERT_TRUE(single.focused);
    EXPECT_GT(scroll, 0);
    EXPECT_GE(single.min.y, 0);
    EXPECT_LE(single.max.y, 600);
    key(SDLK_TAB);
    for (int i = 0; i < 3; ++i) run(body);
    ASSERT_TRUE(composed.response.focused);
    EXPECT_GE(composed.response.min.y, 0);
    EXPECT_LE(composed.response.max.y, 600);
}

TEST_F(TextInput, TheComposerWrapsInsideItsMarginsAndScrollsToTheCursor) {
    std::string chat = "cut from one minute to two minutes and then make it louder please";
    Output out;
    const ImVec2 min(100, 100), max(300, 168);
    auto body = [&] { out = composer(min, max, chat, "Ask AI", 70); };
    run(body);
    // Wrapped at 200 - 10 - 80 = 110 points.
    ASSERT_GT(out.rows, 1);
    for (const auto& t : records::texts()) {
        const float w = ImGui::GetFont()->CalcTextSizeA(15, FLT_MAX, 0, t.text.c_str()).x;
        EXPECT_GE(t.centre.x - w / 2, min.x + 10 - 0.5f) << t.text;
        // A wrapped row may keep the space it was broken at, so the width of one space is allowed
        // past the margin. GetCharAdvance answers for the font's own size of 13, hence the scaling
        // to 15.
        EXPECT_LE(t.centre.x + w / 2 - ImGui::GetFont()->GetCharAdvance(' ') * 15 / 13, min.x + 10 + 110) << t.text;
    }
    EXPECT_EQ(out.row_height, 15);
    // Nine lines in a well of four: the cursor's row is in view, the first is scrolled away.
    chat = "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9";
    key(SDLK_TAB);
    run(body);
    run(body);
    ASSERT_TRUE(out.response.focused);
    // Ctrl+End goes to the end of the whole text, not of the row. The cursor is a byte offset, so
    // it equals the size of the string.
    key(SDLK_END, KMOD_LCTRL);
    run(body);
    run(body);
    EXPECT_EQ(out.rows, 9);
    EXPECT_EQ(out.cursor, int(chat.size()));
    ASSERT_EQ(texts_saying("line 9").size(), 1u);
    EXPECT_LE(texts_saying("line 9")[0].centre.y, max.y);
    EXPECT_TRUE(texts_saying("line 1").empty()) << "rows out of view are not drawn";
}

// The hint starts where typing starts: its first row is the typed text's first row, in a well of
// several rows.
TEST_F(TextInput, TheComposersHintStartsWhereTypingStarts) {
    std::string chat = "Ask";
    const ImVec2 min(100, 100), max(190, 168);
    run([&] { composer(min, max, chat, "Ask AI: cut, compress, extract audio...", 0); });
    ASSERT_EQ(records::texts().size(), 1u);
    // A copy, because the next run() replaces the records and the hint is compared with this one
    // afterwards.
    const records::Text typed = records::texts().front();
    chat.clear();
    run([&] { composer(min, max, chat, "Ask AI: cut, compress, extract audio...", 0); });
    const auto& texts = records::texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front().rect.min.y, typed.rect.min.y) << "the hint's first row on the typed text's row";
    EXPECT_EQ(texts.front().rect.min.x, typed.rect.min.x);
    // The middle of the well is 134, so the first row must start above 119; a block of hint rows
    // centred there is not what is wanted.
    EXPECT_LT(texts.front().rect.min.y, (min.y + max.y) * 0.5f - 15) << "not centred in the well";
    for (const auto& t : texts) {
        EXPECT_GE(t.clip.min.x, min.x);
        EXPECT_LE(t.clip.max.x, max.x);
    }
    // A well narrower than its margins still gets a hint, one piece a row.
    run([&] { composer(min, ImVec2(110, 168), chat, "Ask AI", 102); });
    // A well 10 wide less margins of 10 and 112 leaves less than nothing; the wrap width is held
    // at 1, so the hint still gets rows.
    EXPECT_FALSE(records::texts().empty());
}

TEST_F(TextInput, ASecretIsNeverPaintedOrRecorded) {
    std::string key_text = "sk-live-1234";
    Response r;
    auto field = [&] { r = secret_input(key_text, "API key"); };
    run(field);
    key(SDLK_TAB);
    run(field);
    type("5");
    // The character now arrives twice, in the key log and in the toolkit's queue. The field
    // inserts the logged one alone, so the string grows from 12 characters to 13.
    ImGui::GetIO().AddInputCharactersUTF8("5");  // as the toolkit's backend queues it
    run(field);
    EXPECT_EQ(key_text, "sk-live-12345");
    ASSERT_FALSE(records::texts().empty());
    for (const auto& t : records::texts()) EXPECT_EQ(t.text, "•••••••••••••");
    EXPECT_EQ(access::nodes().back().label, "API key");
    // Dear ImGui empties this queue by setting its size to 0 and keeps the buffer, so the first
    // element is read through Data to see whether the character is still in memory.
    ASSERT_NE(ImGui::GetIO().InputQueueCharacters.Data, nullptr);
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Data[0], 0) << "the toolkit's copy is wiped";
}

TEST_F(TextInput, ACompositionLastsWhileAFocusedFieldShowsIt) {
    auto editing = [&](const char* s) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        std::snprintf(e.edit.text, sizeof e.edit.text, "%s", s);
        keys.record(e);
    };
    std::string chat;
    Output out;
    auto body = [&] { out = composer(ImVec2(100, 100), ImVec2(400, 168), chat, "Ask AI", 70); };
    editing("にほ");
    run(body);
    EXPECT_FALSE(keys.composing()) << "no field had the focus: Enter and Escape stay the program's";
    key(SDLK_TAB);
    run(body);
    editing("にほ");
    run(body);
    EXPECT_TRUE(out.response.composing);
    ASSERT_EQ(texts_saying("にほ").size(), 1u) << "shown at the caret";
    // The string is still empty while composing, but the composition takes the place of the hint.
    EXPECT_TRUE(texts_saying("Ask AI").empty());
    // No new editing event is logged: the composition outlives the clearing of the key log at the
    // end of the frame.
    run(body);
    EXPECT_TRUE(keys.composing()) << "kept across frames";
    run([] {});  // the composer went
    EXPECT_FALSE(keys.composing());
}

TEST_F(TextInput, AFieldNotDrawnForAFrameForgetsItsState) {
    std::string text = "clip";
    auto field = [&] { text_input(text, ""); };
    run(field);
    key(SDLK_TAB);
    run(field);
    type("s");
    run(field);
    ASSERT_EQ(text, "clips");
    run([] {});  // another page
    // The field needs the focus again for Ctrl+Z to reach it; with the history kept, the undo
    // would have given "clip".
    key(SDLK_TAB);
    run(field);
    key(SDLK_z, KMOD_LCTRL);
    run(field);
    EXPECT_EQ(text, "clips") << "the undo history went with the field";
}

TEST_F(TextInput, APressFocusesAndPlacesTheCursor) {
    std::string text = "cut the clip";
    Response r;
    auto at = [&](ImVec2 m, bool down) { frame(t += 0.05, m, down, [&] { r = text_input(text, ""); }); };
    at(ImVec2(-1, -1), false);
    // The built-in font is monospaced, so the advance of one letter, scaled from 13 to 15, serves
    // for all of them.
    const float glyph = ImGui::GetFont()->GetCharAdvance('x') * 15 / 13;
    // 4.1 letters past the left margin of 10 is nearest to the gap after the fourth character, so
    // the X lands behind "cut ".
    const ImVec2 p(r.min.x + 10 + glyph * 4.1f, (r.min.y + r.max.y) * 0.5f);
    at(p, false);
    at(p, true);
    at(p, false);
    EXPECT_TRUE(r.focused);
    type("X");
    at(p, false);
    EXPECT_EQ(text, "cut Xthe clip");
}

}  // namespace
}  // namespace cw::app::ui::text_input
