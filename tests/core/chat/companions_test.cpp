// Companion files of the conversation, the opening suggestions and the folder scan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/chat/companions.h"
#include "core/chat/companions_scan.h"
#include "core/chat/suggestions.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::chat::companions;
using cw::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each name stands for one case of the scan for clip.mp4: the same stem in either letter case,
// another stem, the stem further inside the name, an unlisted type, and a directory that looks
// like a subtitle file.
struct Folder {
    TempDir dir;
    fs::path video;
    Folder() {
        for (auto n : {"clip.mp4", "clip.en.srt", "CLIP-commentary.mp3", "other.srt", "notes.txt", "cover.png",
                       "my-clip.srt"})
            cw::test::write_bytes(dir / n, "x");
        fs::create_directory(dir / "clip.srt.d");
        video = dir / "clip.mp4";
    }
};

}  // namespace

TEST(Companions, ScanAndInclude) {
    Folder f;
    auto c = Companions::scan(f.video);
    ASSERT_TRUE(c);
    // A name that starts with the video's stem is included at once, whatever its letter case. The
    // capital C comes first in the list.
    EXPECT_EQ(c->included, (std::vector<std::string>{"CLIP-commentary.mp3", "clip.en.srt"}));
    // my-clip.srt holds the stem but does not start with it, so it only waits. The video,
    // notes.txt and the directory clip.srt.d appear in neither list.
    EXPECT_EQ(c->pending, (std::vector<std::string>{"cover.png", "my-clip.srt", "other.srt"}));

    EXPECT_EQ(*c->include(f.video, f.dir / "other.srt"), "other.srt");
    // An included file goes to the end and is not sorted in among the scanned ones.
    EXPECT_EQ(c->included.back(), "other.srt");
    EXPECT_EQ(c->include(f.video, f.dir / "other.srt").error().message(), "\"other.srt\" is already included");
    // cover.png is pending, but the whole path counts: the same name in another folder is refused.
    EXPECT_EQ(c->include(f.video, "/elsewhere/cover.png").error().message(),
              "\"cover.png\" is not a pending companion file");
    EXPECT_EQ(c->include(f.video, f.dir / "nothing.srt").error().message(),
              "\"nothing.srt\" is not a pending companion file");
    EXPECT_FALSE(Companions::scan(f.dir / "missing" / "v.mp4"));
}

TEST(Companions, Suggestions) {
    using namespace cw::chat::suggestions;
    // The third argument is set in every call and the fourth only with both_markers, so the
    // default calls also show that a single marker does not offer the cut between markers.
    auto keys = [](const cw::ffmpeg::probe::Metadata& m, std::vector<fs::path> subs, bool both_markers = false) {
        std::vector<std::string_view> out;
        auto marker = both_markers ? std::optional(1s) : std::nullopt;
        for (const auto& s : suggestions(m, subs, 1s, marker)) out.push_back(s.key);
        return out;
    };
    cw::ffmpeg::probe::Metadata video;
    video.video_codec = "h264";
    video.audio.emplace_back();
    video.duration = {60, 0};
    // 100,000,000 bytes over 60 s are about 13.3 Mbit/s, enough for the compression to be offered.
    video.size = 100'000'000;
    EXPECT_EQ(keys(video, {}), (std::vector<std::string_view>{"Suggestions.GenerateSubtitles", "Suggestions.ExtractAudio",
                                                              "Suggestions.CompressForWeb", "Suggestions.CutClip"}));
    // At the limit itself compression is no longer offered: the rate has to exceed it.
    video.size = 60'000'000;  // exactly 8 Mbit/s
    // The subtitle file, matched in capitals too, removes the offer to generate subtitles, and the
    // two markers turn the plain cut into the cut between them.
    EXPECT_EQ(keys(video, {"movie.SRT"}, true),
              (std::vector<std::string_view>{"Suggestions.ExtractAudio", "Suggestions.CutBetweenMarkers"}));
    // Only an srt file counts as existing subtitles; an ass file leaves the offer in place.
    EXPECT_EQ(keys(video, {"movie.ass"})[0], "Suggestions.GenerateSubtitles");
    cw::ffmpeg::probe::Metadata audio;
    audio.audio.emplace_back();
    EXPECT_EQ(keys(audio, {"a.srt"}), (std::vector<std::string_view>{"Suggestions.NormalizeVolume", "Suggestions.CutClip"}));
    EXPECT_EQ(suggestions(audio, {}, {}, {}).back().text, "Cut a clip");

    // Only the last extension counts and it needs a stem before it, so ".srt" alone is refused
    // like "srt" without a dot.
    for (auto [name, srt] : {std::pair{".srt", false}, {"srt", false}, {"a.srt.bak", false}, {"a.sr", false},
                             {"a.Srt", true}, {"..", false}})
        EXPECT_EQ(is_srt(name), srt) << name;
}

TEST(FolderScan, FollowsTheVideoOnItsOwnThread) {
    Folder f;
    auto& logs = cw::test::fresh_log_capture();
    FolderScan scan;
    std::atomic<int> scans{0};
    std::atomic<bool> release{false};
    // The scanner runs on the scan's own thread and holds it until release is set, hence the
    // atomics. The test thread can then act while the scan is surely unfinished.
    scan.scanner = [&](const fs::path& v) {
        ++scans;
        while (!release) std::this_thread::sleep_for(1ms);
        return Companions::scan(v);
    };
    scan.follow(f.video);
    // The same file through a "." component must not start another scan; the count is checked once
    // the result is in.
    scan.follow(f.dir / "." / "clip.mp4");
    EXPECT_FALSE(scan.companions_known);

    // Two drops while the scan runs: the first waits two seconds at most, the second not at all
    // (the scan's one wait is spent: it only looks at the channel).
    auto t0 = std::chrono::steady_clock::now();
    // An empty optional means that the outcome is still open; a refusal would be an optional
    // holding false.
    EXPECT_FALSE(scan.dropped(f.video, f.dir / "other.srt")) << "deferred: no outcome yet";
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_GE(t1 - t0, 2s);
    ASSERT_TRUE(scan.scan && scan.scan->waited);
    // A file from another folder is deferred as well and refused only when the result arrives.
    // Both drops share one log line about the running scan.
    scan.dropped(f.video, "/elsewhere/x.srt");
    ASSERT_TRUE(scan.scan && scan.scan->waited);
    EXPECT_EQ(scan.deferred.size(), 2u);
    EXPECT_EQ(logs.count("chat: the scan of the video's folder is still running: the companions wait for it"), 1u);

    release = true;
    // The result is taken in by a later follow of the same video, so follow is called until it
    // arrives. The deferred drops are settled in that same step, in the order they came.
    ASSERT_TRUE(cw::test::wait_until([&] {
        scan.follow(f.video);
        return scan.companions_known;
    }));
    EXPECT_EQ(scans, 1) << "the same video, written differently, starts no second scan";
    EXPECT_EQ(scan.companions.included.back(), "other.srt");
    EXPECT_TRUE(scan.deferred.empty());
    EXPECT_EQ(logs.count("chat: deferred companion other.srt included once the scan arrived"), 1u);
    EXPECT_EQ(logs.count("chat: the deferred dropped file /elsewhere/x.srt joins no companion: \"x.srt\" is not a "
                         "pending companion file"),
              1u);
}

TEST(FolderScan, SwitchingVideosDropsTheOldScanAndFailuresAreKnownEmpty) {
    Folder f;
    Folder g;
    FolderScan scan;
    std::atomic<bool> release{false};
    // Both scans wait for the same flag, so the first one is still running when the video changes.
    scan.scanner = [&](const fs::path& v) {
        while (!release) std::this_thread::sleep_for(1ms);
        return Companions::scan(v);
    };
    scan.follow(f.video);
    scan.dropped(f.video, f.dir / "other.srt");  // waits its two seconds
    // This file does not exist, but its folder does, and the scan needs only the folder.
    scan.follow(g.dir / "missing.mp4");
    EXPECT_TRUE(scan.deferred.empty()) << "the deferred files of the first video are dropped";
    release = true;
    ASSERT_TRUE(cw::test::wait_until([&] {
        scan.follow(g.dir / "missing.mp4");
        return scan.companions_known;
    }));
    EXPECT_TRUE(scan.companions.included.empty()) << "the first video's scan result was not taken";
    // No name starts with "missing", so all five companion types of the second folder are pending.
    // The first video's result would have shown two included files.
    EXPECT_EQ(scan.companions.pending.size(), 5u);

    auto& logs = cw::test::fresh_log_capture();
    FolderScan broken;
    broken.scanner = [](const fs::path& v) { return Companions::scan(v); };
    // companions_now gives its result without further calls to follow. A folder that can't be read
    // ends as known and empty, so later drops get an answer instead of waiting for a scan.
    broken.companions_now(f.dir / "gone" / "v.mp4");
    EXPECT_TRUE(broken.companions_known);
    EXPECT_TRUE(broken.companions.included.empty());
    EXPECT_EQ(logs.count_containing("chat: the video's folder could not be read: "), 1u);
    auto refused = broken.dropped(f.dir / "gone" / "v.mp4", f.dir / "gone" / "v.srt");
    ASSERT_TRUE(refused);
    // The optional is filled but holds false: the drop was decided at once and refused.
    EXPECT_FALSE(*refused);
    EXPECT_EQ(logs.count("chat: the dropped file joins no companion: \"v.srt\" is not a pending companion file"), 1u);

    FolderScan none;
    // Without a video there is nothing to read, so the empty result is known immediately and no
    // scan is started.
    none.companions_now(std::nullopt);
    EXPECT_TRUE(none.companions_known);
    EXPECT_FALSE(none.scan);
}
