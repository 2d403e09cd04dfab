// The media files of a folder and the companion files of one video.
#include <gtest/gtest.h>

#include "core/media/companions.h"
#include "support/tempdir.h"

using namespace cw::media::companions;
using cw::test::TempDir;
namespace fs = std::filesystem;

TEST(MediaCompanions, ListingKeepsRegularMediaFilesSortedByBytes) {
    TempDir dir;
    // "readme" has no extension and is left out. Capital B (0x42) sorts before small a (0x61),
    // which puts B.srt first.
    for (auto n : {"B.srt", "a.mp4", "a.srt", "readme", "notes.txt", "cover.png", "target.mp4"})
        cw::test::write_bytes(dir / n, "x");
    // The directory and the symbolic link have fitting names but are not regular files, so neither
    // is listed, even though the link leads to one.
    fs::create_directory(dir / "x.mp4");
    fs::create_symlink(dir / "target.mp4", dir / "film.mp4");
    auto names = list_media_files(dir.path());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"B.srt", "a.mp4", "a.srt", "cover.png", "notes.txt", "target.mp4"}));
    EXPECT_FALSE(list_media_files(dir / "missing"));
}

TEST(MediaCompanions, LongerNamedVideosClaimTheirFiles) {
    std::vector<std::string> names = {"FILM.SRT", "film.en.srt", "film.gif", "film.mp3", "film2.mp4",
                                      "film2.srt", "other.srt"};
    // The stem is compared without case. film2.srt also begins with "film", but the longer name
    // film2.mp4 claims it, and once that video is gone it falls to Film.MP4. film.gif appears in
    // neither list.
    auto found = find_companions("Film.MP4", names);
    EXPECT_EQ(found.companions, (std::vector<std::string>{"FILM.SRT", "film.en.srt", "film.mp3"}));
    EXPECT_EQ(found.others, (std::vector<std::string>{"film2.srt", "other.srt"}));
    std::erase(names, "film2.mp4");
    EXPECT_EQ(find_companions("Film.MP4", names).companions,
              (std::vector<std::string>{"FILM.SRT", "film.en.srt", "film.mp3", "film2.srt"}));
}
