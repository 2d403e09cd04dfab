// One frame of a scripted run at a time, over plain views and frames made without a window: the
// three done frames before a screenshot, the screenshot's result, the verdict and the close.
#include <gtest/gtest.h>

#include "app/script/script.h"
#include "app/script/checks.h"
#include "app/ui/shell/shell.h"
#include "support/env_var.h"
#include "support/tempdir.h"
#include "tests/app/script/fixture.h"

using namespace std::chrono_literals;
using namespace cw::app::script;
using cw::test::kT0;
using cw::test::ScriptViews;
namespace shell = cw::app::ui::shell;
namespace fs = std::filesystem;

namespace {

// Frames of a window that is not there: the commands they push and the pictures they deliver.
struct Frames {
    cw::app::ui::KeyLog keys;
    shell::WindowInfo info;
    std::vector<shell::WindowCommand> commands;
    ScriptViews views;
    Instant now = kT0;

    // One frame; `picture` is what the window hands over from the screenshot asked for.
    std::vector<shell::CommandKind> tick(Script& s, std::optional<shell::Screenshot> picture = std::nullopt) {
        commands.clear();
        shell::Frame f{keys, info, {}, now, std::move(picture), commands};
        World w = views.world();
        s.tick(f, w);
        now += 16ms;
        std::vector<shell::CommandKind> kinds;
        for (const auto& c : commands) kinds.push_back(c.kind);
        return kinds;
    }
};

shell::Screenshot picture(int w = 4, int h = 2) {
    shell::Screenshot p;
    p.size = {w, h};
    p.rgba.assign(static_cast<std::size_t>(w * h * 4), 200);
    return p;
}

using Kinds = std::vector<shell::CommandKind>;
const Kinds kNone{};
const Kinds kShot{shell::CommandKind::Screenshot};
const Kinds kClose{shell::CommandKind::Close};

template <class T>
bool holds(const Outcome::Value& v) {
    return std::holds_alternative<T>(v);
}

}  // namespace

// A step done on its first frame writes its screenshot on the third; the run then passes and
// the window is closed.
TEST(ScriptTick, DoneOnTheFirstFrameWritesOnTheThird) {
    cw::test::TempDir dir("cw-script-tick");
    Frames f;
    Script s = Script::make(dir.path(), Scenario::Smoke);
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(f.views.mouse.queued().size(), 1u);  // the pointer primed with one "gone"
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(s.done_frames, 2u);
    EXPECT_EQ(f.tick(s), kShot);
    EXPECT_TRUE(s.capture_pending);
    EXPECT_EQ(f.tick(s), kNone);  // the picture is still on its way: nothing happens
    EXPECT_EQ(s.done_frames, 3u);
    EXPECT_FALSE(fs::exists(dir.path() / "01-empty.png"));
    EXPECT_EQ(f.tick(s, picture()), kNone);  // written, and the verdict recorded
    EXPECT_TRUE(fs::exists(dir.path() / "01-empty.png"));
    EXPECT_TRUE(holds<Passed>(s.outcome->result()));
    EXPECT_EQ(f.tick(s), kClose);
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(f.tick(s), kNone);  // finished: every later frame does nothing
    EXPECT_EQ(f.views.mouse.queued().size(), 1u);
}

// A wait between done frames does not start the count again.
TEST(ScriptTick, AWaitDoesNotResetTheCount) {
    cw::test::TempDir dir("cw-script-tick");
    Frames f;
    Script s = Script::make(dir.path(), Scenario::VideoOpen);
    f.views.show_picture();
    EXPECT_EQ(f.tick(s), kNone);
    f.views.player.media.reset();
    f.views.player.opening_path = f.views.video;  // opening again: a wait
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(s.done_frames, 1u);
    f.views.player.opening_path.reset();
    f.views.show_picture();
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(f.tick(s), kShot);
}

// Each written screenshot moves the run to the next step with the step's progress cleared; a
// failure becomes the verdict, is acted on one frame later, and nothing later changes it.
TEST(ScriptTick, StepsMoveOnAndTheFirstFailureIsTheVerdict) {
    ::unsetenv(kVideoVariable);
    cw::test::TempDir dir("cw-script-tick");
    Frames f;
    Script s = Script::make(dir.path(), Scenario::Full);
    s.clicked = s.history_checked = s.settings_asked = true;
    s.asked_at = kT0;
    for (int i = 0; i < 3; ++i) f.tick(s);
    EXPECT_EQ(f.tick(s, picture()), kNone);
    EXPECT_EQ(s.step, 1u);
    EXPECT_EQ(s.done_frames, 0u);
    EXPECT_FALSE(s.clicked || s.history_checked || s.settings_asked || s.step_started || s.playing_since);
    EXPECT_EQ(s.asked_at, kT0);  // kept for the whole run
    EXPECT_TRUE(holds<std::monostate>(s.outcome->result()));
    EXPECT_EQ(f.tick(s), kNone);  // "full" without its video fails
    auto verdict = s.outcome->result();
    ASSERT_TRUE(holds<Failed>(verdict));
    EXPECT_EQ(std::get<Failed>(verdict).text, "CLIPWRIGHT_SCRIPT_VIDEO names no video");
    EXPECT_EQ(f.tick(s), kClose);
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(std::get<Failed>(s.outcome->result()).text, "CLIPWRIGHT_SCRIPT_VIDEO names no video");
    EXPECT_TRUE(fs::exists(dir.path() / "01-empty.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "02-video-open.png"));
}

// The screenshot that cannot be written fails the run with the writer's text.
TEST(ScriptTick, AScreenshotThatCannotBeWrittenFailsTheRun) {
    cw::test::TempDir dir("cw-script-tick");
    Frames f;
    Script s = Script::make(dir.path() / "missing", Scenario::Settings);
    for (int i = 0; i < 3; ++i) f.tick(s);
    f.tick(s, picture());
    auto verdict = s.outcome->result();
    ASSERT_TRUE(holds<Failed>(verdict));
    EXPECT_EQ(std::get<Failed>(verdict).text,
              "cannot create " + (dir.path() / "missing" / "05-settings.png").string() + " (No such file or directory)");
    EXPECT_EQ(f.tick(s), kClose);
}

// A passed "playing-10s" leaves the window open; a failed one closes it.
TEST(ScriptTick, APassedPlayingTenSecondsLeavesTheWindowOpen) {
    cw::test::TempDir dir("cw-script-tick");
    Frames f;
    Script s = Script::make(dir.path(), Scenario::Playing10s);
    f.views.show_picture({1, 0}, {1, 500'000'000});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(f.tick(s), kNone);
    EXPECT_EQ(f.tick(s), kShot);
    f.tick(s, picture());
    EXPECT_TRUE(holds<Passed>(s.outcome->result()));
    EXPECT_EQ(f.tick(s), kNone);
    EXPECT_TRUE(s.finished);
    EXPECT_TRUE(fs::exists(dir.path() / "08-playing-10s.png"));

    Frames g;
    Script t = Script::make(dir.path(), Scenario::Playing10s);
    g.views.player.refusal = "gone";
    g.tick(t);
    EXPECT_EQ(g.tick(t), kClose);
}
