#include "core/player/scrub_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "core/file_bytes.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace {

using namespace cw::player::scrub_preview;
using cw::test::TempDir;

std::shared_ptr<std::atomic<bool>> flag() { return std::make_shared<std::atomic<bool>>(false); }

// The limit of a render whose limit is not what is checked: a hundred real seeks on a machine
// with every core busy, under the sanitizers, have taken longer than a minute.
constexpr std::chrono::seconds kNoLimit{240};

namespace thumbs = cw::media::thumbs;

// A cache folder open as the service holds it, and a fresh temporary in it.
struct Cache {
    TempDir dir;
    cw::fd::Fd folder = thumbs::open_folder(dir.path()).value();
    thumbs::Temporary temporary() { return thumbs::create_temporary(folder.get(), "k").value(); }
};

TEST(ScrubPreviewRender, RateAndNames) {
    struct Case { Duration d; const char* rate; };
    for (auto c : {Case{{10, 0}, "10.000000"}, Case{{3600, 0}, "0.027778"}, Case{{3600, 500'000'000}, "0.027774"}})
        EXPECT_EQ(rate_text(c.d), c.rate);
    EXPECT_EQ(filter({3600, 0}),
              "fps=0.027778,tpad=stop_mode=clone:stop=100,scale=160:90:force_original_aspect_ratio=decrease,"
              "pad=160:90:(ow-iw)/2:(oh-ih)/2,tile=10x10");
    EXPECT_EQ(sheet_name("ab"), "ab.sprite2.png");
    EXPECT_EQ(unreadable_name("ab"), "ab.sprite2.none");
    EXPECT_EQ(late_name("ab"), "ab.sprite2.late");
}

TEST(ScrubPreviewRender, LongHeavyFilesAreSeekedAndTheirTilesTakenEvenly) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case { Duration d; std::uint64_t bytes; bool seeks; };
    for (auto c : {Case{{3600, 0}, 4096 * MiB, false}, Case{{3600, 1}, 128 * MiB, true}, Case{{7200, 0}, 128 * MiB - 1, false},
                   Case{{7200, 0}, 3000 * MiB, true}, Case{{900, 0}, 3000 * MiB, false}})
        EXPECT_EQ(by_seeks(c.d, c.bytes), c.seeks) << c.d.secs << " s, " << c.bytes << " bytes";
    EXPECT_EQ(tile_time({10, 0}, 0), (Duration{0, 0}));
    EXPECT_EQ(tile_time({10, 0}, 37), (Duration{3, 700'000'000}));
    EXPECT_EQ(tile_time({7200, 0}, 99), (Duration{7128, 0}));
    const auto words = tile_arguments("/v/a b.mkv", {3, 700'000'000});
    const std::vector<std::string> expected = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-noaccurate_seek", "-skip_frame", "nokey", "-ss", "3.700000",
        "-i", "/v/a b.mkv", "-an", "-sn", "-dn", "-frames:v", "1", "-fps_mode", "passthrough", "-vf",
        "scale=160:90:force_original_aspect_ratio=decrease,pad=160:90:(ow-iw)/2:(oh-ih)/2", "-f", "rawvideo",
        "-pix_fmt", "rgb24", "pipe:1"};
    EXPECT_EQ(words, expected);
}

// Both ways of making a sheet give the same layout: tile k shows the picture at k / 100 of
// the video.
TEST(ScrubPreviewRender, TilesShowTheFramesAtTheirTimes) {
    TempDir dir;
    // 100 frames at 10 a second, every one a key frame; frame n is painted grey 16 + 2 n.
    auto video = dir.path() / "numbered.mkv";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=black:size=64x36:rate=10:duration=10", "-vf",
                          "geq=lum=16+2*N:cb=128:cr=128", "-c:v", "libx264", "-preset", "ultrafast", "-g", "1",
                          "-pix_fmt", "yuv420p", video.string()});
    for (const bool seeks : {false, true}) {
    SCOPED_TRACE(seeks ? "by seeks" : "whole file");
    Cache cache;
    auto temporary = cache.temporary();
    auto r = (seeks ? render_by_seeks : render)(cw::test::ffmpeg_path(), video, {10, 0}, cache.folder.get(), temporary,
                                                kNoLimit, flag());
    ASSERT_TRUE(r) << r.error().text();
    auto sheet = decode(cache.dir / temporary.name);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->width, 1600u);
    ASSERT_EQ(sheet->height, 900u);
    for (int k = 0; k < 100; ++k) {
        std::uint64_t x = (k % 10) * 160 + 80, y = (k / 10) * 90 + 45;
        int red = sheet->rgba[(y * 1600 + x) * 4];
        // Frame n comes back 2 n × 255 / 219 red; a tile holds its frame or the one beside it.
        EXPECT_NEAR(red, 2.0 * k * 255.0 / 219.0, 2.4) << "tile " << k;
    }
    }
    cw::test::expect_no_children();
}

// A video with few key pictures (a screen recording's): every tile shows the last key picture
// before its time, the tiles after the last one included, in both ways of making a sheet.
TEST(ScrubPreviewRender, TilesAfterTheLastKeyPictureShowIt) {
    TempDir dir;
    // 200 frames at 10 a second with key frames at 0 s and 10 s only; frame n is grey 16 + n.
    auto video = dir.path() / "long-gop.mp4";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=black:size=64x36:rate=10:duration=20", "-vf",
                          "geq=lum=16+N:cb=128:cr=128", "-c:v", "libx264", "-preset", "ultrafast", "-g", "100",
                          "-keyint_min", "100", "-sc_threshold", "0", "-pix_fmt", "yuv420p", video.string()});
    for (const bool seeks : {false, true}) {
        SCOPED_TRACE(seeks ? "by seeks" : "whole file");
        Cache cache;
        auto temporary = cache.temporary();
        auto r = (seeks ? render_by_seeks : render)(cw::test::ffmpeg_path(), video, {20, 0}, cache.folder.get(),
                                                    temporary, kNoLimit, flag());
        ASSERT_TRUE(r) << r.error().text();
        auto sheet = decode(cache.dir / temporary.name);
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->width, 1600u);
        for (int k = 0; k < 100; ++k) {
            std::uint64_t x = (k % 10) * 160 + 80, y = (k / 10) * 90 + 45;
            int red = sheet->rgba[(y * 1600 + x) * 4];
            // Tile k is at 0.2 k s: frame 0 before 10 s, frame 100 from there on.
            const double key = k < 50 ? 0 : 100;
            EXPECT_NEAR(red, key * 255.0 / 219.0, 3) << "tile " << k;
        }
    }
    cw::test::expect_no_children();
}

TEST(ScrubPreviewRender, Failures) {
    TempDir dir;
    Cache cache;
    auto ffmpeg = cw::test::ffmpeg_path();
    // Each run on a fresh temporary, which every failure removes.
    bool seeks = false;
    auto run = [&](const std::filesystem::path& program, const std::filesystem::path& video, Duration d,
                   std::chrono::nanoseconds limit, const std::shared_ptr<std::atomic<bool>>& cancel) {
        auto temporary = cache.temporary();
        auto r = (seeks ? render_by_seeks : render)(program, video, d, cache.folder.get(), temporary, limit, cancel);
        EXPECT_TRUE(cw::test::entry_names(cache.dir.path()).empty());
        return r;
    };
    for (const bool by_seeking : {false, true}) {
    seeks = by_seeking;
    SCOPED_TRACE(seeks ? "by seeks" : "whole file");
    auto missing_ffmpeg = run(dir.path() / "no-ffmpeg", dir.path() / "v.mkv", {10, 0}, std::chrono::seconds(5), flag());
    ASSERT_FALSE(missing_ffmpeg);
    EXPECT_EQ(missing_ffmpeg.error().kind, RenderError::Kind::Io);

    // A file ffmpeg cannot read: by seeks, the first tiles' children say so and no more start.
    std::ofstream(dir.path() / "junk.mkv") << "not a video";
    const auto calls = dir.path() / (seeks ? "calls-seeks" : "calls-whole");
    const auto counted = dir.path() / (seeks ? "ffmpeg-seeks" : "ffmpeg-whole");
    {
        std::ofstream script(counted);
        script << "#!/bin/sh\necho >> '" << calls.string() << "'\nexec '" << ffmpeg.string() << "' \"$@\"\n";
    }
    ::chmod(counted.c_str(), 0755);
    auto junk = run(counted, dir.path() / "junk.mkv", {10, 0}, kNoLimit, flag());
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().text(), "ffmpeg did not read the video");
    std::size_t started = 0;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) ++started;
    EXPECT_LE(started, std::size_t(2 * kSeeksAtOnce)) << "children started for a file that is no video";

    // A big video takes longer than the limit.
    if (!seeks) {
        cw::test::Clip big;
        big.seconds = 20;
        big.width = 1280;
        big.height = 720;
        cw::test::make_clip(dir.path(), "long.mkv", big);
    }
    const auto video = dir.path() / "long.mkv";
    auto timed = run(ffmpeg, video, {20, 0}, std::chrono::milliseconds(1), flag());
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().text(), "ffmpeg did not answer in time");

    auto cancel = flag();
    std::thread raiser([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancel->store(true);
    });
    auto left = run(ffmpeg, video, {20, 0}, std::chrono::seconds(20), cancel);
    raiser.join();
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().text(), "the video was left meanwhile");
    }
    cw::test::expect_no_children();
}

TEST(ScrubPreviewDecode, OnlyRgbPictures) {
    TempDir dir;
    auto rgb = cw::test::make_picture(dir.path(), "rgb.png", 4, 2);
    auto sheet = decode(rgb);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width, 4u);
    EXPECT_EQ(sheet->height, 2u);
    ASSERT_EQ(sheet->rgba.size(), 32u);
    EXPECT_EQ(sheet->rgba[3], 255);  // opaque alpha added

    auto grey = dir.path() / "grey.png";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=gray:size=2x2", "-frames:v", "1", "-pix_fmt", "gray",
                          grey.string()});
    EXPECT_FALSE(decode(grey));
    std::ofstream(dir.path() / "empty.png");
    EXPECT_FALSE(decode(dir.path() / "empty.png"));
    auto whole = cw::file_bytes::read_whole(rgb);
    ASSERT_TRUE(whole);
    std::ofstream(dir.path() / "cut.png", std::ios::binary) << whole->substr(0, whole->size() / 2);
    EXPECT_FALSE(decode(dir.path() / "cut.png"));
    EXPECT_FALSE(decode(dir.path() / "missing.png"));
}

TEST(ScrubPreviewMark, EmptyFileWithTheTimeNeverThroughALink) {
    TempDir dir;
    auto& logs = cw::test::fresh_log_capture();
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    auto late = dir.path() / "k.sprite2.late";
    std::ofstream(late) << "old bytes";
    mark(late, when);
    struct stat st {};
    ASSERT_EQ(::stat(late.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);

    auto fresh = dir.path() / "k.sprite2.none";
    mark(fresh, when);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A link in the marker's place: the file it points at is left as it was.
    auto victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    auto linked = dir.path() / "l.sprite2.late";
    std::filesystem::create_symlink(victim, linked);
    mark(linked, when);
    EXPECT_EQ(*cw::file_bytes::read_whole(victim), "keep me");

    // A FIFO does not hang the worker; a missing folder only logs.
    auto fifo = dir.path() / "f.sprite2.late";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    mark(fifo, when);
    mark(dir.path() / "nowhere" / "k.sprite2.late", when);
    EXPECT_GE(logs.count_containing("could not be written"), 3u);
}

}  // namespace
