// The file browser's shortcuts and its rename in place, in a real window under Xvfb: keys go
// through the shell's real key log, the system clipboard is the X server's CLIPBOARD (read and
// set by xclip as another program would), and the files renamed and pasted are real.
#include "tests/app/ui/files_view/window.h"

#include <cstdlib>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/kit/confirm.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "core/utf8.h"
#include "support/said.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;

namespace {

using Paths = std::vector<fs::path>;

// The pixels are four bytes each without padding between rows, hence the stride of width times 4.
void save(const shell::Screenshot& s, const std::string& name) {
    stbi_write_png((screenshot_dir() / name).c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
}

// The shell's exit status is 0 when it finds the program, so the clipboard test can skip where
// xclip is not installed.
bool have_xclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// A text field under the panel, and another program's modal question when asked for.
struct Extras {
    std::string field_text = "search";
    // Refilled by each draw, so it holds the field's answer from the latest frame.
    text_input::Response field;
    Confirm other;

    // Called through the page's after hook. The field starts at y 560, below the panel that the
    // first test ends at 520, so a click at (300, 577) reaches the field and no row.
    void draw() {
        ImGui::SetCursorScreenPos(ImVec2(30, 560));
        field = text_input::text_input(field_text, "Search");
        other.show_labelled("Another question?", "Yes", "No");
    }
};

// The steps build on each other: the selection, the paths put aside and the focus left by one step
// are what the next one starts from, so their order matters.
TEST(FilesKeysWindow, ShortcutsCopyPasteAskAndStayOutOfFields) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    if (!have_xclip()) CW_SKIP() << "xclip is missing (scripts/setup.sh installs it)";
    test::TempDir dir;
    touch(dir / "a.mp4", 30);
    touch(dir / "b.mp4", 20);
    touch(dir / "c.srt", 10);
    Shown s(dir.path());
    Page page;
    page.max = ImVec2(1063, 520);
    Extras extras;
    page.after = [&] { extras.draw(); };
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    test::panel::ClipboardRead read, foreign;
    const std::string expected = (dir / "c.srt").string() + "\n" + (dir / "a.mp4").string() + "\n" + (dir / "b.mp4").string();
    const std::string question = "Put « a.mp4 » in the trash?";
    // True when no shortcut has had an effect: no rename in progress, nothing listed for the trash
    // and no trash question open.
    auto quiet = [&] { return !s.v.renaming && s.v.to_trash.empty() && !s.v.trash_confirm.open; };
    run.steps = {
        {"three rows", [&](shell::Frame&) {
             // A plain click starts the selection and the two others add to it. The last row
             // clicked leads the list and the earlier ones follow in click order, which gives c,
             // a, b; the expected clipboard text has the same order.
             run.pointer->click(test::at("a.mp4"));
             run.pointer->click(test::at("b.mp4"), true);
             run.pointer->click(test::at("c.srt"), true);
         },
         [&](shell::Frame&) { return s.v.selected_paths() == Paths{dir / "c.srt", dir / "a.mp4", dir / "b.mp4"}; }},
        {"Ctrl+C", [&](shell::Frame&) { test::push_key(SDLK_c, KMOD_LCTRL); },
         [&](shell::Frame&) {
             // The read starts once the paths are put aside; started sooner, it could find the
             // clipboard still without them.
             if (s.v.clipboard.size() != 3) return false;
             read.start(expected);
             return true;
         }},
        {"another program reads the paths", nullptr,
         [&](shell::Frame&) {
             // The answer is polled over frames instead of waited for: under X the program that
             // owns the clipboard serves its text, so this process has to keep handling events
             // while xclip reads.
             if (!read.done) return false;
             EXPECT_EQ(read.text, expected) << "in the order of the selection";
             return true;
         }},
        {"another program's text", [&](shell::Frame&) {
             // A fatal assertion can only stand in a function returning void, which the action is;
             // the conditions return bool and use EXPECT instead. It leaves this lambda, not the
             // whole test.
             ASSERT_EQ(std::system("printf 'foreign words' | xclip -i -selection clipboard"), 0);
             // Reading the text back before Ctrl+V makes sure that the clipboard has really
             // changed hands when the paste is tried.
             foreign.start("foreign words");
         },
         [&](shell::Frame&) { return foreign.done.load(); }},
        {"Ctrl+V over foreign text", [&](shell::Frame&) {
             EXPECT_EQ(foreign.text, "foreign words");
             test::push_key(SDLK_v, KMOD_LCTRL);
         },
         [&](shell::Frame&) { return cw::test::said(s.v.notice) == std::optional<std::string>("Nothing pasted: the clipboard has changed"); }},
        {"nothing pasted", nullptr,
         [&](shell::Frame&) {
             // The paths are still put aside, yet they must not be pasted while the system
             // clipboard holds other text. Staying in this step for more than five frames gives a
             // late paste the time to show up.
             EXPECT_FALSE(s.v.pending);
             EXPECT_EQ(s.v.clipboard.size(), 3u) << "the paths stay put aside";
             EXPECT_FALSE(fs::exists(dir / "a (1).mp4"));
             return run.frames_in_step > 5;
         }},
        {"Ctrl+C again", [&](shell::Frame&) { test::push_key(SDLK_c, KMOD_LCTRL); },
         [&](shell::Frame&) { return cw::test::said(s.v.notice) == std::optional<std::string>("3 item(s) copied to clipboard"); }},
        {"the browser's own text pastes", [&](shell::Frame&) { test::push_key(SDLK_v, KMOD_LCTRL); },
         [&](shell::Frame&) {
             // The notice alone is not enough: the copies must exist on disk and a new row must be
             // painted. The originals are in the same folder, so the copies get " (1)" before the
             // extension.
             return cw::test::said(s.v.notice) == std::optional<std::string>("3 item(s) pasted") && fs::exists(dir / "a (1).mp4") &&
                    fs::exists(dir / "b (1).mp4") && fs::exists(dir / "c (1).srt") && test::painted("c (1).srt");
         }},
        {"a field takes the focus", [&](shell::Frame&) {
             // The selection is set directly to one existing file, so F2 and Delete would have
             // something to act on if they got past the focused field. Without a target the next
             // step would prove nothing.
             s.v.current = dir / "a.mp4";
             s.v.also_selected.clear();
             run.pointer->click(ImVec2(300, 577));
         },
         [&](shell::Frame&) { return text_input::field_focused(); }},
        {"F2 and Delete belong to the field", [&](shell::Frame&) {
             test::push_key(SDLK_F2);
             test::push_key(SDLK_DELETE);
             test::push_key(SDLK_DELETE, KMOD_LSHIFT);
         },
         [&](shell::Frame&) {
             // Checked on each frame of the step, so even a rename or a question that opens for a
             // single frame is caught.
             EXPECT_TRUE(quiet());
             return run.frames_in_step > 5;
         }},
        {"Shift+Delete asks", [&](shell::Frame&) {
             run.pointer->click(test::at("a.mp4"));
         },
         [&, once = test::Once{}](shell::Frame&) {
             // The key must wait until the click has taken the focus from the field, which would
             // otherwise keep it. As this condition runs again on later frames, the guard lets the
             // key out a single time.
             if (text_input::field_focused()) return false;
             if (once()) test::push_key(SDLK_DELETE, KMOD_LSHIFT);
             return test::painted(question).has_value();
         }},
        {"the question", nullptr, [&](shell::Frame& f) { return run.screenshot(f); }},
        {"while it asks, F2 does nothing", [&](shell::Frame&) { test::push_key(SDLK_F2); },
         [&](shell::Frame&) {
             EXPECT_FALSE(s.v.renaming);
             return run.frames_in_step > 5;
         }},
        {"Escape keeps the file", [&](shell::Frame&) { test::push_key(SDLK_ESCAPE); },
         [&](shell::Frame&) { return quiet() && !test::painted(question); }},
        {"Ctrl+Delete and Ctrl+F2 do nothing", [&](shell::Frame&) {
             // Ctrl turns both shortcuts off, whereas Shift leaves them working: Shift+Delete
             // asked above, and Shift+F2 renames in the next step.
             test::push_key(SDLK_DELETE, KMOD_LCTRL);
             test::push_key(SDLK_F2, KMOD_LCTRL);
         },
         [&](shell::Frame&) {
             EXPECT_TRUE(quiet());
             return run.frames_in_step > 5;
         }},
        {"Shift+F2 renames", [&](shell::Frame&) { test::push_key(SDLK_F2, KMOD_LSHIFT); },
         [&](shell::Frame&) { return s.v.renaming && s.v.renaming->path == dir / "a.mp4"; }},
        {"Escape ends the rename", [&](shell::Frame&) { test::push_key(SDLK_ESCAPE); },
         [&](shell::Frame&) { return !s.v.renaming; }},
        {"another modal layer keeps the keys", [&](shell::Frame&) {
             // This question does not belong to the browser, so the browser has to notice a modal
             // layer that it did not open itself.
             extras.other.open_now();
             run.pointer->move(ImVec2(5, 5));
         },
         [&, once = test::Once{}](shell::Frame&) {
             if (once()) test::push_key(SDLK_DELETE);
             // Eight frames leave Delete time to do harm before the check. Escape is then sent to
             // close the other question, which the next step relies on.
             if (run.frames_in_step < 8) return false;
             EXPECT_TRUE(s.v.to_trash.empty());
             test::push_key(SDLK_ESCAPE);
             return true;
         }},
        {"Delete asks", nullptr,
         [&, once = test::Once{}](shell::Frame&) {
             // Delete is held back until the other question has closed, or that layer would
             // swallow it. The same key on the same selection now asks, which shows that the layer
             // was what stopped it before.
             if (extras.other.open) return false;
             if (once()) test::push_key(SDLK_DELETE);
             return test::painted(question).has_value();
         }},
        {"Cancel keeps the file", [&](shell::Frame&) { run.pointer->click(test::at("Cancel")); },
         [&](shell::Frame&) { return quiet() && fs::exists(dir / "a.mp4"); }},
    };
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    save(run.shots[0], "files-trash-question.png");
}

// Each rename starts with the same two helpers: the row is clicked, then F2 is sent and the field
// must have the focus before anything is typed.
TEST(FilesKeysWindow, RenameInPlace) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    // The byte FF can never occur in UTF-8, so this name cannot be shown as it is. The escape ends
    // at the dot because that is no hex digit.
    const std::string clip = "clip 🎬.mp4", bad = "bad\xFF.mp4";
    touch(dir / clip);
    touch(dir / bad);
    touch(dir / "other.mp4");
    Shown s(dir.path());
    Page page;
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    auto renaming = [&](const fs::path& p) {
        // The focus is part of the condition because the next step types at once; keys sent before
        // the field has it would not reach the text.
        return s.v.renaming && s.v.renaming->path == p && text_input::field_focused();
    };
    // The row is looked up by its painted form, which differs from the file name for the name that
    // is not UTF-8. The pointer then moves away from the row. The name is captured by copy because
    // the returned lambda outlives the parameter.
    auto start = [&](const std::string& name) {
        return [&, name](shell::Frame&) {
            run.pointer->click(test::at(text::shown(name)));
            run.pointer->move(ImVec2(5, 5));
        };
    };
    // F2 goes out from the condition, not together with the click, and only once although the
    // condition is asked again until the field is ready.
    auto f2 = [&](const std::string& name) {
        return [&, name, once = test::Once{}](shell::Frame&) {
            if (once()) test::push_key(SDLK_F2);
            return renaming(dir / name);
        };
    };
    auto text_is = [&](const std::string& t) {
        return [&, t](shell::Frame&) { return s.v.renaming && s.v.renaming->text == t; };
    };
    std::optional<records::Rect> failure_rect;
    run.steps = {
        {"F2 on the clip", start(clip), f2(clip)},
        {"typed inside the name", [&](shell::Frame&) {
             // The field starts with the full name, extension included. Home and five steps right
             // pass c, l, i, p and the space, so the X lands just before the emoji.
             EXPECT_EQ(s.v.renaming->text, clip);
             test::push_key(SDLK_HOME);
             for (int i = 0; i < 5; ++i) test::push_key(SDLK_RIGHT);  // past "clip "
             test::push_text("X");
         },
         text_is("clip X🎬.mp4")},
        {"the field over the row", nullptr, [&](shell::Frame& f) { return run.screenshot(f); }},
        {"Enter renames", [&](shell::Frame&) { test::push_key(SDLK_RETURN); },
         [&](shell::Frame&) {
             // The selection has to follow the file to its new name, and the list has to hold a
             // row for it.
             return !s.v.renaming && s.v.current == dir / "clip X🎬.mp4" && s.row("clip X🎬.mp4");
         }},
        {"the other bytes kept", nullptr,
         [&](shell::Frame&) {
             EXPECT_TRUE(fs::exists(dir / "clip X🎬.mp4"));
             EXPECT_FALSE(fs::exists(dir / clip));
             EXPECT_FALSE(s.v.notice);
             return true;
         }},
        {"F2 on a name that is not UTF-8", start(bad), f2(bad)},
        {"Enter on its shown form", [&](shell::Frame&) {
             // The field can only hold the readable form, in which the bad byte is replaced. Enter
             // on the unchanged text must therefore not count as a new name, or the file would
             // lose its original bytes.
             EXPECT_EQ(s.v.renaming->text, utf8::lossy(bad));
             test::push_key(SDLK_RETURN);
         },
         [&](shell::Frame&) { return !s.v.renaming; }},
        {"the file keeps its bytes", nullptr,
         [&](shell::Frame&) {
             EXPECT_TRUE(fs::exists(dir / bad));
             EXPECT_FALSE(fs::exists(dir / utf8::lossy(bad)));
             EXPECT_FALSE(s.v.notice);
             return true;
         }},
        {"F2 on other", start("other.mp4"), f2("other.mp4")},
        {"typed", [&](shell::Frame&) {
             test::push_key(SDLK_END);
             test::push_text("zz");
         },
         text_is("other.mp4zz")},
        {"Escape and Enter in one frame cancel", [&](shell::Frame&) {
             // Escape has to win when both keys arrive together. If Enter won, the file would
             // become "other.mp4zz", which the next step looks for.
             test::push_key(SDLK_ESCAPE);
             test::push_key(SDLK_RETURN);
         },
         [&](shell::Frame&) { return !s.v.renaming; }},
        {"nothing renamed", nullptr,
         [&](shell::Frame&) {
             EXPECT_TRUE(fs::exists(dir / "other.mp4"));
             EXPECT_FALSE(fs::exists(dir / "other.mp4zz"));
             return true;
         }},
        {"F2 on other again", start("other.mp4"), f2("other.mp4")},
        {"Enter while the input method composes", [&](shell::Frame&) {
             test::push_key(SDLK_HOME);
             // Text still being composed is not yet part of the field, and the Enter that follows
             // belongs to the input method. The rename has to stay open for several frames.
             test::push_editing("に");
             test::push_key(SDLK_RETURN);
         },
         [&](shell::Frame&) {
             EXPECT_TRUE(s.v.renaming) << "the input method's Enter is not the rename's";
             return run.frames_in_step > 5;
         }},
        {"the composition committed", [&](shell::Frame&) {
             // The empty editing event ends the composition before the text is committed. The
             // cursor is still at the start after Home, so the result is "にother.mp4".
             test::push_editing("");
             test::push_text("に");
         },
         text_is("にother.mp4")},
        {"Enter renames now", [&](shell::Frame&) { test::push_key(SDLK_RETURN); },
         [&](shell::Frame&) { 
             return !s.v.renaming && fs::exists(dir / "にother.mp4") && s.row("にother.mp4"); }},
        {"F2 for a name taken", start("にother.mp4"), f2("にother.mp4")},
        {"a taken name", [&](shell::Frame&) {
             // Ctrl+A selects the whole name, so the typed text replaces it with the name of a
             // file that already exists.
             test::push_key(SDLK_a, KMOD_LCTRL);
             test::push_text("clip X🎬.mp4");
         },
         text_is("clip X🎬.mp4")},
        {"Enter fails and says why", [&](shell::Frame&) { test::push_key(SDLK_RETURN); },
         [&](shell::Frame&) {
             // The field closes even though the rename failed, so both conditions are awaited. The
             // file must still be there under its old name.
             if (s.v.renaming || !s.v.failure) return false;
             EXPECT_TRUE(s.v.failure->str().starts_with("Rename failed: ")) << s.v.failure->str();
             EXPECT_TRUE(fs::exists(dir / "にother.mp4"));
             return true;
         }},
        {"shown as an error", nullptr,
         [&](shell::Frame& f) {
             // The rectangle is taken again on each frame of this step, so it ends up describing
             // the frame in which the screenshot is done.
             for (const auto& t : records::texts())
                 if (t.text.starts_with("Rename failed: ")) failure_rect = t.rect;
             return run.screenshot(f);
         }},
        {"the next action takes it down", start("clip X🎬.mp4"), [&](shell::Frame&) { return !s.v.failure; }},
        {"gone from the window", nullptr,
         [&](shell::Frame&) {
             // The painted texts are looked at one step after the failure was cleared, because the
             // frame that clears it may already have drawn it.
             for (const auto& t : records::texts()) EXPECT_FALSE(t.text.starts_with("Rename failed: "));
             return true;
         }},
    };
    run.run();
    // The shots are in step order: first the field over the row, then the failure. The colour
    // check below reads the second.
    ASSERT_EQ(run.shots.size(), 2u);
    save(run.shots[0], "files-rename.png");
    save(run.shots[1], "files-rename-failed.png");
    // The failure in the danger colour, not the notices' grey.
    ASSERT_TRUE(failure_rect);
    const theme::Color danger = theme::current_palette().danger;
    int red = 0;
    const shell::Screenshot& shot = run.shots[1];
    for (int y = int(failure_rect->min.y); y < int(failure_rect->max.y); ++y)
        for (int x = int(failure_rect->min.x); x < int(failure_rect->max.x); ++x) {
            // The text's rectangle may reach past the picture, and such pixels must be skipped
            // before the buffer is indexed.
            if (x < 0 || y < 0 || x >= shot.size.w || y >= shot.size.h) continue;
            const std::uint8_t* px = &shot.rgba[(std::size_t(y) * std::size_t(shot.size.w) + std::size_t(x)) * 4];
            // A pixel counts when its three channel differences add up to less than 60: 10, 20 and
            // 25 make 55 and count, three times 20 does not. The margin takes in slightly blended
            // pixels while the grey of a notice stays out.
            red += std::abs(px[0] - danger.r) + std::abs(px[1] - danger.g) + std::abs(px[2] - danger.b) < 60;
        }
    // Glyphs are thin and their edges blend into the ground, so more than ten matching pixels are
    // enough and no share of the rectangle is asked for.
    EXPECT_GT(red, 10) << "the failure's text is drawn in the danger colour";
}

}  // namespace
