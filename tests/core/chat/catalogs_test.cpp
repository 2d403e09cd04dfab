// The shared catalogue slot: one catalogue at a time, read once per executable, never waited
// for by the window, and a cache folder nobody else can plant a catalogue in.
#include "core/chat/catalogs.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/tempdir.h"

namespace cw::chat::catalogs {
namespace {

using namespace std::chrono_literals;

// Two separate tool sets share one slot here. The counted starts of each ffmpeg show whether a
// catalogue was really read or came from the slot.
TEST(Catalogs, ASecondExecutableReplacesTheFirstWhichIsThenReadAnew) {
    test::TempDir dir{"cw-catalogs"};
    test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
    test::CountedTools a, b;
    Catalogs slot;

    const Shared first = slot.get(a.tools().ffmpeg);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->has_filter("scale"));
    const std::size_t listings = a.ffmpeg_starts();
    EXPECT_GT(listings, 0u);
    // The starts were counted after the first reading, so an unchanged count below proves that
    // neither get, nor the one through the dotted path, ran ffmpeg again.
    EXPECT_EQ(slot.get(a.tools().ffmpeg), first);
    EXPECT_EQ(slot.get(a.folder() / "." / "ffmpeg"), first) << "paths compared component by component";
    EXPECT_EQ(a.ffmpeg_starts(), listings) << "the cached catalogue is not read again";
    EXPECT_EQ(slot.peek(a.tools().ffmpeg), first);
    EXPECT_FALSE(slot.peek(b.tools().ffmpeg));

    const Shared second = slot.get(b.tools().ffmpeg);
    EXPECT_GT(b.ffmpeg_starts(), 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(slot.peek(a.tools().ffmpeg)) << "one catalogue is cached at a time";
    const Shared again = slot.get(a.tools().ffmpeg);
    EXPECT_NE(again, first) << "read anew";
    EXPECT_TRUE(again->has_filter("scale"));
    EXPECT_TRUE(fs::is_regular_file(dir / "data" / "Clipwright" / "cache" / "ffmpeg" / "catalog.json"));
}

TEST(Catalogs, PeekNeverWaitsForAReading) {
    test::TempDir dir{"cw-catalogs"};
    test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
    // Each listing waits until the test lets it go (at most ten seconds).
    const std::string go = (dir / "go").string();
    test::CountedTools slow("i=0; while [ ! -e '" + go + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                            "exec /usr/bin/ffmpeg \"$@\"");
    Catalogs slot;
    std::thread reader([&] { (void)slot.get(slow.tools().ffmpeg); });
    // Waits up to 400 times 10 ms for the first start. Without it, peek could find nothing merely
    // because the reading had not begun.
    for (int i = 0; i < 400 && slow.ffmpeg_starts() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(slow.ffmpeg_starts(), 0u);
    EXPECT_FALSE(slot.peek(slow.tools().ffmpeg)) << "busy: nothing, at once";
    // Creating the file releases the listings. Joining first makes sure that get has returned
    // before peek is asked again.
    test::write_bytes(dir / "go", "");
    reader.join();
    EXPECT_TRUE(slot.peek(slow.tools().ffmpeg));
}

TEST(Catalogs, WithoutADataFolderTheCacheIsAPrivateTemporaryFolder) {
    test::TempDir tmp{"cw-tmp"};
    // A relative path counts as no folder at all, so with both variables relative only TMPDIR is
    // left.
    test::EnvVar no_data("XDG_DATA_HOME", "relative");
    test::EnvVar no_home("HOME", "relative");
    test::EnvVar temp("TMPDIR", tmp.path().string());

    const auto folder = cache_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, tmp / "clipwright-ffmpeg");
    struct stat st {};
    // lstat reports on a link itself, where stat would follow it and see a directory.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another user's folder, or a link planted in its place, is never used.
    fs::remove(*folder);
    // The target is an ordinary directory of the same user, so the link alone is the reason for
    // the refusal.
    fs::create_directory(tmp / "planted");
    fs::create_directory_symlink(tmp / "planted", *folder);
    EXPECT_FALSE(cache_folder());

    test::CountedTools tools;
    Catalogs slot;
    const Shared c = slot.get(tools.tools().ffmpeg);
    EXPECT_TRUE(c->has_filter("scale")) << "the catalogue is read all the same, kept in memory";
    EXPECT_TRUE(fs::is_empty(tmp / "planted"));
}

}  // namespace
}  // namespace cw::chat::catalogs
