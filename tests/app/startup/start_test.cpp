/*
 * Checks how a command line becomes a decision to run, to print the version, to quit the running
 * copy or to refuse, and how a file is then handed to a copy already running. The command-line
 * tests flatten the answer to one string through verdict, so a table can compare whole outcomes.
 * The path and hand-over tests change the current folder, which belongs to the whole process, and
 * read warnings from a shared log capture that must be fresh or cleared before each check.
 */
#include "app/startup/start.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <variant>

#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::app;
using start::Args;
namespace fs = std::filesystem;

namespace {

// A compact picture of what start answered, for the table below.
std::string verdict(const start::Invocation& inv) {
    if (std::holds_alternative<start::Version>(inv)) return "version";
    if (std::holds_alternative<start::QuitRunningCopy>(inv)) return "quit";
    if (auto* r = std::get_if<start::Refusal>(&inv)) return "refused: " + r->text;
    // Run is the one alternative left here; std::get throws if the variant holds something else.
    const auto& o = std::get<start::Run>(inv).options;
    // The parts are appended in a fixed order, whatever the order of the arguments, so expected
    // strings list open, theme, script, then first-frame.
    std::string s = "run";
    if (o.open) s += " open=" + o.open->native();
    if (o.theme) s += o.theme == ui::ThemeKind::Pearl ? " pearl" : " graphite";
    if (o.script) s += " script=" + std::string(script::name(o.script->scenario)) + " dir=" + o.script->screenshot_dir.native();
    if (o.exit_after_first_frame) s += " first-frame";
    return s;
}

}  // namespace

TEST(Start, CommandLines) {
    const std::string unknown_tail =
        "», only --version, --quit, --exit-after-first-frame, --script, --screenshot-dir, --open and --theme are "
        "accepted, or a bare video path";
    // The byte 0xff never occurs in UTF-8. A path must keep it untouched, while text shown to the
    // user has U+FFFD in its place.
    const std::string bad = "a\xff.mp4";
    // Arguments are read left to right and the first decisive one ends the reading: --version
    // before --bogus answers, after it the refusal stands. An option takes the next argument as
    // its value even if it looks like an option, and after -- the next argument is a path. A
    // repeated option keeps its last value, but of several bare paths the first one opens. What
    // one option needs from another is judged on the whole line, so compare accepts a video given
    // after it.
    struct Case {
        Args args;
        std::string expected;
    } cases[] = {
        {{}, "run"},
        {{"--theme", "pearl", "--version"}, "version"},
        {{"--bogus", "--version"}, "refused: unknown argument « --bogus " + unknown_tail},
        {{"--version", "--bogus"}, "version"},
        {{"--open", "a.mp4", "--quit", "--bogus"}, "quit"},
        {{"-"}, "refused: unknown argument « - " + unknown_tail},
        {{"-x"}, "refused: unknown argument « -x " + unknown_tail},
        {{"--theme=pearl"}, "refused: unknown argument « --theme=pearl " + unknown_tail},
        {{"--VERSION"}, "refused: unknown argument « --VERSION " + unknown_tail},
        {{"a.mp4", "b.mp4"}, "run open=a.mp4"},
        {{"--open", "a.mp4", "b.mp4"},
         "refused: a bare video path and --open <video> were both given, only one video may open"},
        {{"a.mp4", "--open", "b.mp4"}, "refused: --open was given after a bare video path, only one video may open"},
        {{"a.mp4", "--open"}, "refused: --open needs a video file"},
        {{"--open", "a.mp4", "--open", "b.mp4"}, "run open=b.mp4"},
        {{"--open", "--version"}, "run open=--version"},
        {{"--", "--version"}, "run open=--version"},
        {{"--", "--", "x"}, "run open=--"},
        {{""}, "run open="},
        {{bad}, "run open=" + bad},
        {{"--open", bad}, "run open=" + bad},
        {{"--theme", "graphite"}, "run graphite"},
        {{"--theme", "pearl", "--theme", "graphite"}, "run graphite"},
        {{"--theme", "Pearl"}, "refused: unknown theme « Pearl », known themes: pearl, graphite"},
        {{"--theme", "--open"}, "refused: unknown theme « --open », known themes: pearl, graphite"},
        {{"--theme"}, "refused: --theme needs a theme name"},
        {{"--theme", bad}, "refused: --theme needs a theme name written in UTF-8, not « a\xEF\xBF\xBD.mp4 »"},
        {{"--script", "chat", "--screenshot-dir", "shots"}, "run script=chat dir=shots"},
        {{"--script", "compare", "--screenshot-dir", "shots"},
         "refused: the scenario « compare » needs --open <video>"},
        {{"--script", "compare", "--screenshot-dir", "shots", "v.mp4"}, "run open=v.mp4 script=compare dir=shots"},
        {{"--script", "retry", "--open", "v.mp4", "--screenshot-dir", "s"}, "run open=v.mp4 script=retry dir=s"},
        {{"--script", "smoke"}, "refused: --script needs --screenshot-dir <folder>"},
        {{"--screenshot-dir", "shots"}, "refused: --screenshot-dir is only meaningful with --script"},
        {{"--screenshot-dir"}, "refused: --screenshot-dir needs a folder"},
        {{"--script"}, "refused: --script needs a scenario name"},
        {{"--script", "Smoke"},
         "refused: unknown scenario « Smoke », known scenarios: smoke, video-open, playing, playing-10s, subtitles, "
         "chat, chat-seek, compare, retry, settings, full"},
        {{"--script", "smoke", "--script", "full", "--screenshot-dir", "a", "--screenshot-dir", "b"},
         "run script=full dir=b"},
        {{"--exit-after-first-frame", "--exit-after-first-frame"}, "run first-frame"},
        // An earlier refusal wins over a later --version.
        {{"--theme", "x", "--version"}, "refused: unknown theme « x », known themes: pearl, graphite"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets make an empty argument and the borders between arguments visible in a failure.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(verdict(start::start(c.args)), c.expected) << shown;
    }
}

TEST(Start, ExtraBarePathIsLoggedAndTheFirstOpens) {
    auto& log = cw::test::fresh_log_capture();
    EXPECT_EQ(verdict(start::start({"a.mp4", "b\xff"})), "run open=a.mp4");
    EXPECT_TRUE(log.has(cw::log::Level::Warn, "Clipwright",
                        "ignoring the extra video path « b\xEF\xBF\xBD », the first one is the one that opens"));
}

TEST(Start, ScenarioTable) {
    // Bit N of 0x1de: scenario N needs a file.
    const bool needs[] = {false, true, true, true, true, false, true, true, true, false, false};
    // 0x1de is 1 1101 1110 in binary, so bits 1 to 4 and 6 to 8 are set, matching the true
    // entries. The bound must equal the length of needs.
    for (std::size_t i = 0; i < 11; ++i) {
        auto s = static_cast<script::Scenario>(i);
        EXPECT_EQ(script::needs_file(s), needs[i]) << script::name(s);
        // Each name must lead back to its own scenario, so two scenarios sharing a name would fail
        // here.
        EXPECT_EQ(script::scenario_named(script::name(s)), s);
    }
    auto inv = start::start({"--script", "full", "--screenshot-dir", "d"});
    const auto& sc = *std::get<start::Run>(inv).options.script;
    // The steps begin in plain order, each index holding itself.
    EXPECT_EQ(sc.full_steps, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sc.step, 0u);
    // The monostate stands for a script that has no result yet.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sc.outcome->result()));
    EXPECT_FALSE(sc.step_started || sc.asked_at || sc.click_target || sc.finished || sc.capture_pending);
}

// Only the text is tidied: doubled slashes, single dots and a trailing slash go, but .. stays. If
// /a is a symbolic link, /a/../b need not be /b, and telling would take a look at the disk.
TEST(Start, AbsolutePathsWithoutTheFileSystem) {
    cw::test::TempDir dir;
    cw::test::CurrentDir here(dir.path());
    // Read back after the change of folder, because the system may report the temporary folder
    // under another spelling if a link leads to it.
    std::string cwd = fs::current_path().native();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/a//b/./c/", "/a/b/c"},
        {"/a/../b", "/a/../b"},
        {"v.mp4", cwd + "/v.mp4"},
        {"./x/../y", cwd + "/x/../y"},
        {"link/v\xff.mp4", cwd + "/link/v\xff.mp4"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        auto r = start::absolute_lexical(c.in);
        ASSERT_TRUE(r.has_value()) << c.in;
        EXPECT_EQ(r->native(), c.out) << c.in;
    }
    auto empty = start::absolute_lexical("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");
}

TEST(Start, HandOverMessages) {
    auto& log = cw::test::fresh_log_capture();
    using instance::Message;
    EXPECT_EQ(start::hand_over_message(std::nullopt), Message::show());
    EXPECT_EQ(start::hand_over_message(fs::path("/v.mp4")), Message::open("/v.mp4"));
    // An empty path is not the same as no path: it still wakes the running copy, but with a
    // warning.
    EXPECT_EQ(start::hand_over_message(fs::path("")), Message::show());
    EXPECT_TRUE(log.has(cw::log::Level::Warn, "Clipwright",
                        "the file to open has no absolute path (cannot make an empty path absolute), the running copy "
                        "is only woken"));
    // Both paths are already absolute, so they get past that step and fail as messages, one for
    // its line break and one for its 9001 bytes.
    for (std::string p : {std::string("/a\nb.mp4"), std::string("/") + std::string(9000, 'x')}) {
        // Otherwise the warning of the previous round would satisfy the check in this one.
        log.clear();
        EXPECT_EQ(start::hand_over_message(fs::path(p)), Message::show());
        EXPECT_TRUE(log.has(cw::log::Level::Warn, "Clipwright",
                            "the file to open cannot be handed over, the running copy is only woken"));
    }
    // The current folder is gone: the path cannot be made absolute.
    {
        cw::test::TempDir dir;
        fs::create_directory(dir / "gone");
        cw::test::CurrentDir here(dir / "gone");
        // Linux allows removing the folder a process stands in; asking for the current folder then
        // fails. The path below is relative because an absolute one would not need that folder.
        fs::remove(dir / "gone");
        log.clear();
        EXPECT_EQ(start::hand_over_message(fs::path("v.mp4")), Message::show());
        // Only the beginning is compared, as the reason in the parentheses comes from the system.
        EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "the file to open has no absolute path ("));
    }
}
