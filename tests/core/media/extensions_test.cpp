/*
 * Checks the table of media extensions and the two ways to query it. The first test guards the
 * table itself, its grouping, size and uniqueness; the others run lookup on plain names and
 * kind_of on paths, which treat names with a leading dot differently.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/media/extensions.h"

using namespace cw::media;
namespace ext = cw::media::extensions;

TEST(MediaExtensions, TableHasItsGroupsInOrderAndNoDuplicates) {
    std::set<std::string_view> seen;
    int counts[4] = {};
    int last_kind = 0;
    for (const auto& row : ext::kTable) {
        EXPECT_TRUE(seen.insert(row.extension).second) << row.extension;
        int k = static_cast<int>(row.kind);
        // The kind may only stay equal or rise from row to row, so a row added to the wrong group
        // fails here. The value also indexes counts, which has room for kinds 0 to 3.
        EXPECT_GE(k, last_kind) << row.extension;  // grouped by kind
        last_kind = k;
        ++counts[k];
        if (row.kind == MediaKind::Video) {
            EXPECT_EQ(row.companion, 0) << row.extension;
        }
    }
    EXPECT_EQ(counts[0], 25);
    EXPECT_EQ(counts[1], 25);
    EXPECT_EQ(counts[2], 11);
    EXPECT_EQ(counts[3], 14);
    EXPECT_EQ(ext::kTable[23].extension, "nutria");
    // 25 + 25 + 11 + 14 makes 75 rows, so index 74 is the last one.
    EXPECT_EQ(ext::kTable[74].extension, "exr");
}

// The text after the last dot decides, so archive.tar.mp3 is audio, and ".srt" counts as an
// extension even with nothing before it. It must match in full: "nut" is not "nutria", and a
// trailing space or a non-ASCII letter prevents a match.
TEST(MediaExtensions, Lookup) {
    struct Case {
        const char* name;
        std::optional<MediaKind> kind;
        int companion;
    };
    const Case cases[] = {
        {"movie.MKV", MediaKind::Video, 0},   {"song.Flac", MediaKind::Audio, 1},
        {"archive.tar.mp3", MediaKind::Audio, 1}, {"notes.txt", MediaKind::Subtitle, 0},
        {"frame.gif", MediaKind::Image, 0},   {".srt", MediaKind::Subtitle, 1},
        {"clip.Mp4", MediaKind::Video, 0},    {"clip.nutria", MediaKind::Video, 0},
        {"x.amr", MediaKind::Audio, 0},       {"video.", std::nullopt, 0},
        {"video", std::nullopt, 0},           {"clip.nut", std::nullopt, 0},
        {"x.MP4 ", std::nullopt, 0},          {"x.mp\xc3\xa4", std::nullopt, 0},
        {"x.MP\xc4\xb0", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const ExtensionEntry* row = ext::lookup(c.name);
        if (!c.kind) {
            // An unknown extension gives a null pointer, so the checks that read the row have to
            // be skipped.
            EXPECT_EQ(row, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->kind, *c.kind) << c.name;
        EXPECT_EQ(row->companion, c.companion) << c.name;
    }
}

// Works on the last part of a path: a trailing slash is ignored, and the dot in the folder
// "my.clips" does not count for "readme". A name that only starts with a dot, such as ".srt", has
// no extension here, although lookup finds one.
TEST(MediaExtensions, KindOf) {
    struct Case {
        const char* path;
        std::optional<MediaKind> kind;
    };
    const Case cases[] = {
        {"/v/movie.MKV", MediaKind::Video}, {"song.Flac", MediaKind::Audio},
        {"/v/clip.mp4/", MediaKind::Video}, {".srt", std::nullopt},
        {"/v/.mp4", std::nullopt},          {"/media/my.clips/readme", std::nullopt},
        {"video.", std::nullopt},           {"video", std::nullopt},
        {"/", std::nullopt},                {"/v/..", std::nullopt},
        {"/v/.", std::nullopt},             {"clip.nut", std::nullopt},
        {"clip.nutria", MediaKind::Video},
    };
    for (const auto& c : cases) EXPECT_EQ(ext::kind_of(c.path), c.kind) << c.path;
}
