#include <gtest/gtest.h>

#include <fcntl.h>

#include "core/file_bytes.h"
#include "support/tempdir.h"

using namespace cw;

// The bound counts what is read, not what the file claims; exactly the bound is fine.
TEST(FileBytes, ReadsUpToTheBound) {
    test::TempDir dir;
    test::write_bytes(dir / "ten", "0123456789");
    for (auto secret : {file_bytes::Secret::No, file_bytes::Secret::Yes}) {
        auto whole = file_bytes::read_whole(dir / "ten", 10, secret);
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, "0123456789");
        auto over = file_bytes::read_whole(dir / "ten", 9, secret);
        ASSERT_FALSE(over);
        EXPECT_TRUE(over.error().is(std::errc::file_too_large));
        EXPECT_EQ(over.error().message(), "larger than 9 bytes");
    }
    // A file that grows past the bound while being read (here: one far longer than its
    // first buffer) is refused all the same.
    test::write_bytes(dir / "big", std::string(300'000, 'x'));
    EXPECT_EQ(file_bytes::read_whole(dir / "big", 299'999).error().message(), "larger than 299999 bytes");
    EXPECT_EQ(file_bytes::read_whole(dir / "big", 300'000)->size(), 300'000u);
}

TEST(FileBytes, ErrorsKeepTheSystemsKind) {
    test::TempDir dir;
    auto missing = file_bytes::read_whole(dir / "missing");
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(file_bytes::is_not_regular(missing.error()));
    auto folder = file_bytes::read_whole(dir.path());
    EXPECT_TRUE(folder.error().is(std::errc::is_a_directory));
    EXPECT_TRUE(file_bytes::is_not_regular(folder.error()));
    auto device = file_bytes::read_whole("/dev/null");
    EXPECT_EQ(device.error().message(), "not a regular file");
    EXPECT_TRUE(file_bytes::is_not_regular(device.error()));
    // Creating through the helper works where nothing is yet.
    auto created = file_bytes::open_regular(dir / "new", O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new"));
}
