// The file browser's panel in a real window under Xvfb over real folders: what it draws in both
// themes (hostile names as data), its structure in the main window, the rows in view only, the
// sort cells, clicks and the row menu.
#include "tests/app/ui/files_view/window.h"

#include <algorithm>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/kit/access.h"
#include "app/ui/main_view/main_view.h"
#include "app/ui/kit/text.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;

namespace {

// Runs the file browser's panel in real frames over temporary folders and checks what was painted.
// Each test gives a run a draw function and a list of steps; a step has a name, an optional action
// and a check that returns false until its frame has come. Steps share the view and run in order,
// so each starts from the state the one before it left. Checks read the texts, widgets and access
// nodes recorded for the frame, and screenshots are written as PNG files of four bytes a pixel.
void save(const shell::Screenshot& s, const std::string& name) {
    stbi_write_png((screenshot_dir() / name).c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
}

// ---- what it draws ---------------------------------------------------------------------

TEST(FilesPanelWindow, BothThemesDrawHostileNamesAsData) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    fs::create_directory(dir / "Rushes");
    // The size decides the expected cell: 48,000,000 / 1,048,576 is 45.8, shown as "46 MB".
    // Counted in decimal units it would read 48.
    touch(dir / "clip 🎬.mp4", 48'000'000);
    touch(dir / "interview take 2.mkv", 1'200'000);
    touch(dir / "voice.wav", 900);
    touch(dir / "subs.srt", 2048);
    touch(dir / "still.png", 4096);
    // Holds a 0x01 byte and an escape sequence that would turn a terminal's text red.
    const std::string control = "ctrl\x01\x1b[31mred.mp4";
    // U+202E turns the reading direction, so drawn raw the rest would look like "4pm.exe.png"
    // although the name ends in .mp4.
    const std::string bidi = "bidi \u202Egnp.exe.mp4";
    // As a printf format this would read arguments that are not there, and %n would even write to
    // memory.
    const std::string format = "%s%s%n %d.mp4";
    // In an ImGui label, "##" hides what follows and "###" sets the id, so passed as a label this
    // name would lose its visible text.
    const std::string hashes = "##hidden###id.mp4";
    // The bytes FF and FE occur nowhere in valid UTF-8.
    const std::string bad = "bad\xFF\xFE.mp4";
    const std::string very_long = std::string(180, 'L') + " end.mp4";
    for (const auto& n : {control, bidi, format, hashes, bad, very_long}) touch(dir / n, 10);
    Shown s(dir.path());
    // The current row and the one in also_selected both count as selected, which gives the two
    // selected options expected at the end.
    s.v.current = dir / "clip 🎬.mp4";
    s.v.also_selected = {dir / format};
    s.v.notice = "3 item(s) copied to clipboard";
    // Details for the clip, as the gallery gives them.
    fv::Thumb details;
    // 125 seconds is 2 minutes 5 seconds, so the row may read 02:05 or 00:02:05. The "x" of the
    // resolution comes out as "×" in the drawn text.
    details.info = media::thumbs::MediaInfo{"1920x1080", "h264", {125, 0}};
    s.v.thumbs[fv::key_of(dir / "clip 🎬.mp4")] = std::move(details);

    Page page;
    test::PanelRun run;
    // The checks run after the whole run has ended, so the first step copies the pearl frame's
    // texts and nodes out here.
    std::vector<std::string> texts;
    std::vector<access::Node> nodes;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    run.steps = {
        {"pearl", nullptr, [&](shell::Frame& f) {
             if (!run.screenshot(f)) return false;
             for (const auto& t : records::texts()) texts.push_back(t.text);
             nodes = access::nodes();
             // Changes the theme only once the pearl screenshot is taken; the next step then
             // captures the same view in graphite.
             page.kind = ThemeKind::Graphite;
             return true;
         }},
        {"graphite", nullptr, [&](shell::Frame& f) { return run.screenshot(f); }},
    };
    run.run();
    // Each step leaves one screenshot. The assertion stops the test before the list is indexed if
    // one is lacking.
    ASSERT_EQ(run.shots.size(), 2u);
    save(run.shots[0], "files-panel-pearl.png");
    save(run.shots[1], "files-panel-graphite.png");

    // Compares whole strings, so a name drawn with anything added to it or cut from it does not
    // count as drawn.
    auto drawn = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    // Outside names reach the screen only with their controls visible, and never as formats or ids.
    for (const auto& n : {control, bidi, format, hashes, bad}) EXPECT_TRUE(drawn(text::shown(n))) << text::shown(n);
    // The format and hash names are left out here: they hold no control characters, so their shown
    // form is the raw name, and the next two checks expect exactly that.
    for (const auto& n : {control, bidi, bad}) EXPECT_FALSE(drawn(n)) << "drawn raw";
    EXPECT_TRUE(drawn("%s%s%n %d.mp4"));
    EXPECT_TRUE(drawn("##hidden###id.mp4"));
    EXPECT_TRUE(drawn("Rushes/")) << "a folder row ends in a slash";
    EXPECT_TRUE(drawn("00:02:05 · 1920×1080 · h264") || drawn("02:05 · 1920×1080 · h264"));
    EXPECT_TRUE(drawn("46 MB"));
    EXPECT_TRUE(drawn("File Browser"));
    EXPECT_TRUE(drawn("3 item(s) copied to clipboard"));
    // Every row is an option of the list with its selected state.
    std::size_t options = 0, selected = 0;
    for (const auto& n : nodes) {
        // Other widgets have nodes too; only list options stand for rows. An option without a
        // selected state counts as not selected.
        if (n.role != access::Role::ListOption) continue;
        ++options;
        selected += n.on.value_or(false);
    }
    // Equal counts need every row to be in view, since rows outside it are not laid out. The
    // folder holds one folder and eleven files, which just fill a page.
    EXPECT_EQ(options, s.v.rows.size());
    EXPECT_EQ(selected, 2u);
}


// ---- the main window's layout ------------------------------------------------------------

// At the window's size of 1093 by 614 the browser is unfolded under the player: the band with its
// toolbar at the inner right edge, the path line, rows 38 apart.
TEST(FilesPanelWindow, InTheMainWindowAt1093By614) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    for (int i = 0; i < 8; ++i) touch(dir / ("take " + std::to_string(i) + ".mp4"), 10);
    main_view::State state(PlayerView::empty(100), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    test::SeenContext seen;
    // The listing is made on a thread. Waiting for it before the first frame means the rows are
    // already there when the screenshot is taken.
    state.files.navigate(dir.path(), seen.context);
    ASSERT_TRUE(test::settle(state.files));
    test::PanelRun run;
    std::vector<records::Rect> tools, rows;
    std::optional<ImVec2> title, path;
    run.draw = [&](shell::Frame& f) {
        const ImVec2 size = ImGui::GetMainViewport()->WorkSize;
        main_view::show(ImVec2(0, 0), size, state, ThemeKind::Graphite, {f.waker, size.y, false, {}});
    };
    run.steps = {{"drawn", nullptr, [&](shell::Frame& f) {
                      if (!run.screenshot(f)) return false;
                      // Taken in the same frame as the screenshot, so the measured rectangles
                      // belong to the saved picture.
                      tools = toolbar();
                      // The header's settings button is square too; the browser sits lower.
                      std::erase_if(tools, [](const records::Rect& r) { return r.min.y < 100; });
                      title = test::painted("File Browser");
                      path = test::painted(text::shown(dir.path().native()));
                      // Rows are recognised by their height of 38, to within half a unit, and by
                      // lying more than 100 below the toolbar's top. The first row starts 105
                      // below it, so it just passes; a change to the header's height can make this
                      // filter drop rows.
                      for (const auto& w : records::widgets())
                          if (std::abs(w.rect.max.y - w.rect.min.y - 38) < 0.5f && w.rect.min.y > tools[0].min.y + 100)
                              rows.push_back(w.rect);
                      return true;
                  }}};
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    save(run.shots[0], "files-main-window.png");
    // Exactly three buttons must remain after the filter, since the last one gives the right edge
    // that the others are measured from.
    ASSERT_EQ(tools.size(), 3u);
    ASSERT_TRUE(title && path);
    const float right = tools[2].max.x, top = tools[0].min.y;
    // Left and right edges counted back from the right edge of the last button: three buttons 34
    // wide with gaps of 6. The middle one runs from -74 to -40, and the first ends at -80, 6
    // before it.
    const float spans[3][2] = {{-114, -80}, {-74, -40}, {-34, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(tools[i].min.x - right, spans[i][0]) << i;
        EXPECT_FLOAT_EQ(tools[i].max.x - right, spans[i][1]) << i;
        EXPECT_FLOAT_EQ(tools[i].min.y, top) << "the toolbar stands on the band's top";
    }
    // The recorded position is compared with the middle of the band: 34 / 2 = 17.
    EXPECT_NEAR(title->y, top + 17, 1.5) << "the title is centred in the 34 high band";
    // The middle of the path line is 40 + 18 / 2 = 49 below the band's top.
    EXPECT_NEAR(path->y, top + 49, 1.5) << "the path line is 18 high, 40 below the band's top";
    ASSERT_GE(rows.size(), 2u);
    // 64 + 41 = 105, the same height that the test with five thousand rows takes off the panel to
    // get its page.
    EXPECT_NEAR(rows[0].min.y, top + 64 + 41, 0.5) << "the rows start under the header, its line and a gap";
    // Neighbours must be exactly one row height apart, so there is neither a gap nor an overlap
    // between rows.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_FLOAT_EQ(rows[i].min.y - rows[i - 1].min.y, 38) << i;
}

// A window less than 600 high folds the browser in automatic mode, and no gallery starts until it
// is unfolded; its title strip folds it again.
TEST(FilesPanelWindow, AShortWindowStartsFoldedAndTheStripFolds) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    touch(dir / "take.mp4", 10);
    main_view::State state(PlayerView::empty(100), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
                           ChatView(std::nullopt, std::nullopt));
    test::SeenContext seen;
    state.files.navigate(dir.path(), seen.context);
    ASSERT_TRUE(test::settle(state.files));
    test::PanelRun run;
    // 560 lies under the limit of 600, so the automatic mode folds the browser with no click at
    // all.
    run.w.options.inner = {1093, 560};
    run.draw = [&](shell::Frame& f) {
        const ImVec2 size = ImGui::GetMainViewport()->WorkSize;
        main_view::show(ImVec2(0, 0), size, state, ThemeKind::Pearl, {f.waker, size.y, false, {}});
    };
    // Both clicks aim at the same words, "File Browser": in the folded state they are the strip's
    // label, in the unfolded state the title. The second step waits until a gallery exists and the
    // title is painted, so the third has something to click. The last one checks the stored mode,
    // which must now be Folded by the user's choice and no longer follow from the window's height.
    run.steps = {
        {"folded", nullptr, [&](shell::Frame& f) {
             if (!run.screenshot(f)) return false;
             // A gallery that started here would do its work for rows nobody can see.
             EXPECT_FALSE(state.files.gallery) << "no gallery while folded";
             EXPECT_TRUE(test::painted("File Browser")) << "the strip's label";
             return true;
         }},
        {"unfold", [&](shell::Frame&) { run.pointer->click(*test::painted("File Browser")); },
         [&](shell::Frame&) { return state.files.gallery.has_value() && test::painted("File Browser").has_value(); }},
        {"fold by the strip", [&](shell::Frame&) { run.pointer->click(*test::painted("File Browser")); },
         [&](shell::Frame&) { return state.fold == main_view::Fold::Folded; }},
    };
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    save(run.shots[0], "files-folded.png");
}

// The toolbar's hover texts, also on a disabled button; the path line cut from its start beside a
// notice cut at its end, with both whole on hover; the title strip folds from the keyboard.
TEST(FilesPanelWindow, HoverTextsThePathLineAndTheStripFromTheKeyboard) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    fs::path deep = dir.path();
    // Each level adds 34 characters and a slash, so six levels give 210 characters on top of the
    // temporary folder's own path. That is too long for the line and leaves well over 100 bytes to
    // show after the cut.
    for (int i = 0; i < 6; ++i) deep /= "a folder with a rather long name " + std::to_string(i);
    fs::create_directories(deep);
    touch(deep / "take.mp4");
    // Two views: the root folder, which has no parent, for the disabled button, and the deep
    // folder for the long path.
    Shown root("/");
    Shown s(deep);
    const std::string notice =
        "Nothing pasted, the files are still to paste: a long reason that takes most of the line and more " +
        std::string(200, 'x');
    s.v.notice = notice;
    Page page;
    // The draw function follows this pointer, so a step can change the view on screen without a
    // second run.
    fv::FilesView* shown = &root.v;
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, *shown); };
    // Looks among the nodes of the current frame and returns the first with this label, or nothing
    // if the frame has none.
    auto node = [](std::string_view label) -> std::optional<access::Node> {
        for (const auto& n : access::nodes())
            if (n.label == label) return n;
        return std::nullopt;
    };
    // The first node with the Label role is taken as the path line. An empty string means the
    // frame has none, and then the check for a leading ellipsis fails and the step waits on.
    auto path_text = [&]() -> std::string {
        for (const auto& n : access::nodes())
            if (n.role == access::Role::Label) return n.label;
        return "";
    };
    run.steps = {
        {"at the root Parent is disabled", [&](shell::Frame&) { run.pointer->move(centre(toolbar().at(0))); },
         [&](shell::Frame&) {
             auto parent = node("Parent directory");
             // A disabled button must still explain itself: the node reports it as not enabled,
             // while its hover text is painted all the same.
             EXPECT_TRUE(parent && !parent->enabled);
             return test::painted("Parent directory").has_value() && !root.v.pending;
         }},
        {"Refresh's hover text", [&](shell::Frame&) { run.pointer->move(centre(toolbar().at(1))); },
         [&](shell::Frame&) { return test::painted("Refresh").has_value(); }},
        {"the strip's hover text", [&](shell::Frame&) { run.pointer->move(test::at("File Browser")); },
         [&](shell::Frame&) { return test::painted("Fold the file browser").has_value(); }},
        {"a long path beside a notice", [&](shell::Frame&) {
             shown = &s.v;
             s.v.notice = "3 item(s) copied to clipboard";
             // This point lies on the path line, whose hover text holds the whole path.
             run.pointer->move(ImVec2(100, 79));
         },
         [&](shell::Frame&) {
             if (!test::painted(deep.native())) return false;  // the whole path on hover
             const std::string line = path_text();
             // The notice set by this step shortens the line from the frame after it is drawn:
             // on a busy machine the hover text can come first.
             if (!line.starts_with("…")) return false;
             // Without the ellipsis (three bytes in UTF-8) the line must be an exact end of the
             // path, so the cut takes away only the start and changes nothing else.
             EXPECT_TRUE(deep.native().ends_with(line.substr(std::string("…").size()))) << line;
             EXPECT_GT(line.size(), 100u) << "as much of the end as fits";
             return true;
         }},
        {"a notice wider than the line", [&](shell::Frame&) { s.v.notice = notice; },
         [&](shell::Frame&) {
             // With both texts cut, the hover text joins the whole path and the whole notice by a
             // newline in one string.
             if (!test::painted(deep.native() + "\n" + notice)) return false;
             bool cut = false;
             // Looks for the shortened notice by both ends: it keeps its opening words and
             // finishes in an ellipsis. The whole notice ends in "x" and so does not match.
             for (const auto& t : records::texts()) cut = cut || (t.text.ends_with("…") && t.text.starts_with("Nothing pasted"));
             EXPECT_TRUE(cut);
             return true;
         }},
        {"Tab to the strip", [&](shell::Frame&) {
             // Moves the pointer off the path line first, so that the focus reached by Tab comes
             // from the keyboard alone.
             run.pointer->move(ImVec2(5, 600));
             test::push_key(SDLK_TAB);
         },
         [&](shell::Frame&) {
             // The strip's accessible label is the same text as its hover text, not the painted
             // "File Browser".
             auto strip = node("Fold the file browser");
             return strip && strip->focused;
         }},
        {"Enter folds", [&](shell::Frame&) { test::push_key(SDLK_RETURN); },
         [&](shell::Frame&) { return page.folded; }},
    };
    run.run();
}

// ---- rows, sorting, clicks and the menu --------------------------------------------------

// Only the rows in view are laid out and drawn, and thumbnails are wanted two pages around them.
TEST(FilesPanelWindow, FiveThousandRowsDrawOnlyThoseInView) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    char name[32];
    for (int i = 0; i < 5000; ++i) {
        // Four digits with leading zeros make the order by name the order by number, so the number
        // in a name is also its row's index.
        std::snprintf(name, sizeof name, "clip %04d.mp4", i);
        touch(dir / name);
    }
    Shown s(dir.path());
    // The later checks take row indexes from names, which holds only if every file was listed.
    ASSERT_EQ(s.v.rows.size(), 5000u);
    Page page;
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    // Counts the painted texts that begin like a file name here. Each comparison adds 0 or 1.
    auto drawn_rows = [] {
        std::size_t n = 0;
        for (const auto& t : records::texts()) n += t.text.starts_with("clip ");
        return n;
    };
    // The rows area: 554 high less the header and path line (105), 449: a page of 12 rows.
    constexpr std::size_t kPage = 12;
    std::size_t first_scrolled = 0;
    run.steps = {
        {"top", nullptr, [&](shell::Frame&) {
             // A scroll position between two rows can show part of a row at both edges, which
             // allows for one more than a page. The lower bound catches a list that draws too
             // little.
             EXPECT_LE(drawn_rows(), kPage + 1);
             EXPECT_GE(drawn_rows(), kPage - 1);
             EXPECT_TRUE(test::painted("clip 0000.mp4"));
             EXPECT_FALSE(test::painted("clip 0020.mp4"));
             EXPECT_EQ(s.v.visible_rows->start, 0u);
             // At the top the range has nothing above it to take in: it starts at 0 and ends at 12
             // + 2 * 12 = 36, which is also past the last row drawn.
             EXPECT_EQ(s.v.visible_rows->end, 12u + 2 * kPage);
             return true;
         }},
        {"scrolled", [&](shell::Frame&) {
             for (int i = 0; i < 40; ++i) run.pointer->wheel(ImVec2(500, 300), -5);
         },
         [&](shell::Frame&) {
             for (int i = 0; i < 5000; ++i) {
                 std::snprintf(name, sizeof name, "clip %04d.mp4", i);
                 // The first painted name from the top of the list gives the index of the first
                 // row in view.
                 if (test::painted(name)) {
                     first_scrolled = std::size_t(i);
                     break;
                 }
             }
             // A hundred rows is more than two pages, so the subtraction of 24 in the next step
             // cannot wrap below zero, and the start of the range is no longer held at the top.
             return first_scrolled > 100;
         }},
        {"range follows", nullptr, [&](shell::Frame&) {
             EXPECT_LE(drawn_rows(), kPage + 1);
             const auto r = *s.v.visible_rows;
             // With row 200 first in view, the two bounds allow a start of 175 or 176, which is
             // two pages above with one row of tolerance, and the end may be at most 200 + 36 + 1
             // = 237.
             EXPECT_LE(r.start, first_scrolled - 2 * kPage);
             EXPECT_GE(r.start + 2 * kPage + 1, first_scrolled);
             EXPECT_LE(r.end, first_scrolled + 3 * kPage + 1);
             return true;
         }},
    };
    run.run();
}

TEST(FilesPanelWindow, SortCellsClicksAndTheRowMenu) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir;
    fs::create_directory(dir / "sub");
    touch(dir / "sub" / "inner.mp4");
    // The sizes give an order that differs from the names: d 50, b 100, c 200, a 300, e 400. A
    // sort by the wrong column therefore cannot pass by chance. The folder stays first in both
    // directions.
    touch(dir / "a.mp4", 300);
    touch(dir / "b.mp4", 100);
    touch(dir / "c.wav", 200);
    touch(dir / "d.srt", 50);
    touch(dir / "e.png", 400);
    const auto now = fs::file_time_type::clock::now();
    // The files get one to five hours of age in the order of their names, so sorting by time from
    // the oldest reverses the names. Writing the files alone would leave times too close together
    // to rely on.
    int age = 0;
    for (const char* n : {"a.mp4", "b.mp4", "c.wav", "d.srt", "e.png"})
        fs::last_write_time(dir / n, now - std::chrono::hours(++age));  // e.png the oldest
    Shown s(dir.path());
    Page page;
    test::PanelRun run;
    std::optional<fs::path> opened;  // the application takes it after the frame
    // Takes the request out of the view and clears it, so each one is seen once. The last path
    // stays in `opened`, so a check can still read it in a later frame.
    auto keep_opened = [&](shell::Frame& f) {
        page.draw(f, s.v);
        if (s.v.open_request) opened = std::exchange(s.v.open_request, std::nullopt);
    };
    run.draw = keep_opened;
    using Names = std::vector<std::string>;
    auto sel = [&] { return s.v.selected_paths(); };
    using Paths = std::vector<fs::path>;
    // A click on the sorted column turns its direction, and a click on another starts it
    // ascending; Name is clicked again before the selection steps so the rows stand in a known
    // order. Later steps depend on what earlier ones selected, so moving or removing one changes
    // the starting point of those after it.
    run.steps = {
        {"size ascending", [&](shell::Frame&) { run.pointer->click(test::at("Size")); },
         [&](shell::Frame&) { return names(s.v) == Names{"sub", "d.srt", "b.mp4", "c.wav", "a.mp4", "e.png"}; }},
        {"size descending", [&](shell::Frame&) { run.pointer->click(test::at("Size")); },
         [&](shell::Frame&) { return names(s.v) == Names{"sub", "e.png", "a.mp4", "c.wav", "b.mp4", "d.srt"}; }},
        {"name ascending", [&](shell::Frame&) { run.pointer->click(test::at("Name")); },
         [&](shell::Frame&) {
             return names(s.v) == Names{"sub", "a.mp4", "b.mp4", "c.wav", "d.srt", "e.png"} && s.v.sort_ascending;
         }},
        {"modified ascending", [&](shell::Frame&) { run.pointer->click(test::at("Modified")); },
         [&](shell::Frame&) { return names(s.v) == Names{"sub", "e.png", "d.srt", "c.wav", "b.mp4", "a.mp4"}; }},
        {"name again", [&](shell::Frame&) { run.pointer->click(test::at("Name")); },
         [&](shell::Frame&) { return names(s.v) == Names{"sub", "a.mp4", "b.mp4", "c.wav", "d.srt", "e.png"}; }},
        {"plain click", [&](shell::Frame&) { run.pointer->click(test::at("a.mp4")); },
         [&](shell::Frame&) { return sel() == Paths{dir / "a.mp4"}; }},
        {"ctrl click adds", [&](shell::Frame&) { run.pointer->click(test::at("c.wav"), true); },
         [&](shell::Frame&) { return sel() == Paths{dir / "c.wav", dir / "a.mp4"}; }},
        {"ctrl double click keeps the selection", [&](shell::Frame&) { run.pointer->double_click(test::at("b.mp4"), true); },
         [&](shell::Frame&) {
             // Must stay empty up to here: with Ctrl held, a double click on a video is two
             // toggles and not a request to open it.
             EXPECT_FALSE(opened);
             Paths now = sel();
             // This step cares about which rows are selected, not about their order, so the list
             // is sorted before it is compared.
             std::sort(now.begin(), now.end());
             return now == Paths{dir / "a.mp4", dir / "c.wav"};  // each click toggles: b in, then out
         }},
        {"double click on a subtitle selects it", [&](shell::Frame&) { run.pointer->double_click(test::at("d.srt")); },
         [&](shell::Frame&) {
             EXPECT_FALSE(opened);
             return sel() == Paths{dir / "d.srt"};
         }},
        {"double click on a picture selects it", [&](shell::Frame&) { run.pointer->double_click(test::at("e.png")); },
         [&](shell::Frame&) {
             EXPECT_FALSE(opened);
             // A double click on a picture must also leave the folder as it is, unlike one on a
             // folder.
             EXPECT_TRUE(fv::same_path(*s.v.folder, dir.path()));
             return sel() == Paths{dir / "e.png"};
         }},
        {"double click on a video opens it", [&](shell::Frame&) { run.pointer->double_click(test::at("b.mp4")); },
         [&](shell::Frame&) { return opened == dir / "b.mp4" && sel() == Paths{dir / "b.mp4"}; }},
        {"double click on sound opens it", [&](shell::Frame&) { run.pointer->double_click(test::at("c.wav")); },
         [&](shell::Frame&) { return opened == dir / "c.wav"; }},
        {"right click outside the selection, Copy",
         [&](shell::Frame&) {
             // Sets the selection directly, so the right click on e.png surely falls outside it
             // whatever the steps before left behind.
             s.v.current = dir / "a.mp4";
             s.v.also_selected = {dir / "b.mp4"};
             run.pointer->right_click(test::at("e.png"));
         },
         [&](shell::Frame&) {
             // The menu is painted some frames after the click that opens it. Until "Copy" is
             // there, the step waits, and then it clicks on the position found.
             auto copy = test::painted("Copy");
             if (!copy) return false;
             run.pointer->click(*copy);
             return true;
         }},
        {"the menu", [&](shell::Frame&) { run.pointer->right_click(test::at("e.png")); },
         [&](shell::Frame& f) { return test::painted("Copy") && run.screenshot(f); }},
        {"closed", [&](shell::Frame&) { test::push_key(SDLK_ESCAPE); }, [&](shell::Frame&) { return !test::painted("Copy"); }},
        {"only that row copied", nullptr,
         [&](shell::Frame&) { return s.v.clipboard == Paths{dir / "e.png"} && sel() == Paths{dir / "e.png"}; }},
        {"right click inside the selection, Copy",
         [&](shell::Frame&) {
             // This time the clicked row belongs to the selection, so Copy must take both files.
             // The next check expects the clicked a.mp4 first, although b.mp4 was the current one.
             s.v.current = dir / "b.mp4";
             s.v.also_selected = {dir / "a.mp4"};
             run.pointer->right_click(test::at("a.mp4"));
         },
         [&](shell::Frame&) {
             auto copy = test::painted("Copy");
             if (!copy) return false;
             run.pointer->click(*copy);
             return true;
         }},
        {"the whole selection copied", nullptr,
         [&](shell::Frame&) { return s.v.clipboard == Paths{dir / "a.mp4", dir / "b.mp4"}; }},
        {"the menu's Rename", [&](shell::Frame&) { run.pointer->right_click(test::at("d.srt")); },
         [&](shell::Frame&) {
             auto rename = test::painted("Rename");
             if (!rename) return false;
             run.pointer->click(*rename);
             return true;
         }},
        {"renaming the row right-clicked", nullptr,
         [&](shell::Frame&) {
             // The rename begins only after the click on the entry has been handled, so the step
             // waits for it. The edit must start with the whole file name, and Escape then gives
             // it up.
             if (!s.v.renaming) return false;
             EXPECT_EQ(s.v.renaming->path, dir / "d.srt");
             EXPECT_EQ(s.v.renaming->text, "d.srt");
             test::push_key(SDLK_ESCAPE);
             return true;
         }},
        {"right click then Escape",
         [&](shell::Frame&) {
             // Clears the rename, the selection and the notice left by earlier steps. Otherwise
             // the checks after Escape could not tell an old value from one made by this menu.
             s.v.renaming.reset();
             s.v.current = dir / "a.mp4";
             s.v.also_selected.clear();
             s.v.notice.reset();
             run.pointer->right_click(test::at("d.srt"));
         },
         [&](shell::Frame&) {
             if (!test::painted("Copy")) return false;
             test::push_key(SDLK_ESCAPE);
             return true;
         }},
        {"nothing chosen", nullptr,
         [&](shell::Frame&) {
             if (test::painted("Copy")) return false;
             // The right click on d.srt alone does not move the selection. After Copy on e.png the
             // selection had moved to that row, so it is choosing an entry that moves it.
             EXPECT_EQ(sel(), Paths{dir / "a.mp4"});
             EXPECT_FALSE(s.v.notice);
             EXPECT_FALSE(s.v.renaming);
             return true;
         }},
        {"double click on a folder opens it", [&](shell::Frame&) { run.pointer->double_click(test::at("sub/")); },
         [&](shell::Frame&) { return fv::same_path(*s.v.folder, dir / "sub") && test::painted("inner.mp4"); }},
        {"Parent", [&](shell::Frame&) { run.pointer->click(centre(toolbar().at(0))); },
         [&](shell::Frame&) { return fv::same_path(*s.v.folder, dir.path()) && test::painted("a.mp4"); }},
        {"Open folder", [&](shell::Frame&) { run.pointer->click(centre(toolbar().at(2))); },
         [&](shell::Frame&) { return std::exchange(s.v.pick_folder, false); }},
    };
    run.run();
    // Only the step with the open menu takes a screenshot.
    ASSERT_EQ(run.shots.size(), 1u);
    save(run.shots[0], "files-row-menu.png");
}

}  // namespace
