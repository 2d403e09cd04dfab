// Dropped files: the routing as a table over real files, whole drops gathered by the real
// shell from SDL's events over several frames, and drags from an X client (in a process of its
// own) onto the real program's window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/application/drop.h"
#include "app/ui/kit/kit.h"
#include "app_fixture.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/xdnd_source.h"
#include "support/xvfb.h"
#include "tests/app/ui/shell/window_run.h"

using namespace std::chrono_literals;
using cw::app::App;
namespace drop = cw::app::drop;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;

namespace {

std::vector<fs::path> ps(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

// The eight rows of the routing, and a path that is not a local absolute one.
TEST(AppDrop, RoutingTable) {
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        std::optional<fs::path> current;
        drop::Plan want;
    };
    const Case cases[] = {
        {"pictures by name", ps({"/m/a.PNG", "/m/b.webp", "/m/c.gif"}), std::nullopt,
         {ps({"/m/a.PNG", "/m/b.webp"}), {}, {}, {}, {}, ps({"/m/c.gif"}), 0}},
        {"no kind, a folder", ps({"/m/notes", "/m/dir/"}), std::nullopt, {{}, {}, {}, {}, {}, ps({"/m/notes", "/m/dir/"}), 0}},
        {"two videos", ps({"/m/a.mp4", "/m/b.mkv"}), std::nullopt, {{}, fs::path("/m/a.mp4"), {}, {}, {}, {}, 1}},
        {"video and its subtitle", ps({"/m/a.srt", "/m/a.mp4", "/o/b.srt"}), std::nullopt,
         {{}, fs::path("/m/a.mp4"), ps({"/m/a.srt"}), ps({"/o/b.srt"}), {}, {}, 0}},
        {"beside the open video", ps({"/v/x.srt", "/w/y.wav"}), fs::path("/v/open.mp4"),
         {{}, {}, ps({"/v/x.srt"}), ps({"/w/y.wav"}), {}, {}, 0}},
        {"audio alone opens", ps({"/m/a.wav", "/m/b.mp3", "/m/c.srt"}), std::nullopt,
         {{}, fs::path("/m/a.wav"), {}, {}, ps({"/m/b.mp3", "/m/c.srt"}), {}, 0}},
        {"not a local path", ps({"relative/a.mp4", "https:/host/a.mp4"}), std::nullopt,
         {{}, {}, {}, {}, {}, ps({"relative/a.mp4", "https:/host/a.mp4"}), 0}},
    };
    for (const auto& c : cases) {
        const drop::Plan got = drop::route(c.paths, c.current);
        EXPECT_EQ(got.images, c.want.images) << c.name;
        EXPECT_EQ(got.video, c.want.video) << c.name;
        EXPECT_EQ(got.companions, c.want.companions) << c.name;
        EXPECT_EQ(got.elsewhere, c.want.elsewhere) << c.name;
        EXPECT_EQ(got.need_video, c.want.need_video) << c.name;
        EXPECT_EQ(got.unsupported, c.want.unsupported) << c.name;
        EXPECT_EQ(got.ignored_videos, c.want.ignored_videos) << c.name;
    }
}

// A drop that SDL spreads over frames (begin, a file, a frame, a file, complete) reaches the
// pass once, whole: the first video opens and the notice counts the other.
TEST(AppDrop, SpreadDropIsRoutedOnce) {
    cw::test::WindowEnv env;
    ASSERT_TRUE(env.ok());
    cw::test::AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    // Real videos: a refused text file would pass for either having been opened.
    cw::test::make_clip(home.dir.path(), "a.mp4", {.seconds = 0.2, .audio = false});
    cw::test::make_clip(home.dir.path(), "b.mp4", {.seconds = 0.2, .audio = false});
    cw::test::WindowRun w;
    std::unique_ptr<App> app;
    auto push = [](Uint32 type, const fs::path* file) {
        SDL_Event e{};
        e.type = type;
        e.drop.file = file ? SDL_strdup(file->c_str()) : nullptr;
        SDL_PushEvent(&e);
    };
    const fs::path a = home.dir / "a.mp4", b = home.dir / "b.mp4";
    std::vector<std::function<void()>> steps = {
        [&] { push(SDL_DROPBEGIN, nullptr), push(SDL_DROPFILE, &a); },
        [&] { push(SDL_DROPFILE, &b), push(SDL_DROPCOMPLETE, nullptr); },
        [&] {},
        [&] {},
    };
    std::vector<std::size_t> drops_seen;
    std::size_t step = 0;
    w.create = [&](shell::CreationContext& cc) {
        app = cw::test::main_screen_app(std::nullopt, cc.waker);
    };
    w.frame = [&](shell::Frame& f) {
        drops_seen.push_back(f.drops.size());
        cw::app::ui::kit::begin_frame(&f.keys);
        app->logic(f);
        app->ui(f);
        cw::app::ui::kit::end_frame();
        if (w.frames < 3) {
            f.waker.repaint();
            return;
        }
        if (step == steps.size()) {
            f.waker.close();
            return;
        }
        steps[step++]();
        f.waker.repaint();
    };
    auto r = w.run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::count(drops_seen.begin(), drops_seen.end(), 1u), 1) << "one whole drop";
    EXPECT_EQ(logs.count_containing("drop: " + cw::i18n::tf("Drop.OneVideo", {"1"})), 1u);
    const auto& player = app->main->player;
    EXPECT_FALSE(player.refusal);
    EXPECT_EQ(player.opening_path ? player.opening_path : player.media ? std::optional(player.media->path) : std::nullopt,
              a)
        << "the first video";
    app.reset();
}

// Drags from an X client onto the real program: the uri-list arrives as one drop and its
// notice is the one the routing makes (read back from the program's log).
TEST(AppDrop, XdndDropsOnTheRealProgram) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    cw::test::WindowHome home;
    cw::settings::Settings seen;
    seen.onboarding_seen = true;
    fs::create_directories(home.config_dir());
    ASSERT_TRUE(seen.save(home.config_dir() / "config.v2.json"));
    const fs::path media = home.path() / "media";
    fs::create_directories(media / "folder");
    for (const char* f : {"a.mp4", "b.mp4", "a.srt", "x.srt", "y.srt", "g.gif"}) std::ofstream(media / f) << "bytes";
    std::ofstream(media / "x.png") << "a text file named like a picture";
    cw::test::Program p(home, {});
    auto w = cw::test::find_window(p, 60s);
    ASSERT_TRUE(w) << p.err();
    auto uris = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> out;
        for (const char* n : names) out.push_back(cw::test::file_uri((media / n).string()));
        return out;
    };
    const std::string line = "INFO  [Clipwright::app] drop: ";
    struct Case {
        const char* name;
        std::vector<std::string> uris;
        std::string logged;  // the notice, or a line of the chat view
        const char* or_logged = nullptr;
    } cases[] = {
        {"a video and a subtitle from its folder", uris({"a.mp4", "a.srt"}), "chat: companion a.srt ",  // included, or already by the scan
         "the dropped file waits for the folder's scan: "},
        {"a subtitle with nothing open", uris({"x.srt"}), line + "Open a video first to use x.srt"},
        {"a folder, a GIF and a text file named x.png", uris({"folder", "g.gif", "x.png"}),
         line + "Cannot use folder, g.gif: its file type is not supported"},
        {"the text file named x.png", uris({"x.png"}), "chat: dropped file refused"},
        {"mixed kinds", uris({"g.gif", "y.srt"}), line + "Unsupported type: g.gif \u00b7 Needs an open video: y.srt"},
        {"two videos", uris({"a.mp4", "b.mp4"}), line + "1 video opened, 1 ignored"},
    };
    for (const auto& c : cases) {
        cw::test::XdndSource source(w->id, c.uris, 300, 200);
        ASSERT_TRUE(source.started()) << c.name;
        ASSERT_TRUE(source.hovering(30s)) << c.name << ": " << source.output();
        ASSERT_TRUE(source.drop(30s)) << c.name << ": " << source.output();
        EXPECT_TRUE(cw::test::wait_until(
            [&] {
                const std::string log = home.log();
                return log.find(c.logged) != std::string::npos ||
                       (c.or_logged && log.find(c.or_logged) != std::string::npos);
            },
            30s, 50ms))
            << c.name << "\n" << home.log();
    }
    p.terminate();
    EXPECT_EQ(p.wait_exit(60s), 0) << p.err();
}
