// The text fields in a real window under Xvfb: typed text, keys, the clipboard and the input
// method's composition arrive as SDL events, the way the desktop sends them.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/utf8.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
namespace fs = std::filesystem;

namespace {

// Queues the press and the release together, so a step can push several keys in a row and leave
// them for a coming frame. The modifier travels only in the keysym: no event for the Ctrl or Shift
// key itself is sent. One event struct serves for both pushes, since SDL copies it into its queue.
void push_key(SDL_Keycode k, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
}

// The text goes into the fixed array inside the SDL event, so snprintf cuts a longer string by
// bytes, maybe in the middle of a character. Keep each piece short and push several events for
// more.
void push_text(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    SDL_PushEvent(&e);
}

void push_editing(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::snprintf(e.edit.text, sizeof e.edit.text, "%s", s);
    // The caret goes behind the last character of the composition, counted with utf8::count rather
    // than strlen: "にほ" is six bytes but two characters.
    e.edit.start = int(cw::utf8::count(s));
    SDL_PushEvent(&e);
}

// The fields as a settings page and a chat card would draw them.
struct Page {
    // The emoji takes four bytes, so moving the caret by characters and moving it by bytes lead to
    // different places in this name.
    std::string name = "clip 🎬 final.mp4";
    std::string line;
    std::string chat;
    std::string key = "sk-live-1234";
    // Overwritten by each draw, so a step has to read a response in the frame that produced it.
    text_input::Response name_r, line_r, key_r;
    text_input::Output chat_r;
    std::size_t bare_enter = 0;  // Enter presses a chat card would see before drawing its composer

    // The steps move on with Tab and rely on the order drawn here: name, line, composer, key.
    // Putting a field elsewhere changes which one the next Tab reaches.
    void draw(ThemeKind kind) {
        theme::apply(ImGui::GetCurrentContext(), kind);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, vp->Pos + vp->Size, kind);
        ImGui::SetNextWindowPos(ImVec2(30, 30));
        // With its position at 30, 30 this leaves a margin of 30 on every side of the 640 by 400
        // window.
        ImGui::SetNextWindowSize(ImVec2(580, 340));
        ImGui::Begin("fields", nullptr, ImGuiWindowFlags_NoDecoration);
        name_r = text_input::text_input(name, "File name");
        line_r = text_input::text_input(line, "Search the conversation");
        // Has to stay above the composer call, as the count stands for what a caller sees first.
        // It is taken anew in each draw, so it falls back to zero once the frame with the Enter is
        // over.
        bare_enter = kit::keys().count(SDLK_RETURN);
        const ImVec2 at = ImGui::GetCursorScreenPos() + ImVec2(0, 8);
        chat_r = text_input::composer(at, at + ImVec2(560, 68), chat, "Ask AI: cut, compress, extract audio...", 70);
        // The composer is placed by absolute corners, so the cursor is set by hand: its 68 of
        // height plus a gap of 12.
        ImGui::SetCursorScreenPos(at + ImVec2(0, 80));
        key_r = text_input::secret_input(key, "API key");
        ImGui::End();
    }
};

// A scripted step: acts and waits; true once its outcome is there (it may then act for the next).
using Step = std::function<bool(shell::Frame&)>;

// Runs a script inside the window's own frame loop. Each step looks at what the last one set off,
// returns false while that is not there yet, and otherwise checks it and pushes the events for the
// next step.
TEST(TextInputWindow, TypingPastingAndComposingThroughSDL) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::WindowRun w;
    w.options.inner = {640, 400};
    w.create = [](shell::CreationContext&) { fonts::install(ImGui::GetIO()); };
    Page page;
    std::string failed;
    std::size_t at = 0;
    int frames_in_step = 0;
    auto step_began = std::chrono::steady_clock::now();
    bool shot_asked = false;
    std::vector<shell::Screenshot> shots;
    // Asks for a screenshot once the glyphs on screen are in the atlas; true once it is there.
    auto screenshot = [&](shell::Frame& f) {
        // The picture arrives in a later frame than the request, so this is called frame after
        // frame. Clearing the flag on arrival lets a later step ask for its own picture.
        if (f.screenshot) {
            shots.push_back(std::move(*f.screenshot));
            shot_asked = false;
            return true;
        }
        // The flag keeps a waiting step from asking again in each frame. Waiting for the third
        // frame gives newly typed characters time to be drawn, and so to be requested, before
        // pending() is believed.
        if (!shot_asked && frames_in_step > 2 && !fonts::pending()) {
            f.push({shell::CommandKind::Screenshot, {}, {}});
            shot_asked = true;
        }
        return false;
    };
    // The digits repeat in order, so text lost from the middle shifts the rest and shows in the
    // comparison, unless the loss is a multiple of ten. One repeated letter would show a wrong
    // length and nothing more.
    const std::string long_paste = [] {
        std::string s;
        for (int i = 0; i < 200'000; ++i) s += char('0' + i % 10);
        return s;
    }();

    // A step must return false before it pushes or changes anything, because it is called again in
    // the next frame and would otherwise send its events twice.
    const std::vector<std::pair<std::string, Step>> steps = {
        {"fonts", [&](shell::Frame&) {
             if (frames_in_step < 3 || fonts::pending()) return false;
             push_key(SDLK_TAB);
             return true;
         }},
        {"name focused", [&](shell::Frame&) {
             if (!page.name_r.focused) return false;
             push_key(SDLK_HOME);
             // The seven characters are c, l, i, p, a space, the emoji and a space. That puts the
             // caret at byte 10, and X lands right before "final".
             for (int i = 0; i < 7; ++i) push_key(SDLK_RIGHT);  // past "clip 🎬 "
             push_text("X");
             return true;
         }},
        {"typed in the middle", [&](shell::Frame&) {
             if (!page.name_r.changed) return false;
             EXPECT_EQ(page.name, "clip 🎬 Xfinal.mp4");
             push_key(SDLK_TAB);
             SDL_SetClipboardText(std::string(5'000, 'a').c_str());
             return true;
         }},
        {"line focused", [&](shell::Frame&) {
             if (!page.line_r.focused) return false;
             // Pasted only after the focus has been seen here, so that the text cannot end up in
             // the name field.
             push_key(SDLK_v, KMOD_LCTRL);
             return true;
         }},
        {"single-line paste cut", [&](shell::Frame&) {
             if (!page.line_r.changed) return false;
             // The clipboard holds 5,000 bytes and the field was empty: 4,096 stay, 904 are
             // dropped, and cut reports the loss.
             EXPECT_EQ(page.line.size(), 4'096u);
             EXPECT_TRUE(page.line_r.cut);
             push_key(SDLK_TAB);
             return true;
         }},
        {"composer focused", [&](shell::Frame&) {
             if (!page.chat_r.response.focused) return false;
             // Mixes characters of two, three and four bytes over five events. The next step
             // compares the whole text in the first frame that reports a change, so it counts on
             // the five arriving in one frame.
             for (const char* s : {"日本語", "、", "🎬👍", "𠀋", " é"}) push_text(s);
             return true;
         }},
        {"CJK and emoji typed", [&](shell::Frame&) {
             if (!page.chat_r.response.changed) return false;
             EXPECT_EQ(page.chat, "日本語、🎬👍𠀋 é");
             return true;
         }},
        {"screenshot", [&](shell::Frame& f) {
             if (!screenshot(f)) return false;
             // Cleared after the picture is taken, while the composer has the focus. The composer
             // must pick up the emptied string, or the paste would join the old text and fail the
             // comparison in the next step.
             page.chat.clear();  // the caller's own change
             SDL_SetClipboardText(long_paste.c_str());
             push_key(SDLK_v, KMOD_LCTRL);
             return true;
         }},
        {"200,000 pasted", [&](shell::Frame&) {
             if (!page.chat_r.response.changed) return false;
             EXPECT_EQ(page.chat.size(), 100'000u);
             EXPECT_EQ(page.chat, long_paste.substr(0, 100'000));
             EXPECT_TRUE(page.chat_r.response.cut);
             page.chat.clear();
             // The composition and the Enter are queued back to back, so the Enter arrives while
             // the composition is open. The next step then checks that neither the card nor the
             // composer acted on it.
             push_editing("にほ");
             push_key(SDLK_RETURN);
             return true;
         }},
        {"composing", [&](shell::Frame&) {
             if (!page.chat_r.response.composing) return false;
             EXPECT_EQ(page.bare_enter, 0u) << "Enter during a composition is the input method's";
             EXPECT_EQ(page.chat, "") << "nor does the composer take it as a line break";
             return true;
         }},
        {"composition screenshot", [&](shell::Frame& f) {
             if (!screenshot(f)) return false;
             // No further editing event was pushed while the screenshot was awaited, so the
             // composition has to last without being renewed.
             EXPECT_TRUE(page.chat_r.response.composing) << "the composition stays open across frames";
             push_text("日本");  // committed
             return true;
         }},
        {"committed", [&](shell::Frame&) {
             if (!page.chat_r.response.changed) return false;
             EXPECT_EQ(page.chat, "日本");
             EXPECT_FALSE(page.chat_r.response.composing);
             push_key(SDLK_RETURN);
             return true;
         }},
        {"bare Enter after the composition", [&](shell::Frame&) {
             // The composer receives this same Enter after the count was taken, which is why the
             // text copied next ends in a line break.
             if (page.bare_enter == 0) return false;
             push_key(SDLK_a, KMOD_LCTRL);
             push_key(SDLK_c, KMOD_LCTRL);
             return true;
         }},
        {"copied from the composer", [&](shell::Frame&) {
             // Polled until the copy shows up, since the clipboard still holds the long paste at
             // first. A wrong copy therefore ends as a timeout that names this step. SDL hands
             // over the string, so it is freed on every pass.
             char* clip = SDL_GetClipboardText();
             const std::string copied = clip ? clip : "";
             SDL_free(clip);
             if (copied != "日本\n") return false;
             push_key(SDLK_TAB);
             // A marker: a copy or cut from the key field would replace it.
             SDL_SetClipboardText("before");
             return true;
         }},
        {"key focused", [&](shell::Frame&) {
             if (!page.key_r.focused) return false;
             // Copy and cut both run with the whole key selected, and the typed "5" gives the next
             // step a change to wait for.
             push_key(SDLK_a, KMOD_LCTRL);
             push_key(SDLK_c, KMOD_LCTRL);
             push_key(SDLK_x, KMOD_LCTRL);
             push_text("5");
             return true;
         }},
        {"nothing copied out of the key", [&](shell::Frame&) {
             if (!page.key_r.changed) return false;
             EXPECT_EQ(page.key, "5") << "the selected key was replaced by what was typed";
             char* clip = SDL_GetClipboardText();
             EXPECT_STREQ(clip, "before");
             SDL_free(clip);
             return true;
         }},
    };

    // The step runs after the page is drawn and the kit's frame has ended, so it reads this
    // frame's responses, and the events it pushes are for a later frame.
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        page.draw(ThemeKind::Pearl);
        kit::end_frame();
        ++frames_in_step;
        if (at >= steps.size()) {
            f.waker.close();
            return;
        }
        if (steps[at].second(f)) {
            ++at;
            // Both the frame count and the time start over, so the patience applies to one step
            // and not to the whole script.
            frames_in_step = 0;
            step_began = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - step_began > cw::test::kPatience) {
            // Only against a hang: a step's event (a glyph bake, a screenshot read back) may
            // take many frames on a busy machine.
            failed = steps[at].first;
            f.waker.close();
        }
        // Steps are polled and the timeout is checked inside a frame, so another frame is
        // requested even when no event is due.
        f.waker.repaint();
    };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(failed, "") << "the step that never came to pass";
    // Catches a window that closed early without any step having timed out.
    EXPECT_EQ(at, steps.size());
    const fs::path dir = cw::test::screenshot_dir();
    const char* names[] = {"text-fields.png", "text-fields-composing.png"};
    // Names go with pictures by the order in which the steps took them. The bound on shots keeps a
    // run that stopped early from reading past its end. The pixels are four bytes each, so a row
    // is four times the width.
    for (std::size_t i = 0; i < shots.size() && i < 2; ++i)
        stbi_write_png((dir / names[i]).c_str(), shots[i].size.w, shots[i].size.h, 4, shots[i].rgba.data(),
                       shots[i].size.w * 4);
}

}  // namespace
