/*
 * Exercises folder listing, start folders, name helpers and picker detection against real
 * temporary folders, links and a session bus. Listing tests fill a folder, call list_dir and
 * compare the names in order before looking at single entries by index. Name tests mostly compare
 * strings, though free_name looks at the disk. Picker tests change PATH, the bus address or the
 * working directory, which belong to the whole process, so what they restore and when matters to
 * whatever runs next.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "core/files.h"
#include "support/files_env.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
using test::write_bytes;

namespace {

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> names(const std::vector<files::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

}  // namespace

TEST(FilesListDir, FoldersFirstThenKnownMediaCaseInsensitively) {
    test::TempDir dir;
    write_bytes(dir / "a.MP4", "12345");
    write_bytes(dir / "B.mkv", "");
    write_bytes(dir / "c.txt", "");  // subtitle kind: listed
    write_bytes(dir / "d.doc", "");  // unknown extension
    write_bytes(dir / ".hidden.mp4", "");
    write_bytes(dir / "x.nut", "");
    fs::create_directory(dir / "Zed");
    fs::create_directory(dir / "alpha");
    fs::create_directory(dir / ".git");
    ::mkfifo((dir / "pipe.mp4").c_str(), 0600);

    auto r = files::list_dir(dir.path());
    ASSERT_TRUE(r) << r.error().message();
    // Folders come first, and each group sorts by lower-case name: "alpha" precedes "Zed", where
    // plain byte order would put the capital first. The pipe is missing despite its .mp4 ending,
    // because the extension alone does not get an entry listed.
    EXPECT_EQ(names(*r), (std::vector<std::string>{"alpha", "Zed", "a.MP4", "B.mkv", "c.txt"}));
    const auto& zed = (*r)[1];
    // An empty kind marks a folder, and its size is reported as 0 instead of what the file system
    // gives for the directory.
    EXPECT_FALSE(zed.kind);
    EXPECT_EQ(zed.size, 0u);
    EXPECT_EQ(zed.path, dir / "Zed");
    const auto& a = (*r)[2];
    EXPECT_EQ(a.kind, media::MediaKind::Video);
    EXPECT_EQ(a.size, 5u);
    EXPECT_TRUE(a.modified.has_value());
    EXPECT_EQ((*r)[4].kind, media::MediaKind::Subtitle);
}

TEST(FilesListDir, EqualLowerCaseNamesSortByBytes) {
    test::TempDir dir;
    write_bytes(dir / "b.mp3", "");
    write_bytes(dir / "B.mp3", "");
    write_bytes(dir / "\xc3\x89t\xc3\xa9.mp3", "");  // Été: after "b" by its lower case é
    write_bytes(dir / "a.mp3", "");
    auto r = files::list_dir(dir.path());
    ASSERT_TRUE(r);
    // "B.mp3" and "b.mp3" are equal in lower case, so their bytes decide: 'B' is 0x42 and 'b' is
    // 0x62. Without this second key their order could change from one listing to the next.
    EXPECT_EQ(names(*r), (std::vector<std::string>{"a.mp3", "B.mp3", "b.mp3", "\xc3\x89t\xc3\xa9.mp3"}));
}

TEST(FilesListDir, LinksAreFollowedAndDanglingOnesLeftOut) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    write_bytes(dir / "real" / "v.mp4", "");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "nowhere.mp4", dir / "dangling.mp4");
    fs::create_symlink(dir / "real" / "v.mp4", dir / "alias.mp4");
    auto r = files::list_dir(dir.path());
    ASSERT_TRUE(r);
    // A link is sorted by what it points to, so "linked" stands among the folders. dangling.mp4
    // has a known extension but no target to examine, so it is dropped without failing the
    // listing.
    EXPECT_EQ(names(*r), (std::vector<std::string>{"linked", "real", "alias.mp4"}));
    EXPECT_FALSE((*r)[0].kind);
}

TEST(FilesListDir, InvalidUtf8NamesAreShownLossilyButKeepTheirPath) {
    test::TempDir dir;
    std::string raw = "bad\xff.mp4";
    write_bytes(dir / raw, "");
    auto r = files::list_dir(dir.path());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // The byte 0xff cannot occur in UTF-8 and is shown as U+FFFD, which is ef bf bd. The name is
    // therefore for display only; the path keeps the raw byte, and opening the file has to go
    // through it.
    EXPECT_EQ((*r)[0].name, "bad\xef\xbf\xbd.mp4");
    EXPECT_EQ((*r)[0].path, dir / raw);
}

TEST(FilesListDir, Errors) {
    test::TempDir dir;
    write_bytes(dir / "file.mp4", "");
    auto missing = files::list_dir(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, files::ListError::Kind::Missing);
    EXPECT_EQ(missing.error().message(), (dir / "missing").string() + " does not exist");

    auto file = files::list_dir(dir / "file.mp4");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, files::ListError::Kind::NotFolder);
    EXPECT_EQ(file.error().message(), (dir / "file.mp4").string() + " is not a folder");

    // Built by hand, so the wording is checked without needing a folder that refuses access.
    files::ListError denied{files::ListError::Kind::Denied, "/x", {}};
    EXPECT_EQ(denied.message(), "/x cannot be read: access denied");
    files::ListError other{files::ListError::Kind::Other, "/x", "Input/output error"};
    EXPECT_EQ(other.message(), "/x cannot be read: Input/output error");

    // Candidates are tried in order. The missing folder and the plain file are passed over, and
    // the result pairs the first folder that could be listed with its entries, here just file.mp4.
    auto first = files::first_listable({dir / "missing", dir / "file.mp4", dir.path()});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, dir.path());
    EXPECT_EQ(first->second.size(), 1u);
    EXPECT_FALSE(files::first_listable({dir / "missing"}));
}

TEST(FilesStartCandidates, RepeatsAreDropped) {
    test::TempDir home;
    paths::Environment env;
    env.home = home.path().string();
    env.xdg_config_home = (home / "config").string();
    auto list = files::start_candidates(home / "Videos/", env);
    // "Videos/" and the default "Videos" name one folder, so the second is dropped and the first
    // spelling stays. The folder is never created here, which shows that candidates are not
    // checked for existence.
    EXPECT_EQ(list, (std::vector<fs::path>{home / "Videos/", home.path()}));
    auto plain = files::start_candidates(std::nullopt, env);
    EXPECT_EQ(plain, (std::vector<fs::path>{home / "Videos", home.path()}));
}

TEST(FilesNames, ValidName) {
    // The backslash is refused too, although Linux itself would accept it in a file name.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/"}) EXPECT_FALSE(files::valid_name(bad)) << bad;
    // The explicit length 3 carries the NUL into the view. Without it the literal would end at
    // "a", which is a valid name.
    EXPECT_FALSE(files::valid_name(std::string_view("a\0b", 3)));
    for (const char* good : {" ", "...", ".hidden", "clip (1).mp4", "\xc3\xa9t\xc3\xa9"})
        EXPECT_TRUE(files::valid_name(good)) << good;
}

TEST(FilesNames, SuffixedOs) {
    struct Case {
        const char* name;
        const char* numbered;
    };
    // The number goes before the last extension, so "archive.tar.gz" splits at ".gz". A leading
    // dot does not start an extension, and neither does a final dot with nothing after it, so
    // those names get the number at the end.
    const Case cases[] = {
        {"clip.mp4", "clip (2).mp4"},   {"notes", "notes (2)"},       {".profile", ".profile (2)"},
        {"clip.", "clip. (2)"},         {"..", ".. (2)"},             {"archive.tar.gz", "archive.tar (2).gz"},
        {".config.json", ".config (2).json"},
    };
    for (const auto& c : cases) EXPECT_EQ(files::suffixed_os(c.name, 2), fs::path(c.numbered)) << c.name;
}

TEST(FilesNames, FreeNameCountsFromOne) {
    test::TempDir dir;
    EXPECT_EQ(files::free_name(dir.path(), "clip.mp4"), "clip.mp4");
    write_bytes(dir / "clip.mp4", "");
    EXPECT_EQ(files::free_name(dir.path(), "clip.mp4"), "clip (1).mp4");
    write_bytes(dir / "clip (1).mp4", "");
    EXPECT_EQ(files::free_name(dir.path(), "clip.mp4"), "clip (2).mp4");
    write_bytes(dir / "archive.tar.gz", "");
    EXPECT_EQ(files::free_name(dir.path(), "archive.tar.gz"), "archive.tar (1).gz");
    // The link points nowhere, yet its name is taken. A check that follows links would call it
    // free.
    fs::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_EQ(files::free_name(dir.path(), "link"), "link (1)");
}

TEST(FilesNames, FileNameAndCString) {
    EXPECT_EQ(files::file_name("/a/b.mp4").value(), "b.mp4");
    EXPECT_EQ(files::file_name("/a/b/").value(), "b");
    EXPECT_EQ(files::file_name("/a/b/.").value(), "b");
    EXPECT_EQ(files::file_name("rel").value(), "rel");
    // The root, the empty path and a path ending in ".." have no last name to return, so they give
    // an error and not an empty string.
    for (const char* none : {"/", "", "/a/.."}) {
        auto r = files::file_name(none);
        ASSERT_FALSE(r) << none;
        EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
        EXPECT_EQ(r.error().message(), std::string(none) + " has no name");
    }
    EXPECT_EQ(files::path_to_c_string("/a/b").value(), "/a/b");
    // A C string would stop at the NUL and name "/a", a different file, so the conversion has to
    // fail.
    auto nul = files::path_to_c_string(fs::path(std::string("/a\0b", 4)));
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().is(std::errc::invalid_argument));
}

TEST(FilesNames, FormatModifiedUsesLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The added 3 hours, 7 minutes and 59 seconds print as 03:07: seconds are cut off, not rounded
    // up.
    EXPECT_EQ(files::format_modified(std::chrono::system_clock::from_time_t(1767225600 + 3 * 3600 + 7 * 60 + 59)),
              "2026-01-01 03:07");
}

TEST(FilesPicker, ZenityOnPathNeedsAnExecutableFileInAnAbsoluteEntry) {
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "dir" / "zenity");
    write_bytes(dir / "plain" / "zenity", "");
    ::chmod((dir / "plain" / "zenity").c_str(), 0644);
    EXPECT_FALSE(files::zenity_on_path(""));
    // Each entry fails for its own reason: plain/zenity is not executable, the gap between the
    // colons is an empty entry and not an absolute path, and dir/zenity is a folder.
    EXPECT_FALSE(files::zenity_on_path((dir / "plain").string() + "::" + (dir / "dir").string()));
    write_bytes(dir / "bin" / "zenity", "#!/bin/sh\n");
    ::chmod((dir / "bin" / "zenity").c_str(), 0700);
    EXPECT_TRUE(files::zenity_on_path((dir / "plain").string() + ":" + (dir / "bin").string()));
    // Relative entries are skipped even when they would find it.
    fs::path cwd = fs::current_path();
    // From here "bin" does lead to an executable zenity, so only the rule on relative entries can
    // make the answer false. The old directory is put back afterwards because it is shared by the
    // whole process.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_FALSE(files::zenity_on_path("bin:./bin"));
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    // A link is followed to its executable file.
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "bin" / "zenity", dir / "links" / "zenity");
    EXPECT_TRUE(files::zenity_on_path((dir / "links").string()));
}

TEST(FilesPicker, PortalAskedOnTheSessionBus) {
    {
        test::SessionBus bus;
        ASSERT_TRUE(bus.ok());
        EXPECT_FALSE(files::portal_on_session_bus());
        ASSERT_TRUE(bus.own_name("org.freedesktop.portal.Desktop"));
        EXPECT_TRUE(files::portal_on_session_bus());
    }
    test::TempDir services;
    write_bytes(services / "portal.service",
               "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n");
    {
        test::SessionBus bus(services.path());
        ASSERT_TRUE(bus.ok());
        EXPECT_TRUE(files::portal_on_session_bus());  // activatable, not running
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (services / "no-socket").string()).c_str(), 1);
    // No socket exists at this address; a bus that cannot be reached counts as no portal.
    EXPECT_FALSE(files::portal_on_session_bus());
}

TEST(FilesPicker, AnswerIsProbedOnceOnItsOwnThread) {
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    write_bytes(dir / "bin" / "zenity", "");
    ::chmod((dir / "bin" / "zenity").c_str(), 0755);
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    // The probe has to finish before PATH is put back, or its thread could search the restored
    // PATH and miss the zenity placed here.
    files::start_picker_detection()->join();
    ::setenv("PATH", saved.c_str(), 1);
    fs::remove(dir / "bin" / "zenity");
    EXPECT_TRUE(files::file_picker_available());  // cached
}
