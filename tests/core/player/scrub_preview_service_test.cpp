// The scrub preview service over real ffmpeg on generated clips, in a real cache folder;
// stand-in ffmpeg scripts where a run must be held back or must fail in a given way.
#include "core/player/scrub_preview_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/media/thumbs_cache.h"
#include "support/children.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/wait.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::player;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sp = cw::player::scrub_preview;
using test::entry_names;
using test::TempDir;

namespace {

using SystemClock = std::chrono::system_clock;

// Runs that must be stopped hold on here; the first video's name is "first".
constexpr const char* kHoldFirst =
    "case \"$*\" in *first*) exec sleep 60;; esac\n"
    "exec /usr/bin/ffmpeg \"$@\"";

template <class F>
bool eventually(F done, std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool has_temporary(const fs::path& cache) {
    std::error_code ec;
    if (!fs::exists(cache, ec)) return false;
    for (auto& name : entry_names(cache))
        if (name.find(".part-") != std::string::npos) return true;
    return false;
}

std::string key(const fs::path& video) { return media::thumbs::Key::of(video).value().text; }

SystemClock::time_point mtime(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A cache folder, one 10 s clip copied under other names (each its own key), a service
// on a stand-in ffmpeg that counts its starts, and the repaints it asked for.
struct Fixture {
    TempDir dir{"cw-scrub"};
    fs::path cache = dir / "data" / "thumbs";
    fs::path clip;
    test::CountedTools tools;
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::optional<ScrubPreview> preview;

    explicit Fixture(std::string_view ffmpeg_body = {}, std::chrono::nanoseconds limit = 120s,
                     std::uint64_t budget = 209'715'200)
        : tools(ffmpeg_body) {
        test::Clip c;
        c.seconds = 10;
        c.width = 64;
        c.height = 48;
        c.rate = 10;
        c.audio = false;
        clip = test::make_clip(dir.path(), "clip.mkv", c);
        start(tools.tools().ffmpeg, cache, budget, limit);
    }

    void start(std::optional<fs::path> ffmpeg, std::optional<fs::path> folder, std::uint64_t budget,
               std::chrono::nanoseconds limit, bool search = false) {
        preview.reset();
        preview.emplace(ScrubPreview::start(std::move(ffmpeg), std::move(folder), budget, limit, search,
                                            [r = repaints] { r->fetch_add(1); }));
    }

    fs::path copy(const std::string& name) {
        fs::path p = dir / name;
        fs::copy_file(clip, p);
        return p;
    }

    std::vector<sp::Answer> wait_answers(std::size_t n) {
        std::vector<sp::Answer> got;
        eventually([&] {
            for (auto& a : preview->drain()) got.push_back(std::move(a));
            return got.size() >= n;
        });
        return got;
    }

    sp::Answer one(const fs::path& video, sp::Duration d = {10, 0}) {
        preview->open(video, d);
        auto got = wait_answers(1);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? sp::Answer{} : std::move(got.front());
    }

    // Waits until the running ffmpeg has written its temporary.
    bool started_holding() {
        return eventually([&] { return tools.ffmpeg_starts() == 1 && has_temporary(cache); });
    }
};

TEST(ScrubPreviewTile, PositionsMapToTiles) {
    struct Case { sp::Duration t; std::uint64_t tile; };
    for (auto c : {Case{{0, 0}, 0}, Case{{37, 500'000'000}, 37}, Case{{100, 0}, 99}, Case{{250, 0}, 99},
                   Case{{99, 999'000'000}, 99}, Case{{0, 999'999'999}, 0}})
        EXPECT_EQ(sp::tile_index(c.t, {100, 0}), c.tile) << c.t.secs;
    EXPECT_EQ(sp::tile_rect(0), (sp::TileRect{0, 0, 0.1, 0.1}));
    auto r = sp::tile_rect(37);
    EXPECT_DOUBLE_EQ(r.x0, 0.7);
    EXPECT_DOUBLE_EQ(r.y0, 0.3);
    EXPECT_DOUBLE_EQ(r.x1, 0.8);
    EXPECT_DOUBLE_EQ(r.y1, 0.4);
    // Rows round up and a tile past the last row stays in it.
    EXPECT_EQ(sp::tile_rect(6, 7, 3), (sp::TileRect{0, 2.0 / 3, 1.0 / 3, 1}));
    EXPECT_EQ(sp::tile_rect(9, 7, 3).y0, 2.0 / 3);

    sp::SpriteSheet s;
    s.width = 2;
    s.height = 3;
    s.pixels.resize(24);
    EXPECT_TRUE(sp::usable(s));
    s.pixels.resize(23);
    EXPECT_FALSE(sp::usable(s));
    s.width = 0;
    s.pixels.clear();
    EXPECT_FALSE(sp::usable(s));
}

TEST(ScrubPreview, AnswersWithoutASheetAndWithoutFfmpeg) {
    Fixture f;
    auto& logs = test::fresh_log_capture();
    test::write_bytes(f.dir / "plain-file", "x");
    struct Case {
        const char* what;
        fs::path video;
        sp::Duration duration;
        std::optional<fs::path> ffmpeg;
        std::optional<fs::path> cache;
    };
    const Case cases[] = {
        {"9.9 s", f.clip, {9, 900'000'000}, f.tools.tools().ffmpeg, f.cache},
        {"no data folder", f.clip, {10, 0}, f.tools.tools().ffmpeg, std::nullopt},
        {"missing video", f.dir / "gone.mkv", {10, 0}, f.tools.tools().ffmpeg, f.cache},
        {"no ffmpeg", f.clip, {10, 0}, std::nullopt, f.cache},
        {"cache under a file", f.clip, {10, 0}, f.tools.tools().ffmpeg, f.dir / "plain-file" / "thumbs"},
    };
    for (const auto& c : cases) {
        f.start(c.ffmpeg, c.cache, 209'715'200, 20s);
        auto a = f.one(c.video, c.duration);
        EXPECT_EQ(a.video, c.video) << c.what;
        EXPECT_FALSE(a.sheet) << c.what;
    }
    EXPECT_EQ(f.tools.ffmpeg_starts(), 0u);
    EXPECT_EQ(logs.count_containing("the planche cache cannot be created: "), 1u);
    EXPECT_EQ(f.preview->drain().size(), 0u);
}

TEST(ScrubPreview, LooksForFfmpegOncePerService) {
    Fixture f;
    auto& logs = test::fresh_log_capture();
    fs::create_directory(f.dir / "bin");
    test::EnvVar data("XDG_DATA_HOME", (f.dir / "share").string());
    {
        test::EnvVar path("PATH", (f.dir / "bin").string());
        f.start(std::nullopt, f.cache, 209'715'200, 120s, true);
        EXPECT_FALSE(f.one(f.clip).sheet);
        // Found there now, but the service looked already.
        fs::create_symlink("/usr/bin/ffmpeg", f.dir / "bin" / "ffmpeg");
        fs::create_symlink("/usr/bin/ffprobe", f.dir / "bin" / "ffprobe");
        EXPECT_FALSE(f.one(f.copy("other.mkv")).sheet);
        EXPECT_EQ(logs.count_containing("no ffmpeg for the position bar's planche: "), 1u);
        f.preview.reset();
    }
    test::EnvVar path("PATH", "/usr/bin:/bin");
    f.start(std::nullopt, f.cache, 209'715'200, 120s, true);
    EXPECT_TRUE(f.one(f.clip).sheet);
}

TEST(ScrubPreview, MakesASheetOnceAndServesItFromTheCache) {
    Fixture f;
    auto& logs = test::fresh_log_capture();
    auto a = f.one(f.clip);
    ASSERT_TRUE(a.sheet);
    const fs::path sheet = f.cache / (key(f.clip) + ".sprite2.png");
    EXPECT_EQ(a.sheet->file, sheet);
    EXPECT_EQ(a.sheet->width, 1600u);
    EXPECT_EQ(a.sheet->height, 900u);
    EXPECT_TRUE(sp::usable(*a.sheet));
    EXPECT_EQ(a.sheet->duration, (sp::Duration{10, 0}));
    EXPECT_EQ(entry_names(f.cache), std::vector<std::string>{sheet.filename().string()});
    EXPECT_EQ(f.tools.ffmpeg_starts(), 1u);

    auto again = f.one(f.clip, {12, 5});
    ASSERT_TRUE(again.sheet);
    EXPECT_EQ(again.sheet->pixels, a.sheet->pixels);
    EXPECT_EQ(again.sheet->tiles, 100u);
    EXPECT_EQ(again.sheet->columns, 10u);
    EXPECT_EQ(again.sheet->duration, (sp::Duration{12, 5}));
    EXPECT_EQ(f.tools.ffmpeg_starts(), 1u);

    // A damaged sheet is made again.
    test::write_bytes(sheet, "\x89PNG damaged");
    auto remade = f.one(f.clip);
    ASSERT_TRUE(remade.sheet);
    EXPECT_EQ(remade.sheet->pixels, a.sheet->pixels);
    EXPECT_EQ(f.tools.ffmpeg_starts(), 2u);
    EXPECT_TRUE(logs.has(log::Level::Debug, sp::kTarget,
                         log::outside(sheet.string()) + " cannot be read back: it is taken again"));
    // Each answer's repaint comes from the worker after it answered.
    EXPECT_TRUE(test::wait_until([&] { return f.repaints->load() == 3; })) << f.repaints->load();
    test::expect_no_children();
}

TEST(ScrubPreview, HostileEntriesAtTheSheetsNames) {
    Fixture f;
    fs::create_directories(f.cache);
    const std::string k = key(f.clip);
    // A FIFO in the sheet's place, a link to it in the markers': none is taken for ours,
    // none hangs the worker, and the new sheet replaces the FIFO.
    ASSERT_EQ(::mkfifo((f.cache / (k + ".sprite2.png")).c_str(), 0600), 0);
    test::write_bytes(f.dir / "elsewhere", "");
    fs::create_symlink(f.dir / "elsewhere", f.cache / (k + ".sprite2.none"));
    auto a = f.one(f.clip);
    ASSERT_TRUE(a.sheet);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(a.sheet->file)));
}

// Links planted at the next temporary names: ffmpeg never writes through one, the file they
// point at stays as it was, and the sheet is made all the same.
TEST(ScrubPreview, APlantedLinkAtTheNextTemporaryIsNeverFollowed) {
    Fixture f;
    fs::create_directories(f.cache);
    const fs::path victim = f.dir / "victim";
    test::write_bytes(victim, "precious");
    const std::string k = key(f.clip);
    const auto next = media::thumbs::next_attempt() + 1;
    for (auto n = next; n < next + 5; ++n) fs::create_symlink(victim, f.cache / media::thumbs::temporary_name(k, n));

    auto a = f.one(f.clip);
    ASSERT_TRUE(a.sheet);
    EXPECT_EQ(a.sheet->width, 1600u);
    EXPECT_EQ(test::read_bytes(victim), "precious");
    EXPECT_FALSE(fs::exists(f.cache / (k + ".sprite2.none")));
    for (auto n = next; n < next + 5; ++n) EXPECT_TRUE(fs::is_symlink(f.cache / media::thumbs::temporary_name(k, n)));
    test::expect_no_children();
}

TEST(ScrubPreview, PrunesTheCacheToItsBudgetKeepingTheNewSheet) {
    Fixture f({}, 20s, 1);
    fs::create_directories(f.cache);
    test::write_bytes(f.cache / "0123.png", std::string(4096, 'p'));
    test::write_bytes(f.cache / "0123.json", "{}");
    auto a = f.one(f.clip);
    ASSERT_TRUE(a.sheet);
    EXPECT_EQ(entry_names(f.cache), std::vector<std::string>{a.sheet->file.filename().string()});
}

TEST(ScrubPreview, FailuresLeaveTheirMarkers) {
    struct Case {
        const char* body;
        std::chrono::nanoseconds limit;
        const char* marker;  // nullptr: none
        const char* logged;
    };
    const Case cases[] = {
        {"exit 0", 20s, "none", "ffmpeg did not read the video"},
        {"exit 1", 20s, "none", "ffmpeg did not read the video"},
        {"kill -9 $$", 20s, "late", "ffmpeg was killed by a signal"},
        {"exec sleep 60", 200ms, "late", "ffmpeg did not answer in time"},
        {"printf junk", 20s, nullptr, "it cannot be read back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Fixture f(c.body, c.limit);
        auto& logs = test::fresh_log_capture();
        auto a = f.one(f.clip);
        EXPECT_FALSE(a.sheet);
        EXPECT_TRUE(logs.has(log::Level::Info, sp::kTarget, f.clip.string() + " has no planche: " + c.logged));
        const std::string k = key(f.clip);
        std::vector<std::string> left;
        if (c.marker) left.push_back(k + ".sprite2." + c.marker);
        else left.push_back(k + ".sprite2.png");  // renamed, then not read back
        EXPECT_EQ(entry_names(f.cache), left);
        test::expect_no_children();
        if (!c.marker) continue;
        // The run cut at 200 ms may be killed before its stand-in notes the start.
        const auto starts = f.tools.ffmpeg_starts();
        if (c.limit > 1s) { EXPECT_EQ(starts, 1u); }
        // Asked again (within the day): no new attempt, which would have failed and logged again.
        auto again = f.one(f.clip);
        EXPECT_FALSE(again.sheet);
        EXPECT_EQ(f.tools.ffmpeg_starts(), starts);
        EXPECT_EQ(logs.count(f.clip.string() + " has no planche: " + c.logged), 1u);
    }
}

TEST(ScrubPreview, LateMarkerHoldsBackForADay) {
    const auto now = SystemClock::now();
    struct Case {
        const char* what;
        SystemClock::time_point marked;
        bool retried;
    };
    const Case cases[] = {
        {"a minute ago", now - 60s, false},
        {"a day ago", now - 86'401s, true},
        {"in the future", now + 3600s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        fs::create_directories(f.cache);
        const fs::path late = f.cache / (key(f.clip) + ".sprite2.late");
        sp::mark(late, c.marked);
        auto a = f.one(f.clip);
        EXPECT_EQ(a.sheet.has_value(), c.retried);
        EXPECT_EQ(f.tools.ffmpeg_starts(), c.retried ? 1u : 0u);
        EXPECT_EQ(fs::exists(late), !c.retried);  // a successful retry removes it
    }

    // A retry that cannot start ffmpeg puts the marker's old time back.
    Fixture f;
    fs::create_directories(f.cache);
    const fs::path late = f.cache / (key(f.clip) + ".sprite2.late");
    const auto old = SystemClock::time_point(std::chrono::seconds(1'600'000'000));
    sp::mark(late, old);
    f.start(f.dir / "no-ffmpeg", f.cache, 209'715'200, 20s);
    EXPECT_FALSE(f.one(f.clip).sheet);
    EXPECT_EQ(mtime(late), old);
}

TEST(ScrubPreview, SwitchingVideoStopsTheRunningFfmpeg) {
    Fixture f(kHoldFirst);
    auto first = f.copy("first.mkv");
    auto second = f.copy("second.mkv");
    f.preview->open(first, {10, 0});
    ASSERT_TRUE(f.started_holding());
    f.preview->open(second, {10, 0});
    // The held run sleeps a minute: only its kill lets the second one be answered.
    auto got = f.wait_answers(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].video, second);
    EXPECT_TRUE(got[0].sheet);
    EXPECT_EQ(f.tools.ffmpeg_starts(), 2u);
    // Left behind: the second one's sheet; of the first, no temporary and no marker.
    EXPECT_EQ(entry_names(f.cache), std::vector<std::string>{key(second) + ".sprite2.png"});
    test::expect_no_children();
}

TEST(ScrubPreview, CancelledRequestsAreNeverAnswered) {
    Fixture f(kHoldFirst);
    auto first = f.copy("first.mkv");
    f.preview->open(first, {10, 0});
    ASSERT_TRUE(f.started_holding());
    f.preview->cancel();
    f.preview->open(f.dir / "short.mkv", {3, 0});
    auto got = f.wait_answers(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].video, f.dir / "short.mkv");
    EXPECT_FALSE(has_temporary(f.cache));
    EXPECT_EQ(entry_names(f.cache), std::vector<std::string>{});
    test::expect_no_children();
}

TEST(ScrubPreview, DroppingStopsTheWorkerAndItsFfmpeg) {
    Fixture f(kHoldFirst);
    auto first = f.copy("first.mkv");
    f.preview->open(first, {10, 0});
    ASSERT_TRUE(f.started_holding());
    std::weak_ptr<std::atomic<int>> worker_holds = f.repaints;
    f.repaints.reset();
    f.preview.reset();
    // The worker releases its share, repaint callback included, as it ends.
    EXPECT_TRUE(eventually([&] { return worker_holds.expired(); }));
    EXPECT_FALSE(has_temporary(f.cache));
    test::expect_no_children();
}

TEST(ScrubPreview, DrainGivesAnswersInArrivalOrder) {
    Fixture f;
    EXPECT_TRUE(f.preview->drain().empty());
    f.preview->open(f.dir / "a.mkv", {1, 0});
    ASSERT_TRUE(eventually([&] { return f.repaints->load() == 1; }));
    f.preview->open(f.dir / "b.mkv", {1, 0});
    ASSERT_TRUE(eventually([&] { return f.repaints->load() == 2; }));
    auto got = f.preview->drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].video, f.dir / "a.mkv");
    EXPECT_EQ(got[1].video, f.dir / "b.mkv");
    EXPECT_TRUE(f.preview->drain().empty());
}

}  // namespace

// A program that ends while a sheet is being made: its exit removes the sheet's 0-byte
// temporary, which the detached worker still holds; the cache's other files stay.
TEST(ScrubPreview, AtExitTheSheetBeingMadeLeavesNoTemporary) {
    Fixture f(kHoldFirst);
    auto done = f.copy("done.mkv");
    ASSERT_TRUE(f.one(done).sheet);
    auto first = f.copy("first.mkv");
    f.preview->open(first, {10, 0});
    ASSERT_TRUE(eventually([&] { return f.tools.ffmpeg_starts() == 2 && has_temporary(f.cache); }));
    EXPECT_EQ(media::thumbs::remove_listed_temporaries(), 1u);
    EXPECT_EQ(entry_names(f.cache), std::vector<std::string>{key(done) + ".sprite2.png"});
}
