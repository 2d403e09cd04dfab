#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "support/files_scratch.h"

namespace fs = std::filesystem;
using namespace cw;

using test::read_file;
using test::write_file;

TEST(FilesRenameNoreplace, MovesToAFreeName) {
    test::Scratch dir;
    write_file(dir / "a", "A");
    ASSERT_TRUE(files::rename_noreplace(dir / "a", dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "b"), "A");
}

TEST(FilesRenameNoreplace, NeverReplacesAnExistingTarget) {
    test::Scratch dir;
    write_file(dir / "a", "A");
    write_file(dir / "b", "B");
    auto r = files::rename_noreplace(dir / "a", dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_EQ(read_file(dir / "a"), "A");
    EXPECT_EQ(read_file(dir / "b"), "B");
}

TEST(FilesRenameNoreplace, ADanglingLinkCountsAsTaken) {
    test::Scratch dir;
    write_file(dir / "a", "A");
    fs::create_symlink(dir / "nowhere", dir / "link");
    auto r = files::rename_noreplace(dir / "a", dir / "link");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(FilesRenameNoreplace, OtherFailuresComeBackUnchanged) {
    test::Scratch dir;
    auto r = files::rename_noreplace(dir / "missing", dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory));
}

TEST(FilesRenameNoreplace, RefusesAPathHoldingANul) {
    test::Scratch dir;
    std::string bad = (dir / "a").string();
    bad.push_back('\0');
    bad += "b";
    auto r = files::rename_noreplace(fs::path(bad), dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
    EXPECT_NE(r.error().message().find("holds a NUL byte"), std::string::npos);
}
