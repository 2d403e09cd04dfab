// The log window in a real window under Xvfb: only the rows in view are drawn, a folder row
// opens its folder, "Copy all" with "Errors only" reaches the real clipboard, Escape closes.
#include "tests/app/ui/files_view/window.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <fmt/format.h>

#include "app/ui/main_view/log_view.h"
#include "support/skip.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace ev = log_view::event;

namespace {

// SDL hands over a string that the caller has to free, so it is copied first. A null result reads
// as empty text.
std::string clipboard() {
    char* held = SDL_GetClipboardText();
    std::string out = held ? held : "";
    SDL_free(held);
    return out;
}

TEST(LogViewWindow, DrawsRowsInViewCopiesTheFilteredLinesAndClosesOnEscape) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    std::vector<std::filesystem::path> opened;
    log_view::Log log(std::chrono::steady_clock::now(), [&](const std::filesystem::path& p) { opened.push_back(p); });
    // A relative folder whose name starts with a dash. It must reach the opener as an absolute
    // path, which no command can take for an option.
    log.push(ev::Undone{std::filesystem::path("-rf out"), "2 files to the trash"});
    // The text holds printf conversions and ImGui's "##" id marker, both of which must be drawn as
    // plain characters.
    for (int i = 0; i < 997; ++i) log.push(ev::Started{fmt::format("ffmpeg -i in{}.mp4 %s%n ##x out.mp4", i)});
    // Two lines more: 1 + 997 + 2 make 1000, the log's bound, so nothing has been dropped.
    log.push(ev::Failed{"exit 1", {"Invalid argument"}});
    log.open = true;

    test::PanelRun run;
    run.w.options.inner = {900, 600};
    run.draw = [&](shell::Frame&) {
        theme::apply(ImGui::GetCurrentContext(), ThemeKind::Pearl);
        log.show();
    };
    // Added up in the one frame where the screenshot is ready, because the step returns early in
    // the frames before it. Counting in every frame would add the same rows again.
    std::size_t drawn_rows = 0;
    std::string copied;
    run.steps = {
        {"drawn", nullptr, [&](shell::Frame& f) {
             if (!run.screenshot(f)) return false;
             for (const auto& t : records::texts()) drawn_rows += t.text.starts_with("started: ffmpeg");
             return true;
         }},
        {"the folder opened", [&](shell::Frame&) { run.pointer->click(test::at("Show in folder")); },
         [&](shell::Frame&) { return !opened.empty(); }},
        {"errors only", [&](shell::Frame&) { log.errors_only = true; },
         [&](shell::Frame&) { return test::painted("failed: exit 1").has_value(); }},
        {"copied", [&](shell::Frame&) { run.pointer->click(test::at("Copy all")); },
         [&](shell::Frame&) {
             // Read anew on each try, until the clipboard holds what the log gives under the same
             // filter.
             copied = clipboard();
             return copied == log.copied();
         }},
        {"escape closes", [&](shell::Frame&) { test::push_key(SDLK_ESCAPE); }, [&](shell::Frame&) { return !log.open; }},
    };
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    const auto& s = run.shots[0];
    stbi_write_png((screenshot_dir() / "log-window.png").c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
    EXPECT_GT(drawn_rows, 5u);
    // 997 started lines are in the log, so a count under 60 means that the rest were skipped.
    EXPECT_LT(drawn_rows, 60u) << "rows out of view are not drawn";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].is_absolute()) << opened[0];
    EXPECT_EQ(opened[0].filename(), "-rf out");
    // The filter was on when the lines were copied, so no started line may be among them.
    EXPECT_EQ(copied.find("started"), std::string::npos);
    EXPECT_NE(copied.find("failed: exit 1\n"), std::string::npos);
    EXPECT_NE(copied.find("    Invalid argument\n"), std::string::npos);
    // The filter hides lines but removes none.
    EXPECT_EQ(log.lines.size(), 1000u);
}

}  // namespace
