// The file rows' pictures and the files dropped on the list, in a real window under Xvfb: the
// thumbnail box read back from screenshots (placeholder, texture, pictures that cannot be shown),
// the real gallery with the real ffmpeg, and drops over the rows or elsewhere.
#include "tests/app/ui/files_view/window.h"

#include <sys/stat.h>

#include <array>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <fmt/format.h>

#include "app/ui/kit/text.h"
#include "support/said.h"
#include "support/media.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;

namespace {

using Rgb = std::array<int, 3>;

// The pixels are RGBA with no padding between rows, so the stride handed to the writer is the
// width times 4.
void save(const shell::Screenshot& s, const std::string& name) {
    stbi_write_png((screenshot_dir() / name).c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
}

Rgb rgb_of(theme::Color c) { return {c.r, c.g, c.b}; }

// Finds the pixel in the row-by-row RGBA bytes and drops its alpha. In a shot 1093 wide, (2, 1)
// starts at byte (1093 + 2) * 4 = 4380. Nothing is clamped, so x and y must lie inside the shot.
Rgb pixel(const shell::Screenshot& s, int x, int y) {
    const std::uint8_t* p = &s.rgba[(std::size_t(y) * s.size.w + x) * 4];
    return {p[0], p[1], p[2]};
}

// Compares channel by channel, with the bound included: at the default tolerance 100 matches 104
// but not 105, and one channel too far off is enough to fail.
bool near(Rgb a, Rgb b, int tolerance = 4) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

// The thumbnail box of the row whose name is painted at `name_at`: its centre.
ImVec2 box_centre(ImVec2 name_at) {
    auto row = widget_at(name_at, fv::kRowHeight);
    if (!row) {
        // ADD_FAILURE, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        ADD_FAILURE() << "no row there";
        return {};
    }
    return ImVec2(row->min.x + 40, (row->min.y + row->max.y) * 0.5f);
}

enum class Box { Placeholder, Picture };

// What the box at `c` shows: the placeholder's ground left of its triangle and the triangle's
// colour at its centre, or a picture.
Box box_in(const shell::Screenshot& s, ImVec2 c) {
    const theme::Palette& p = theme::palette(ThemeKind::Pearl);
    const int x = int(c.x), y = int(c.y);
    // Both samples must match for a placeholder; everything else counts as a picture, including a
    // box where only one matches. The colours come from the Pearl palette, so the page must be
    // drawn in that theme.
    if (near(pixel(s, x - 20, y), rgb_of(p.line)) && near(pixel(s, x + 1, y), rgb_of(p.muted))) return Box::Placeholder;
    return Box::Picture;
}

// Only the picture is set: the details stay empty and the texture keeps its initial Pending state,
// so the view still has to load it while drawing.
fv::Thumb pending(const fs::path& picture) {
    fv::Thumb t;
    t.picture = picture;
    return t;
}

// An entry that does not exist yet gives false, just like one in another state, so steps can poll
// this before the gallery has answered.
template <class State>
bool is(const fv::FilesView& v, const fs::path& p) {
    auto it = v.thumbs.find(fv::key_of(p));
    return it != v.thumbs.end() && std::holds_alternative<State>(it->second.texture);
}

TEST(FilesRowsWindow, ThumbnailBoxes) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // The pictures have a folder of their own so that they do not become rows of the list.
    test::TempDir dir, pictures;
    test::Clip c;
    c.seconds = 1;
    c.audio = false;
    c.width = 160;
    c.height = 120;
    const fs::path clip = test::make_clip(dir.path(), "clip.mp4", c);
    const fs::path picture = test::make_picture(pictures.path(), "thumb.png", 128, 72);
    // A real eight-byte PNG signature followed by text: the file looks like a PNG at its start and
    // fails only once it is decoded. The length of 29 takes in the literal's closing zero.
    test::write_bytes(pictures / "corrupt.png", std::string("\x89PNG\r\n\x1a\nnot really a picture", 29));
    // A plain open for reading blocks on a pipe that has no writer, so a view that tried it would
    // hang here instead of failing.
    ASSERT_EQ(::mkfifo((pictures / "fifo.png").c_str(), 0600), 0);
    std::vector<fs::path> many;
    for (const char* n : {"corrupt.mp4", "fifo.mp4", "late.mp4"}) touch(dir / n);
    // More rows than one frame may decode: at four a frame, fifteen pictures need at least four
    // frames.
    for (int i = 0; i < 15; ++i) {
        many.push_back(dir / fmt::format("n{:02d}.mp4", i));
        touch(many.back());
    }
    Shown s(dir.path());
    s.v.gallery_allowed = true;
    s.v.tools = fv::Tools{test::ffmpeg_path(), test::ffprobe_path(), "5.1"};
    // Only the clip is left to the gallery; the other rows' entries are the test's.
    for (const char* n : {"corrupt.mp4", "fifo.mp4", "late.mp4"}) s.v.requested.insert(fv::key_of(dir / n));
    // The rows share one picture file, but each entry has its own texture state and so is loaded
    // and counted separately.
    for (const auto& p : many) {
        s.v.requested.insert(fv::key_of(p));
        s.v.thumbs[fv::key_of(p)] = pending(picture);
    }
    s.v.thumbs[fv::key_of(dir / "corrupt.mp4")] = pending(pictures / "corrupt.png");
    s.v.thumbs[fv::key_of(dir / "fifo.mp4")] = pending(pictures / "fifo.png");

    Page page;
    // 30 less than the window's 1093 by 900 in each direction.
    page.max = ImVec2(1063, 870);
    test::PanelRun run;
    run.w.options.inner = {1093, 900};
    std::size_t ready = 0, most_in_a_frame = 0;
    run.draw = [&](shell::Frame& f) {
        page.draw(f, s.v);
        std::size_t now = 0;
        for (const auto& p : many) now += is<fv::texture_state::Ready>(s.v, p);
        // The increase since the previous frame, so going from 4 ready to 8 counts as 4. The
        // values are unsigned: if a texture stopped being ready, the difference would wrap to a
        // huge number and break the limit checked after the run.
        most_in_a_frame = std::max(most_in_a_frame, now - ready);
        ready = now;
    };
    // Positions measured in one step and used in later ones, which works as long as the rows stay
    // where they are.
    ImVec2 late, corrupt, fifo, clip_box;
    run.steps = {
        {"first frames", nullptr, [&](shell::Frame& f) {
             // A step that returns false is tried again on a later frame, so the positions below
             // are taken only in the frame whose screenshot succeeded.
             if (!run.screenshot(f)) return false;
             late = box_centre(test::at("late.mp4"));
             corrupt = box_centre(test::at("corrupt.mp4"));
             fifo = box_centre(test::at("fifo.mp4"));
             return true;
         }},
        {"pictures that cannot be shown", nullptr, [&](shell::Frame&) {
             const auto& shot = run.shots.back();
             EXPECT_EQ(box_in(shot, late), Box::Placeholder) << "no picture yet";
             EXPECT_EQ(box_in(shot, corrupt), Box::Placeholder);
             EXPECT_EQ(box_in(shot, fifo), Box::Placeholder);
             // The pixels alone cannot tell a failed picture from one still waiting, since both
             // show the placeholder; the state can.
             EXPECT_TRUE(is<fv::texture_state::Failed>(s.v, dir / "corrupt.mp4"));
             EXPECT_TRUE(is<fv::texture_state::Failed>(s.v, dir / "fifo.mp4")) << "a pipe is never read";
             return true;
         }},
        {"four pictures a frame", nullptr, [&](shell::Frame&) { return ready == many.size(); }},
        {"the late picture arrives", [&](shell::Frame&) { s.v.thumbs[fv::key_of(dir / "late.mp4")] = pending(picture); },
         [&](shell::Frame& f) { return is<fv::texture_state::Ready>(s.v, dir / "late.mp4") && run.screenshot(f); }},
        {"the texture replaced the placeholder", nullptr, [&](shell::Frame&) {
             const auto& shot = run.shots.back();
             EXPECT_EQ(box_in(shot, late), Box::Picture);
             EXPECT_EQ(box_in(shot, corrupt), Box::Placeholder) << "a broken picture keeps the placeholder";
             EXPECT_EQ(box_in(shot, box_centre(test::at("n00.mp4"))), Box::Picture);
             return true;
         }},
        {"the gallery's thumbnail of the real clip", nullptr, [&](shell::Frame& f) {
             // This one waits for real ffmpeg work on the gallery's side. Once it is Ready the
             // entry exists, so the at() below cannot throw.
             if (!is<fv::texture_state::Ready>(s.v, clip)) return false;
             if (!run.screenshot(f)) return false;
             clip_box = box_centre(test::at("clip.mp4"));
             const auto& info = s.v.thumbs.at(fv::key_of(clip)).info;
             EXPECT_TRUE(info && test::painted(text::shown(info->line()))) << "its details beside the name";
             bool named = false;
             for (const auto& t : records::textures()) named = named || t.name == "file-thumbnail";
             EXPECT_TRUE(named);
             return true;
         }},
    };
    // A generous number of frames, because the last step waits for outside processes and not just
    // for drawing.
    run.step_frames = 3000;
    run.run();
    EXPECT_LE(most_in_a_frame, std::size_t(fv::kDecodesPerFrame));
    // One shot each from the first frames, the late picture and the real clip; the index 2 below
    // relies on it.
    ASSERT_EQ(run.shots.size(), 3u);
    EXPECT_EQ(box_in(run.shots[2], clip_box), Box::Picture);
    save(run.shots[2], "files-thumbnails.png");
}

// A thumbnail keeps its picture's aspect in the box: an upright or a square picture stands in
// the middle of the box on black, a wide one fills it.
TEST(FilesRowsWindow, ThumbnailsKeepTheirAspect) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir, pictures;
    // In a box of 56 by 32, the upright picture shrinks to 18 by 32 and leaves 19 on either side,
    // and the square one to 32 by 32 and leaves 12. The wide one has nearly the box's own shape
    // and reaches both edges.
    struct Case {
        const char* name;
        const char* size;
        bool padded;
    } cases[] = {{"upright.mp4", "72x128", true}, {"square.mp4", "96x96", true}, {"wide.mp4", "128x72", false}};
    for (const auto& c : cases) touch(dir / c.name);
    Shown s(dir.path());
    for (const auto& c : cases) {
        const fs::path picture = pictures / (std::string(c.name) + ".png");
        // A single frame of one flat colour, so any point inside the picture can be compared with
        // the same red.
        test::run_ffmpeg({"-f", "lavfi", "-i", std::string("color=c=0xE02020:s=") + c.size, "-frames:v", "1",
                          picture.string()});
        s.v.requested.insert(fv::key_of(dir / c.name));
        s.v.thumbs[fv::key_of(dir / c.name)] = pending(picture);
    }
    Page page;
    test::PanelRun run;
    run.draw = [&](shell::Frame& f) { page.draw(f, s.v); };
    run.steps = {{"the pictures shown", nullptr, [&](shell::Frame& f) {
                      // All three must be ready before the only shot is taken, or a row could
                      // still show its placeholder.
                      for (const auto& c : cases)
                          if (!is<fv::texture_state::Ready>(s.v, dir / c.name)) return false;
                      return run.screenshot(f);
                  }}};
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    const auto& shot = run.shots[0];
    const Rgb red{0xE0, 0x20, 0x20};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = widget_at(test::at(c.name), fv::kRowHeight);
        ASSERT_TRUE(row);
        // The box spans 8 to 64 points from the row's left edge, 32 points high.
        const int cy = int((row->min.y + row->max.y) * 0.5f), left = int(row->min.x) + 8;
        EXPECT_TRUE(near(pixel(shot, left + 28, cy), red, 12)) << "the picture in the middle";
        // Comparing with the flag tests both directions: 2 points in from the left edge, a padded
        // picture must show black and not red, the wide one red and not black.
        EXPECT_EQ(near(pixel(shot, left + 2, cy), Rgb{0, 0, 0}, 12), c.padded) << "black beside the picture";
        EXPECT_EQ(near(pixel(shot, left + 2, cy), red, 12), !c.padded);
    }
    save(shot, "files-thumbnail-aspect.png");
}

TEST(FilesRowsWindow, DropsOverTheRowsAreTheBrowsers) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    test::TempDir dir, source;
    touch(dir / "a.mp4");
    touch(source / "dropped.mp4", 64);
    Shown s(dir.path());
    Page page;
    test::PanelRun run;
    bool taken = false;
    std::optional<fs::path> opened;
    // Plays the application's part around the page: after each frame it takes the view's answers
    // and resets them. Both are kept across frames, as a step may look at them later than the
    // frame that set them.
    run.draw = [&](shell::Frame& f) {
        page.draw(f, s.v);
        page.drag.dropped.clear();  // a drop lasts one frame
        // The application reads and clears both after the frame.
        taken = std::exchange(s.v.drop_taken, false) || taken;
        if (s.v.open_request) opened = std::exchange(s.v.open_request, std::nullopt);
    };
    const ImVec2 over_rows(500, 200), on_the_path(300, 79);
    // Builds a step's opening action. The position is captured by value because the action runs
    // after this call has returned; clearing the flag keeps an earlier drop from counting for this
    // step.
    auto drop_at = [&](std::optional<ImVec2> where) {
        return [&, where](shell::Frame&) {
            taken = false;
            page.drag = fv::Drag{false, {source / "dropped.mp4"}, where};
        };
    };
    const Rgb focus = rgb_of(theme::palette(ThemeKind::Pearl).focus);
    // Looks across five columns with a wide tolerance, so a thin line that is blended or lies a
    // pixel or two off is still found.
    auto outline = [&](const shell::Screenshot& shot) {
        // The rows area's left edge, halfway down.
        for (int x = 28; x <= 32; ++x)
            if (near(pixel(shot, x, 300), focus, 40)) return true;
        return false;
    };
    run.steps = {
        {"dragged over the rows", [&](shell::Frame&) { page.drag = fv::Drag{true, {}, over_rows}; },
         [&](shell::Frame& f) { return run.screenshot(f); }},
        {"dragged elsewhere", [&](shell::Frame&) { page.drag = fv::Drag{true, {}, on_the_path}; },
         [&](shell::Frame& f) { return run.screenshot(f); }},
        {"dropped over the rows", drop_at(over_rows),
         [&](shell::Frame&) {
             // The copy may finish some frames after the drop was taken, so the step polls until
             // the flag, the file and the notice all agree.
             return taken && fs::exists(dir / "dropped.mp4") &&
                    cw::test::said(s.v.notice) == std::optional<std::string>("1 item(s) copied here");
         }},
        {"dropped on the path line", drop_at(on_the_path),
         [&](shell::Frame&) {
             // Checked again on every frame of the step, for more than ten frames, so a drop taken
             // late is noticed too.
             EXPECT_FALSE(taken) << "the application opens it";
             return run.frames_in_step > 10;
         }},
        {"dropped where the watcher lost the pointer", drop_at(std::nullopt),
         [&](shell::Frame&) {
             // With no position the drop cannot be placed over the rows, so the browser must leave
             // it alone.
             EXPECT_FALSE(taken);
             return run.frames_in_step > 10;
         }},
    };
    run.run();
    EXPECT_FALSE(opened) << "a drop opens nothing by itself";
    // The same file was dropped three times; a second copy into the folder would have needed a new
    // name, as the first one is taken.
    EXPECT_FALSE(fs::exists(dir / "dropped (1).mp4")) << "only the drop over the rows was copied";
    ASSERT_EQ(run.shots.size(), 2u);
    save(run.shots[0], "files-drag-over.png");
    EXPECT_TRUE(outline(run.shots[0]));
    EXPECT_FALSE(outline(run.shots[1]));
}

}  // namespace
