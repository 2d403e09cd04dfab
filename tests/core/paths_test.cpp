/*
 * Checks how folder paths are derived from an Environment value, so Windows and macOS rules can be
 * tested on whatever host runs the tests. Results go through str, which turns an absent folder
 * into nullopt and a present one into its exact text. Two tests reach outside that pattern: one
 * changes the process environment for the argument-free home_dir, and one writes a real
 * user-dirs.dirs into a temporary home for videos_dir to read.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw::paths;

namespace {
// Leaves e.system at its default, so the XDG results expected below depend on that default
// selecting the Linux rules.
Environment linux_env(std::optional<std::string> home, std::optional<std::string> config = {},
                      std::optional<std::string> data = {}) {
    Environment e;
    e.home = std::move(home);
    e.xdg_config_home = std::move(config);
    e.xdg_data_home = std::move(data);
    return e;
}
// Comparing text is stricter than comparing fs::path values, whose equality goes element by
// element and so treats "a//b" and "a/b" as equal.
std::optional<std::string> str(const std::optional<fs::path>& p) {
    if (!p) return std::nullopt;
    return p->string();
}
}  // namespace

TEST(Paths, FoldersFromTheEnvironment) {
    struct Case {
        Environment env;
        std::optional<std::string> config_dir, data_dir;
    };
    // A relative XDG value such as "rel" is passed over in favour of the home folder, while
    // absolute ones are enough without any home, as the last row shows.
    const Case cases[] = {
        {linux_env("/home/u"), "/home/u/.config/Clipwright", "/home/u/.local/share/Clipwright"},
        {linux_env("/home/u", "rel", "data"), "/home/u/.config/Clipwright", "/home/u/.local/share/Clipwright"},
        {linux_env("/home/u", "/c", "/srv/d/"), "/c/Clipwright", "/srv/d/Clipwright"},
        {linux_env(""), std::nullopt, std::nullopt},
        {linux_env("home/u"), std::nullopt, std::nullopt},
        {linux_env(std::nullopt, "/c", "/d"), "/c/Clipwright", "/d/Clipwright"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(config_dir(c.env)), c.config_dir);
        EXPECT_EQ(str(data_dir(c.env)), c.data_dir);
    }
    // An empty or relative HOME leaves no home and no videos folder either.
    for (const char* home : {"", "home/u"}) {
        // The usable XDG values are there to show that they do not stand in for a bad home.
        EXPECT_EQ(home_dir(linux_env(home, "/c", "/d")), std::nullopt) << home;
        EXPECT_EQ(videos_dir(linux_env(home, "/c", "/d")), std::nullopt) << home;
    }
    // A trailing slash in XDG_DATA_HOME names the same folder.
    EXPECT_TRUE(same_components(*data_dir(linux_env("/h", {}, "/srv/d/")), "/srv/d/Clipwright"));
}

TEST(Paths, OtherSystemsFromSnapshots) {
    Environment w;
    w.system = SystemKind::Windows;
    w.home = "C:\\Users\\u";
    w.appdata = "C:\\Users\\u\\AppData\\Roaming";
    w.local_appdata = "\\\\server\\share";
    EXPECT_EQ(str(home_dir(w)), "C:\\Users\\u");
    // The share's backslashes stay as given and only the joint before the folder name is a forward
    // slash.
    EXPECT_EQ(str(data_dir(w)), "\\\\server\\share/Clipwright");
    EXPECT_EQ(legacy_dir_candidates(w).size(), 1u);

    Environment m;
    m.system = SystemKind::MacOs;
    m.home = "/Users/u";
    EXPECT_EQ(str(config_dir(m)), "/Users/u/Library/Application Support/Clipwright");
    auto legacy = legacy_dir_candidates(m);
    ASSERT_EQ(legacy.size(), 2u);
    EXPECT_EQ(legacy[1].string(), "/Users/u/.config/Wrightclip");
    m.xdg_config_home = "/Users/u/Library//Application Support/";  // the same folder as config_root
    // One of the two candidates drops out once it names the current config folder, despite the
    // doubled and trailing slashes.
    EXPECT_EQ(legacy_dir_candidates(m).size(), 1u);
    EXPECT_EQ(str(videos_dir(m)), "/Users/u/Movies");

    EXPECT_EQ(legacy_dir_candidates(linux_env("/h")).size(), 1u);
    EXPECT_TRUE(legacy_dir_candidates(linux_env("")).empty());
}

TEST(Paths, HomeFallsBackToUserProfile) {
    // HOME has to go first, so that only USERPROFILE can supply the answer.
    unsetenv("HOME");
    setenv("USERPROFILE", "/home/u", 1);
    EXPECT_EQ(str(home_dir()), "/home/u");
}

TEST(Paths, VideosFolderFromUserDirs) {
    cw::test::TempDir dir("cw-paths");
    const fs::path& home = dir.path();
    std::string h = home.string();
    struct Case { std::string file; std::string expect; };
    const Case cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Clips\"\n", h + "/Clips"},
        {"XDG_VIDEOS_DIR=\"/srv/v\"\nXDG_VIDEOS_DIR=\"rel\"\n", h + "/Videos"},  // the last line decides
        {"XDG_VIDEOS_DIR=\"rel\"\nXDG_VIDEOS_DIR=\"/srv/v\"\r\n", "/srv/v"},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", h + "/Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/\"\n", h + "/Videos"},
        {"XDG_VIDEOS_DIR=\"$HOMEx/v\"\n", h + "/Videos"},
        {"   XDG_VIDEOS_DIR=/srv/w   \n", "/srv/w"},
        {"# XDG_VIDEOS_DIR=/srv/w\n", h + "/Videos"},
        {"XDG_VIDEOS_DIR=\"\"\n", h + "/Videos"},
        {"XDG_VIDEOS_DIR=/srv/\xFF\n", h + "/Videos"},  // not UTF-8
        {"", h + "/Videos"},
    };
    fs::create_directories(home / ".config");
    for (const auto& c : cases) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before videos_dir reads it. Opening truncates the previous case, and binary mode keeps
        // "\r\n" as written.
        std::ofstream(home / ".config" / "user-dirs.dirs", std::ios::binary) << c.file;
        EXPECT_EQ(str(videos_dir(linux_env(h))), c.expect) << c.file;
    }
    // A missing file must give the same answer as an empty one.
    fs::remove(home / ".config" / "user-dirs.dirs");
    EXPECT_EQ(str(videos_dir(linux_env(h))), h + "/Videos");
    EXPECT_EQ(videos_dir(linux_env(std::nullopt, "/c")), std::nullopt);
}

TEST(Paths, SameComponents) {
    EXPECT_TRUE(same_components("/usr/bin", "/usr/bin/"));
    EXPECT_TRUE(same_components("/usr//bin", "/usr/./bin"));
    // ".." is compared as a component of its own and not resolved; with symbolic links,
    // /usr/lib/.. need not be /usr.
    EXPECT_FALSE(same_components("/usr/bin", "/usr/lib/../bin"));
    EXPECT_FALSE(same_components("/usr/bin", "usr/bin"));
}
