#include "core/ffmpeg/locate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::ffmpeg;
namespace fs = std::filesystem;
using cw::log::Level;

namespace {

// The log target that the expectations below filter on, so messages from other modules do not
// disturb them.
constexpr std::string_view kTarget = "clipwright_core::ffmpeg::locate";

// Builds a line of shell, not the output itself: the doubled backslashes reach the script as \n,
// and its printf turns them into line feeds. The word must hold no quote or percent sign, which
// the shell or printf would interpret.
std::string banner(const std::string& tool, const std::string& word) {
    return "printf '" + tool + " version " + word + " Copyright (c) 2000-2026\\nbuilt with gcc\\n'\n";
}

// A folder with stand-in programs; an empty body leaves that program out.
fs::path make_folder(const test::TempDir& dir, const std::string& name, const std::string& ffmpeg_body,
                     const std::string& ffprobe_body) {
    auto folder = dir / name;
    fs::create_directories(folder);
    if (!ffmpeg_body.empty()) test::write_script(folder / "ffmpeg", ffmpeg_body);
    if (!ffprobe_body.empty()) test::write_script(folder / "ffprobe", ffprobe_body);
    return folder;
}

// Leaves extra and installed empty, so nothing from the machine running the test slips into the
// search.
locate::Candidates only(std::optional<fs::path> configured, std::vector<fs::path> path = {}) {
    locate::Candidates c;
    c.configured = std::move(configured);
    c.path = std::move(path);
    return c;
}

// Sets an environment variable for the life of the object.
struct EnvScope {
    std::string key;
    std::optional<std::string> old;
    EnvScope(std::string k, std::optional<std::string> value) : key(std::move(k)) {
        // Copied at once, because the pointer from getenv may no longer be valid after the setenv
        // below.
        if (const char* v = std::getenv(key.c_str())) old = v;
        if (value) ::setenv(key.c_str(), value->c_str(), 1);
        else ::unsetenv(key.c_str());
    }
    // A variable that was not set before is removed, not set to an empty text. Two scopes on one
    // key undo correctly because locals are destroyed in reverse order.
    ~EnvScope() {
        if (old) ::setenv(key.c_str(), old->c_str(), 1);
        else ::unsetenv(key.c_str());
    }
};

}  // namespace

TEST(Locate, PathFolders) {
    struct Case {
        // Only absolute entries are kept, in their order: empty ones, "bin" and "./d" are dropped.
        // A trailing slash stays, so "/usr/bin/" is not rewritten.
        std::string value;
        std::vector<fs::path> folders;
    } cases[] = {
        {"/usr/local/bin::bin:/usr/bin/", {"/usr/local/bin", "/usr/bin/"}},
        {"", {}},
        {":::", {}},
        {"/a b/c:./d:/e", {"/a b/c", "/e"}},
    };
    for (const auto& c : cases) EXPECT_EQ(locate::path_folders(c.value), c.folders) << c.value;
}

TEST(Locate, CandidatesFromSystem) {
    EnvScope path("PATH", "/usr/local/bin::bin:/usr/bin/");
    EnvScope data("XDG_DATA_HOME", "/srv/data");
    auto c = locate::Candidates::from_system(fs::path("/opt/ff"), {fs::path("/x")});
    EXPECT_EQ(c.configured, fs::path("/opt/ff"));
    EXPECT_EQ(c.extra, std::vector<fs::path>{"/x"});
    EXPECT_EQ(c.installed, fs::path("/srv/data/Clipwright/ffmpeg"));
    EXPECT_EQ(c.path, (std::vector<fs::path>{"/usr/local/bin", "/usr/bin/"}));

    // These scopes cover the ones above until the test ends. HOME is cleared as well, since the
    // XDG rules fall back on it when XDG_DATA_HOME is missing.
    EnvScope no_path("PATH", std::nullopt);
    EnvScope no_home("HOME", std::nullopt);
    EnvScope no_data("XDG_DATA_HOME", std::nullopt);
    auto none = locate::Candidates::from_system(std::nullopt);
    EXPECT_FALSE(none.configured);
    EXPECT_FALSE(none.installed);
    EXPECT_TRUE(none.path.empty());
    // An empty candidate list is an ordinary failure with a count of zero.
    auto r = locate::locate(none);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tried, 0u);
    EXPECT_EQ(r.error().message(), "no folder held an ffmpeg and ffprobe that answer -version (0 tried)");
}

TEST(Locate, BannerVersion) {
    struct Case {
        // The banner must start at the first byte with the tool's name, one blank and "version",
        // in exactly this case. White space after that is skipped, Unicode blanks included, and
        // the version is the run of text up to the next white space. If the first line has none,
        // there is no version, even when more lines follow.
        std::string output;
        std::optional<std::string> word;
    } cases[] = {
        {"ffmpeg version 9.1 Copyright (c) 2000-2026\nbuilt with gcc\n", "9.1"},
        {"ffmpeg version 9.1 Copyright\r\nbuilt\r\n", "9.1"},
        {"ffmpeg version 9.1\r\n", "9.1"},
        {"ffmpeg version 5.1.9-0+deb12u1", "5.1.9-0+deb12u1"},  // no line feed at all
        {"ffmpeg version  \t n7.0\x0b" "x\n", "n7.0"},           // blanks skipped, vertical tab ends it
        {"ffmpeg version \xE3\x80\x80" "N-1\xC2\xA0" "rest\n", "N-1"},  // U+3000 and U+00A0 are white space
        {"ffmpeg version\n", std::nullopt},
        {"ffmpeg version \n", std::nullopt},
        {"ffmpeg version  \t\r\n", std::nullopt},
        {"ffmpeg  version 9.1\n", std::nullopt},
        {"ffprobe version 9.1\n", std::nullopt},
        {"FFmpeg version 9.1\n", std::nullopt},
        {"\nffmpeg version 9.1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locate::banner_version(c.output, "ffmpeg"), c.word) << c.output;
}

TEST(Locate, VersionOfRejections) {
    ASSERT_TRUE(test::log_capture_installed());
    test::TempDir dir;
    // The second row prints a sound ffmpeg banner, exits with 2 and is asked as ffprobe; the
    // reason is still "-version failed", so the exit status is judged before the banner. Only the
    // sleeping row has a short deadline, which leaves the others ample time on a slow machine.
    struct Case {
        std::string body;
        std::chrono::milliseconds deadline;
        std::string reason;  // after "<path> rejected: "
    } cases[] = {
        {"exit 1", std::chrono::milliseconds(5000), "-version failed"},
        {banner("ffmpeg", "9.1") + "exit 2", std::chrono::milliseconds(5000), "-version failed"},
        {"echo hello", std::chrono::milliseconds(5000), "not an ffprobe banner"},
        {"exec sleep 30", std::chrono::milliseconds(100), "did not answer in time"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets a program of its own, tool0 to tool3, so a message can be matched to its
        // row by the path.
        auto program = dir / ("tool" + std::to_string(n++));
        test::write_script(program, c.body);
        test::log_capture().clear();
        EXPECT_EQ(locate::version_of(program, "ffprobe", c.deadline), std::nullopt) << c.body;
        EXPECT_TRUE(test::log_capture().has(Level::Debug, kTarget, program.string() + " rejected: " + c.reason))
            << c.body;
    }
    test::log_capture().clear();
    // A program that cannot be started gives no version either, and the log carries the system's
    // own error text.
    EXPECT_EQ(locate::version_of(dir / "missing", "ffmpeg", std::chrono::seconds(5)), std::nullopt);
    EXPECT_TRUE(test::log_capture().has(Level::Debug, kTarget,
                                        (dir / "missing").string() +
                                            " rejected: could not start: No such file or directory"));
}

TEST(Locate, FirstWorkingFolderWinsAndRejectionsAreLogged) {
    ASSERT_TRUE(test::log_capture_installed());
    test::TempDir dir;
    // The folders up to bad_banner each fail for a different reason. Here the name ffmpeg belongs
    // to a folder, so a plain test for existence would let it through.
    auto not_file = make_folder(dir, "dir-ffmpeg", "", banner("ffprobe", "9.1"));
    fs::create_directory(not_file / "ffmpeg");
    auto no_probe = make_folder(dir, "no-probe", banner("ffmpeg", "9.1"), "");
    auto bad_banner = make_folder(dir, "bad", "echo 'ffmpeg  version 9.1'", banner("ffprobe", "9.1"));
    auto good = make_folder(dir, "good", banner("ffmpeg", "7.0"), banner("ffprobe", "7.0"));
    auto later = make_folder(dir, "later", banner("ffmpeg", "6.0"), banner("ffprobe", "6.0"));

    test::log_capture().clear();
    // The configured folder is examined before those of the path. Both good and later would pass,
    // so the result shows that the first one wins.
    auto c = only(not_file, {dir / "absent", no_probe, bad_banner, good, later});
    auto r = locate::locate(c);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ffmpeg, good / "ffmpeg");
    EXPECT_EQ(r->ffprobe, good / "ffprobe");
    EXPECT_EQ(r->version, "7.0");
    EXPECT_EQ(r->clone().version, "7.0");

    auto msgs = test::log_capture().messages(kTarget);
    // The whole list is compared, so it also shows that later was never examined. Only ffmpeg is
    // checked for being a file, and a folder failing there is dropped without a word about its
    // ffprobe; a missing ffprobe shows up only when it cannot be started.
    std::vector<std::string> expected = {
        (not_file / "ffmpeg").string() + " rejected: not a file",
        (dir / "absent" / "ffmpeg").string() + " rejected: not a file",
        (no_probe / "ffprobe").string() + " rejected: could not start: No such file or directory",
        (bad_banner / "ffmpeg").string() + " rejected: not an ffmpeg banner",
        "ffmpeg 7.0 found in " + good.string(),
    };
    EXPECT_EQ(msgs, expected);
    // The list above compares texts only, so the level is checked here.
    EXPECT_TRUE(test::log_capture().has(Level::Info, kTarget, "ffmpeg 7.0 found in " + good.string()));
}

TEST(Locate, SymlinkedProgramPasses) {
    test::TempDir dir;
    auto real = make_folder(dir, "real", banner("ffmpeg", "7.1"), banner("ffprobe", "7.1"));
    auto linked = dir / "linked";
    fs::create_directory(linked);
    fs::create_symlink(real / "ffmpeg", linked / "ffmpeg");
    fs::create_symlink(real / "ffprobe", linked / "ffprobe");
    auto r = locate::locate(only(linked));
    ASSERT_TRUE(r.has_value());
    // The check for a file follows links, but the result keeps the link's own path and does not
    // resolve it.
    EXPECT_EQ(r->ffmpeg, linked / "ffmpeg");
    EXPECT_EQ(r->version, "7.1");
}

TEST(Locate, DifferentVersionsWarnButPass) {
    ASSERT_TRUE(test::log_capture_installed());
    test::TempDir dir;
    // Mixed versions do not reject a folder: ffmpeg's version is the one reported and the
    // difference is only logged as a warning.
    auto folder = make_folder(dir, "mixed", banner("ffmpeg", "9.1"), banner("ffprobe", "8.0"));
    test::log_capture().clear();
    auto r = locate::locate(only(folder));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->version, "9.1");
    EXPECT_TRUE(test::log_capture().has(Level::Warn, kTarget,
                                        (folder / "ffprobe").string() + " answers 8.0, \"" +
                                            (folder / "ffmpeg").string() + "\" answers 9.1"));
}

TEST(Locate, SameFolderIsExaminedOnce) {
    ASSERT_TRUE(test::log_capture_installed());
    test::TempDir dir;
    auto folder = make_folder(dir, "broken", "exit 1", "exit 1");
    test::log_capture().clear();
    // One folder is named five times across the four sources, with a trailing slash, a doubled
    // slash and a "/./" among the spellings. They must be recognised as the same folder, or tried
    // would be more than 1.
    auto c = only(fs::path(folder.string() + "/"), {folder, fs::path(dir.path().string() + "//broken")});
    c.extra = {fs::path(dir.path().string() + "/./broken")};
    c.installed = folder;
    auto r = locate::locate(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tried, 1u);
    EXPECT_EQ(r.error().message(), "no folder held an ffmpeg and ffprobe that answer -version (1 tried)");
    EXPECT_EQ(test::log_capture().messages(kTarget).size(), 2u);  // ffmpeg and ffprobe, once each
}

TEST(Locate, RealFfmpeg) {
    // Needs both programs in /usr/bin; the version itself is left open, except that it must be a
    // single word.
    auto r = locate::locate(only(std::nullopt, {"/usr/bin"}));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ffmpeg, fs::path("/usr/bin/ffmpeg"));
    EXPECT_EQ(r->ffprobe, fs::path("/usr/bin/ffprobe"));
    EXPECT_FALSE(r->version.empty());
    EXPECT_EQ(r->version.find(' '), std::string::npos);
}

// Each stand-in answers only once it has seen the other one start, so the folder passes
// only when the two banners are asked for at the same time; ffmpeg's also checks that
// a thread named "ffmpeg-version" of its parent is waiting for it.
TEST(Locate, BannersAreAskedAtTheSameTimeOnTheVersionThread) {
    test::TempDir dir;
    // Returns the start of a script: it creates its own mark, then looks for the other's up to 400
    // times with 0.01 s between, about 4 s in all, and exits with 1 if the mark never comes. Were
    // the programs run one after the other, the first would give up and the folder would be
    // rejected.
    auto wait_for = [](const std::string& mine, const std::string& other) {
        return "d=$(dirname \"$0\"); : > \"$d/" + mine + "\"\n"
               "i=0; while [ ! -e \"$d/" + other + "\" ] && [ $i -lt 400 ]; do sleep 0.01; i=$((i+1)); done\n"
               "[ -e \"$d/" + other + "\" ] || exit 1\n";
    };
    // The -x makes grep match the whole thread name, so a longer name that merely contains it does
    // not pass. The check reads /proc and so works on Linux only, where a thread name may have 15
    // characters; this one has 14.
    auto folder = make_folder(
        dir, "pair",
        wait_for("ffmpeg.started", "ffprobe.started") +
            "grep -qx ffmpeg-version /proc/$PPID/task/*/comm || exit 1\n" + banner("ffmpeg", "7.0"),
        wait_for("ffprobe.started", "ffmpeg.started") + banner("ffprobe", "7.0"));
    auto r = locate::locate(only(folder));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->version, "7.0");
}
