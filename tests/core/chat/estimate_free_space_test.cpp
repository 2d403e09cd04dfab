/*
 * Checks how the free space of a folder is found, first from fixed df answers and then by asking
 * the real df. The literal answers go through read_df alone, so odd rows need no such disk.
 * free_space then adds the df run itself, on temporary folders.
 */
#include "core/chat/estimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace {

namespace est = cw::chat::estimate;
namespace fs = std::filesystem;

const std::string kHead = "Filesystem     1024-blocks     Used Available Capacity Mounted on\n";

TEST(EstimateFreeSpace, ReadsTheAvailableColumn) {
    struct Case {
        std::string answer;
        std::optional<std::uint64_t> bytes;
    };
    // The available figure counts 1024-byte blocks: 7 gives 7168 bytes. 18014398509481984 is 2^54,
    // and times 1024 that is 2^64, one past the largest value, so it clamps. Device and mount
    // names may hold spaces, so counting words from the left would misread "my disk".
    const std::vector<Case> cases = {
        {kHead + "/dev/vda         264212084 35752900  64584288      36% /\n", 64'584'288ull * 1024},
        {kHead + "my disk  100 50 7 88% /media/my stick\n", 7 * 1024},
        {kHead + "tmpfs 0 0 0 - /run\n", 0},
        {kHead + "/dev/x 1 2 18014398509481984 3% /\n", UINT64_MAX},  // saturates
        {kHead + "/dev/x 1 2 -5 3% /\n", std::nullopt},
        {kHead + "/dev/x 1 2 lots 3% /\n", std::nullopt},
        {kHead, std::nullopt},
        {"df (GNU coreutils) 9.1\nCopyright (C) 2022 Free Software Foundation, Inc.\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(est::read_df(c.answer), c.bytes) << c.answer;
}

TEST(EstimateFreeSpace, AsksDfAboutTheFolder) {
    cw::test::TempDir dir;
    auto free = est::free_space(dir.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(*free % 1024, 0u);
    EXPECT_EQ(est::free_space(dir / "missing"), std::nullopt);
    EXPECT_EQ(est::free_space(dir / "not\xff" "utf8"), std::nullopt);

    // A folder named like an option is still a folder.
    fs::create_directory(dir / "--version");
    cw::test::CurrentDir here(dir.path());
    EXPECT_TRUE(est::free_space("--version"));
}

}  // namespace
