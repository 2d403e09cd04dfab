#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/safety.h"
#include "support/exfat_volume.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::safety;
namespace fs = std::filesystem;
using cw::test::TempDir;
using K = PathError::Kind;

namespace {

// A video folder /…/media with clip.mp4, a sibling folder outside, and links.
struct SafetyMedia : ::testing::Test {
    TempDir tmp{"cw-safety"};
    fs::path media = tmp / "media";
    fs::path video = media / "clip.mp4";
    fs::path outside = tmp / "outside";
    void SetUp() override {
        fs::create_directories(media / "sub");
        fs::create_directories(outside);
        cw::test::write_bytes(video, "v");
        cw::test::write_bytes(outside / "x.mp4", "x");
    }
    cw::Result<fs::path, PathError> resolve(std::string_view given, bool for_reading = false) {
        return resolve_for(video, given, for_reading);
    }
};

std::optional<K> error_of(const cw::Result<fs::path, PathError>& r) {
    if (r) return std::nullopt;
    return r.error().kind;
}

TEST_F(SafetyMedia, ResolvesInsideTheVideosFolder) {
    struct Case {
        std::string given;
        fs::path expected;
    };
    const Case cases[] = {
        {"out.mp4", media / "out.mp4"},
        {"sub/../out.mp4", media / "out.mp4"},
        {"./sub//out.mp4", media / "sub/out.mp4"},
        {(media / "new/deeper/out.mp4").string(), media / "new/deeper/out.mp4"},  // judged by media
        {" out.mp4", media / " out.mp4"},                                         // kept as written
    };
    for (const auto& c : cases) {
        auto r = resolve(c.given);
        ASSERT_TRUE(r) << c.given << " " << r.error().message();
        EXPECT_EQ(r->native(), c.expected.native()) << c.given;
    }
}

TEST_F(SafetyMedia, Refusals) {
    fs::create_symlink(outside, media / "out");
    fs::create_symlink(video, media / "alias.mp4");
    fs::create_symlink("alias.mp4", media / "alias2.mp4");  // a chain to the video
    fs::create_symlink("/etc", media / "etc");
    fs::create_symlink(media / "missing-target", media / "dangling");
    struct Case {
        std::string given;
        K kind;
    };
    const Case cases[] = {
        {"../out.mp4", K::OutsideFolder},
        {(outside / "y.mp4").string(), K::OutsideFolder},
        {"out/x.mp4", K::OutsideFolder},       // a link inside that points out
        {"out/new/x.mp4", K::OutsideFolder},
        {"etc/passwd", K::OutsideFolder},
        {"dangling", K::OutsideFolder},
        {"/", K::OutsideFolder},
        {"sub/../../media/../outside/x.mp4", K::OutsideFolder},
        {std::string("out.mp4\0.txt", 12), K::OutsideFolder},
        {"clip.mp4", K::LoadedVideo},
        {"./clip.mp4", K::LoadedVideo},
        {media.string() + "//clip.mp4", K::LoadedVideo},
        {"alias.mp4", K::LoadedVideo},
        {"alias2.mp4", K::LoadedVideo},
        {"   ", K::Empty},
        {"", K::Empty},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(resolve(c.given)), c.kind) << c.given;
}

TEST_F(SafetyMedia, NoVideoOrBareNameRefusesEverything) {
    EXPECT_EQ(error_of(resolve_for(std::nullopt, "", false)), K::NoVideo);
    EXPECT_EQ(error_of(resolve_for(std::nullopt, "out.mp4", false)), K::NoVideo);
    EXPECT_EQ(error_of(resolve_for(fs::path("clip.mp4"), "out.mp4", false)), K::OutsideFolder);
    EXPECT_EQ(PathError{K::NoVideo}.message(), "no video is loaded, so nothing may be written");
    EXPECT_EQ(PathError{K::OutsideFolder}.message(), "the output path escapes the video's folder");
    EXPECT_EQ(PathError{K::LoadedVideo}.message(), "the output path is the loaded video's own file");
    EXPECT_EQ(PathError{K::Empty}.message(), "the output path is empty");
}

// Granted folders count for writing only; one entry per folder, however it is named.
TEST_F(SafetyMedia, GrantedFoldersForWritingOnly) {
    const auto target = (outside / "y.mp4").string();
    EXPECT_EQ(error_of(resolve(target)), K::OutsideFolder);
    fs::create_symlink(outside, tmp / "link-to-outside");
    const auto before = granted_folders().size();
    auto g = grant_picked(outside);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, fs::canonical(outside));
    ASSERT_TRUE(grant_picked(tmp / "link-to-outside"));
    EXPECT_EQ(granted_folders().size(), before + 1);
    EXPECT_EQ(error_of(grant_picked(outside / "x.mp4")), K::OutsideFolder);  // not a folder
    EXPECT_EQ(error_of(grant_picked(tmp / "nowhere")), K::OutsideFolder);
    EXPECT_EQ(granted_folders().size(), before + 1);

    auto w = resolve(target);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, fs::path(target));
    EXPECT_EQ(error_of(resolve(target, true)), K::OutsideFolder);
}

TEST(SafetyPaths, ComponentsAndNormalisation) {
    EXPECT_TRUE(contains("/media", "/media/x"));
    EXPECT_TRUE(contains("/media", "/media"));
    EXPECT_TRUE(contains("/media/", "/media//x/"));
    EXPECT_FALSE(contains("/media", "/media2/x"));
    EXPECT_FALSE(contains("/media/x", "/media"));
    EXPECT_TRUE(same_path("/a/b/", "/a/./b"));
    EXPECT_FALSE(same_path("/a/b", "/a/B"));
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b"}, {"/..", "/.."},       {"/../etc", "/../etc"},
        {"../a", "../a"},      {"a/../../b", "../b"}, {"a/..", "."},        {"/a/b/../../..", "/.."},
        {"a//b", "a/b"},       {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in).native(), c.out) << c.in;
}

TEST_F(SafetyMedia, SameFile) {
    fs::create_symlink(video, media / "alias.mp4");
    EXPECT_TRUE(same_file(video, media / "alias.mp4"));
    EXPECT_TRUE(same_file(media / "./clip.mp4", video));
    EXPECT_TRUE(same_file("/nowhere/x/", "/nowhere/x"));  // same components, nothing on disk
    EXPECT_FALSE(same_file(video, media / "other.mp4"));
    EXPECT_FALSE(same_file(video, fs::path(std::string("/x\0", 3))));
}

// A hard link shares the video's inode: written over, the video would change with it.
TEST_F(SafetyMedia, AHardLinkIsTheVideo) {
    fs::create_hard_link(video, media / "link.mp4");
    cw::test::write_bytes(media / "copy.mp4", "v");
    EXPECT_TRUE(same_file(media / "link.mp4", video));
    EXPECT_FALSE(same_file(media / "copy.mp4", video));
    EXPECT_EQ(error_of(resolve("link.mp4")), K::LoadedVideo);
    EXPECT_EQ(error_of(resolve("link.mp4", true)), K::LoadedVideo);
    EXPECT_FALSE(error_of(resolve("copy.mp4")));
}

// /proc/self is the process that reads the path: this one when the gate looks, ffmpeg when
// it opens, each with its own descriptors and its own folder.
TEST_F(SafetyMedia, ProcPathsAreRefused) {
    const fs::path self_fd = fs::path("/proc/self/fd");
    const fs::path cwd = fs::path("/proc/self/cwd");
    cw::test::CurrentDir here(media);
    for (const fs::path& p : {cwd / "clip2.mp4", cwd / "out.mp4", fs::path("/proc/self/root" + media.string()) / "out.mp4",
                              self_fd / "0"})
        EXPECT_EQ(error_of(resolve(p.string(), true)), K::OutsideFolder) << p;
    fs::create_symlink("/proc/self/cwd/clip.mp4", media / "to-proc.mp4");
    EXPECT_EQ(error_of(resolve("to-proc.mp4", true)), K::OutsideFolder);
}

// The folder is resolved once for all the paths of one command, with the same verdicts.
TEST_F(SafetyMedia, OneFolderForManyPaths) {
    fs::create_symlink(outside, media / "out");
    const Folder folder(video);
    for (std::string_view given : {"out.mp4", "clip.mp4", "out/x.mp4", "sub/y.mp4", "../x.mp4", "./clip.mp4", " "})
        for (bool reading : {false, true}) {
            const auto once = folder.resolve(given, reading), each = resolve_for(video, given, reading);
            EXPECT_EQ(error_of(once), error_of(each)) << given;
            if (once && each) {
                EXPECT_EQ(*once, *each) << given;
            }
        }
}

// On a volume that folds case, every spelling of a name opens the same file, though FUSE
// gives each spelling its own inode number: CLIP.mp4 is the loaded clip.mp4, and an output
// of that name would put the video in the trash on Replace.
TEST(SafetyExfat, AnotherCaseOfTheVideoIsTheVideo) {
    TempDir tmp("cw-exfat");
    cw::test::ExfatVolume volume(tmp.path());
    if (!volume.ok()) CW_SKIP() << volume.why();
    const fs::path dir = volume.root() / "Camera";
    fs::create_directory(dir);
    const fs::path video = dir / "clip.mp4";
    cw::test::write_bytes(video, "v");
    cw::test::write_bytes(dir / "other.mp4", "v");
    for (std::string_view spelling : {"CLIP.mp4", "Clip.MP4", "clip.mp4"}) {
        EXPECT_EQ(error_of(resolve_for(video, spelling, false)), K::LoadedVideo) << spelling;
        EXPECT_EQ(error_of(resolve_for(video, spelling, true)), K::LoadedVideo) << spelling;
        EXPECT_TRUE(same_file(dir / std::string(spelling), video)) << spelling;
    }
    // The folder's own name in another case leads to the same entries.
    EXPECT_TRUE(same_file(volume.root() / "CAMERA" / "clip.mp4", video));
    // Other files stay other files, whatever their case and contents.
    EXPECT_FALSE(same_file(dir / "OTHER.mp4", video));
    EXPECT_TRUE(same_file(dir / "OTHER.mp4", dir / "other.mp4"));
    EXPECT_FALSE(error_of(resolve_for(video, "Other.mp4", false)));
    EXPECT_FALSE(error_of(resolve_for(video, "new.mp4", false)));
}

TEST(SafetySubtitles, TimestampsAndFileStarts) {
    EXPECT_EQ(srt_timestamp("00:00:01,000 --> x"), " --> x");
    EXPECT_EQ(srt_timestamp("1:2:3.4"), "");
    EXPECT_EQ(srt_timestamp("00:01,000"), std::nullopt);
    EXPECT_EQ(srt_timestamp("00:00:01"), std::nullopt);

    TempDir tmp("cw-subs");
    struct Case {
        std::string bytes;
        bool plain;
    };
    const std::string timing = "00:00:01,000 --> 00:00:02,000";
    const Case cases[] = {
        {"WEBVTT", true},
        {"WEBVTT - a title\n\n", true},
        {"\xEF\xBB\xBFWEBVTT\r\n", true},
        {"WEBVTTX\n", false},
        {"1\n" + timing + "\nHello\n", true},
        {"\r\n\r\n12\r\n" + timing + "\r\n", true},
        {"1\r\r\n-" + timing + "\n", true},
        {"1\n\n" + timing + "\n", false},  // at most one line feed between
        {"x1\n" + timing, false},
        {"1234567890\n" + timing, false},
        {"1\n00:00:01,000 -> 00:00:02,000", false},
        {std::string("1\n00:00:01,000 --> 00:00:02,000\0", 32), false},
        {"1\n" + std::string(40, '0') + ":00:01,000 --> 00:00:02,000", false},  // end beyond 63 bytes
        {"", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto p = tmp / ("s" + std::to_string(n++) + ".srt");
        cw::test::write_bytes(p, c.bytes);
        EXPECT_EQ(is_plain_text_subtitle(p), c.plain) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_FALSE(is_plain_text_subtitle(tmp / "missing.srt"));
    EXPECT_FALSE(is_plain_text_subtitle(tmp.path()));
    // A FIFO answers false at once instead of waiting for a writer.
    const auto fifo = tmp / "pipe.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(is_plain_text_subtitle(fifo));
}

}  // namespace
