// The thumbnail of one file: details files, the line the browser shows, and take_one over
// real ffmpeg and ffprobe (or stand-ins for their failures) in a temporary cache folder.
#include "core/media/thumbs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/children.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::media;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::entry_names;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

namespace {

fs::path small_clip(const fs::path& dir, const std::string& name = "clip.mp4") {
    // Two silent seconds at the default size. Later tests rely on the resulting 2000 ms, 320x240
    // and h264.
    test::Clip c;
    c.seconds = 2;
    c.audio = false;
    return test::make_clip(dir, name, c);
}

// A gallery's shared state without a gallery: the cache folder and the tools.
std::unique_ptr<thumbs::Shared> shared_for(const fs::path& cache, std::optional<thumbs::Tools> tools) {
    // No threads are started, so take_one runs on the calling test's thread and its effects can be
    // read directly. The state holds atomics and cannot be moved, so it is returned through a
    // pointer.
    auto s = std::make_unique<thumbs::Shared>();
    s->cache = cache;
    s->tools = std::move(tools);
    return s;
}

// The width in a PNG's header.
std::uint32_t png_width(const std::string& bytes) {
    // The signature takes 8 bytes, the first chunk's length and type 8 more, then come width and
    // height with 4 each, 24 in all. Anything shorter or without the signature gives 0.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return 0;
    // The step through unsigned char keeps bytes above 0x7f from being sign-extended into the
    // upper bits.
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    // The width is big-endian: bytes 0, 0, 0, 128 give 128.
    return b(16) << 24 | b(17) << 16 | b(18) << 8 | b(19);
}

}  // namespace

TEST(ThumbsDetails, WrittenCompactInOrder) {
    thumbs::MediaInfo full{"1920x1080", "h264", {61, 500'000'000}};
    // 61 s are 61,000 ms and 500,000,000 ns add 500, giving 61,500.
    EXPECT_EQ(thumbs::Details::of(full).text(),
              R"({"duration_ms":61500,"resolution":"1920x1080","video_codec":"h264"})");
    EXPECT_EQ(thumbs::Details::of({}).text(), R"({"duration_ms":0,"resolution":null,"video_codec":null})");
    // The largest number of seconds times 1000 does not fit 64 bits, so the result stops at the
    // maximum instead of wrapping round.
    EXPECT_EQ(thumbs::Details::of({{}, {}, {UINT64_MAX, 999'999'999}}).duration_ms, UINT64_MAX);
    // The part below a millisecond is cut off, not rounded: 1.999999999 s gives 1999 and not 2000.
    EXPECT_EQ(thumbs::Details::of({{}, {}, {1, 999'999'999}}).duration_ms, 1999u);
    // Turning the details back into a duration gives 1.999 s, so a duration that has been through
    // the cache can be shorter than the probed one by less than a millisecond.
    EXPECT_EQ((thumbs::Details{1999, {}, {}}.info().duration), (thumbs::Duration{1, 999'000'000}));
}

TEST(ThumbsDetails, ReadLeniently) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;  // nothing: unreadable
        const char* resolution = nullptr;
    };
    // Unknown fields are skipped and optional ones may be missing or null, but the duration must
    // appear exactly once as a whole number from 0 up to the 64-bit maximum; 18446744073709551616
    // is one more than that. An array stands for the three fields in order and needs exactly three
    // elements.
    const Case cases[] = {
        {R"({"duration_ms":5})", 5},
        {" {\n \"duration_ms\" : 7 , \"resolution\" : \"2x2\" } \n", 7, "2x2"},
        {R"({"x":[1,{"y":null}],"duration_ms":5,"video_codec":null})", 5},
        {R"([9,"4x3",null])", 9, "4x3"},
        {R"({"resolution":"2x2"})", std::nullopt},
        {R"({"duration_ms":5,"duration_ms":5})", std::nullopt},
        {R"({"duration_ms":5.5})", std::nullopt},
        {R"({"duration_ms":-5})", std::nullopt},
        {R"({"duration_ms":"5"})", std::nullopt},
        {R"({"duration_ms":18446744073709551616})", std::nullopt},
        {R"({"duration_ms":5,"resolution":3})", std::nullopt},
        {R"({"duration_ms":5} x)", std::nullopt},
        {R"([9,"4x3"])", std::nullopt},
        {R"([9,"4x3",null,null])", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = thumbs::Details::parse(c.text);
        // An ASSERT, because the lines after it read through the optional.
        ASSERT_EQ(d.has_value(), c.ms.has_value()) << c.text;
        if (!d) continue;
        EXPECT_EQ(d->duration_ms, *c.ms) << c.text;
        EXPECT_EQ(d->resolution, c.resolution ? std::optional<std::string>(c.resolution) : std::nullopt) << c.text;
    }
}

TEST(ThumbsInfo, OneLine) {
    struct Case {
        thumbs::MediaInfo info;
        const char* line;
    };
    // 3725 s are 1 h, 2 min and 5 s. Hours may grow past two digits, as 360,000 s give 100. A
    // duration of 0.4 s shows as zeros because it is known, while an exact zero is left out with
    // its separator. Only the first "x" of a resolution becomes a multiplication sign.
    const Case cases[] = {
        {{"1920x1080", "h264", {3725, 0}}, "01:02:05 \u00b7 1920\u00d71080 \u00b7 h264"},
        {{{}, {}, {360'000, 0}}, "100:00:00"},
        {{{}, {}, {0, 400'000'000}}, "00:00:00"},
        {{}, ""},
        {{"unknown", {}, {}}, "unknown"},
        {{"1x2x3", "vp9", {}}, "1\u00d72x3 \u00b7 vp9"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.info.line(), c.line);
}

TEST(ThumbsExtract, SeekAtATenth) {
    // A tenth of 61.5 s is 6.15 s, written with three decimals; an unknown duration leads to the
    // very start.
    EXPECT_EQ(thumbs::seek_text({61, 500'000'000}), "6.150");
    EXPECT_EQ(thumbs::seek_text({}), "0.000");
    EXPECT_EQ(thumbs::seek_text({1, 0}), "0.100");
}

TEST(ThumbsTakeOne, MakesThePictureThenFindsItWithoutChildren) {
    TempDir dir;
    auto clip = small_clip(dir.path());
    test::CountedTools tools;
    auto shared = shared_for(dir / "cache", tools.tools());
    // The 0 is the generation the job belongs to. It matches a new shared state, so the job is
    // current.
    thumbs::Work work{clip, 0};

    auto a = thumbs::take_one(*shared, work);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->picture);
    ASSERT_TRUE(a->info);
    auto key = thumbs::Key::of(clip)->text;
    EXPECT_EQ(*a->picture, dir / "cache" / (key + ".png"));
    // The source is 320 pixels wide, so 128 shows that the picture has been scaled down.
    EXPECT_EQ(png_width(read_bytes(*a->picture)), 128u);
    EXPECT_EQ(a->info->resolution, "320x240");
    EXPECT_EQ(a->info->video_codec, "h264");
    EXPECT_EQ(read_bytes(dir / "cache" / (key + ".json")),
              R"({"duration_ms":2000,"resolution":"320x240","video_codec":"h264"})");
    // A new picture only marks pruning as due; take_one leaves the pruning itself to its caller.
    EXPECT_TRUE(shared->prune_due.load());
    // The exact list also shows that no temporary was left behind.
    EXPECT_EQ(entry_names(dir / "cache"), (std::vector<std::string>{key + ".json", key + ".png"}));
    EXPECT_EQ(tools.ffmpeg_starts(), 1u);

    // Reset by hand, so that the check below can tell whether the hit sets it again.
    shared->prune_due = false;
    auto b = thumbs::take_one(*shared, work);
    ASSERT_TRUE(b && b->picture && b->info);
    EXPECT_EQ(*b->picture, *a->picture);
    EXPECT_EQ(b->info, a->info);
    // Both starts, one ffprobe and one ffmpeg, belong to the first call.
    EXPECT_EQ(tools.ffmpeg_starts() + tools.ffprobe_starts(), 2u) << "a hit starts no child";
    EXPECT_FALSE(shared->prune_due.load());
    test::expect_no_children();
}

TEST(ThumbsTakeOne, AnUnusableEntryIsMadeAnew) {
    TempDir dir;
    auto clip = small_clip(dir.path());
    auto key = thumbs::Key::of(clip)->text;
    const fs::path cache = dir / "cache";
    const fs::path png = cache / (key + ".png"), json = cache / (key + ".json");
    struct Case {
        // The cases capture nothing, so plain function pointers are enough, and each gets the
        // paths to plant at.
        const char* what;
        void (*plant)(const fs::path& png, const fs::path& json);
    };
    // Each case spoils one half of the entry, and a hit needs both. The oversized details are
    // valid JSON followed by 70,000 spaces, which the parser would accept, so it is their size
    // that rules them out.
    const Case cases[] = {
        {"a folder under the picture's name",
         [](const fs::path& p, const fs::path& j) { fs::create_directory(p); write_bytes(j, R"({"duration_ms":1})"); }},
        {"no details", [](const fs::path& p, const fs::path&) { write_bytes(p, "png"); }},
        {"details twice the duration",
         [](const fs::path& p, const fs::path& j) { write_bytes(p, "png"); write_bytes(j, R"({"duration_ms":1,"duration_ms":1})"); }},
        {"a FIFO for details",
         [](const fs::path& p, const fs::path& j) { write_bytes(p, "png"); ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); }},
        {"oversized details",
         [](const fs::path& p, const fs::path& j) { write_bytes(p, "png"); write_bytes(j, R"({"duration_ms":1})" + std::string(70'000, ' ')); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(cache);
        fs::create_directory(cache);
        c.plant(png, json);
        // Created inside the loop so that its counts start from zero for each case.
        test::CountedTools tools;
        auto shared = shared_for(cache, tools.tools());
        auto a = thumbs::take_one(*shared, {clip, 0});
        EXPECT_EQ(tools.ffmpeg_starts(), 1u) << c.what;
        // A file cannot be renamed over a folder, so publishing the picture fails here, while the
        // information from the probe is still answered.
        if (fs::is_directory(png)) {
            ASSERT_TRUE(a && !a->picture && a->info) << c.what << ": a folder is not replaced";
            continue;
        }
        ASSERT_TRUE(a && a->picture) << c.what;
        EXPECT_EQ(png_width(read_bytes(png)), 128u) << c.what;
        auto details = thumbs::read_details(cache, key);
        // Opening a FIFO can block until the other end is opened. The picture is made, but the
        // details are not written, so this entry stays without readable details.
        if (fs::is_fifo(json)) {
            EXPECT_FALSE(details) << "a FIFO is never opened for writing, nor blocks us";
            continue;
        }
        ASSERT_TRUE(details) << c.what;
        // The planted details said 1 ms, so 2000 shows that they were replaced.
        EXPECT_EQ(details->duration_ms, 2000u) << c.what;
    }
}

TEST(ThumbsTakeOne, PathOnlyWithoutCacheKeyOrTools) {
    TempDir dir;
    auto clip = small_clip(dir.path());
    test::CountedTools tools;
    auto no_cache = shared_for(dir / "cache", tools.tools());
    no_cache->cache.reset();
    auto no_tools = shared_for(dir / "cache", std::nullopt);
    auto with_tools = shared_for(dir / "cache", tools.tools());
    struct Case {
        thumbs::Shared* shared;
        fs::path path;
    };
    // Each case lacks one thing: the cache folder, the tools, or a file from which a key can be
    // made.
    const Case cases[] = {{no_cache.get(), clip}, {no_tools.get(), clip}, {with_tools.get(), dir / "missing.mp4"}};
    for (const auto& c : cases) {
        auto a = thumbs::take_one(*c.shared, {c.path, 0});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->path, c.path);
        EXPECT_FALSE(a->picture);
        EXPECT_FALSE(a->info);
    }
    // The missing piece is noticed before any child is started, even where tools are at hand.
    EXPECT_EQ(tools.ffmpeg_starts() + tools.ffprobe_starts(), 0u);
}

TEST(ThumbsTakeOne, FailuresAreRememberedUntilTheToolsChange) {
    auto& logs = test::fresh_log_capture();
    TempDir dir;
    auto clip = small_clip(dir.path());
    write_bytes(dir / "notes.mp4", "not a video");
    // Exits 0 and writes nothing.
    test::CountedTools tools("exit 0");
    auto shared = shared_for(dir / "cache", tools.tools());

    auto a = thumbs::take_one(*shared, {clip, 0});
    // ffprobe works, so the information is there. An exit status of 0 without a picture still has
    // to count as a failure.
    ASSERT_TRUE(a && !a->picture && a->info);
    EXPECT_TRUE(logs.has(log::Level::Info, thumbs::kTarget,
                         clip.string() + " has no picture: ffmpeg did not read the video"));
    EXPECT_TRUE(entry_names(dir / "cache").empty()) << "the empty temporary is gone, nothing published";

    auto b = thumbs::take_one(*shared, {clip, 0});
    // The failure is remembered, so the second call skips the probe as well and answers with the
    // path alone.
    ASSERT_TRUE(b && !b->picture && !b->info);
    EXPECT_EQ(tools.ffmpeg_starts(), 1u);

    auto c = thumbs::take_one(*shared, {dir / "notes.mp4", 0});
    ASSERT_TRUE(c && !c->picture && !c->info);
    auto probe_logs = logs.messages(thumbs::kTarget, log::Level::Debug);
    // A file that cannot be probed is logged at debug level, whereas the readable video without a
    // picture above was logged at info level.
    ASSERT_EQ(probe_logs.size(), 1u);
    EXPECT_EQ(probe_logs[0].rfind((dir / "notes.mp4").string() + " has no picture: ", 0), 0u) << probe_logs[0];
    // One entry for the clip and one for the notes; the repeated call for the clip added none.
    EXPECT_EQ(shared->failed.size(), 2u);
}

TEST(ThumbsTakeOne, AStaleJobStopsAndLeavesNothing) {
    TempDir dir;
    auto clip = small_clip(dir.path());
    test::CountedTools tools("exec sleep 30");
    auto shared = shared_for(dir / "cache", tools.tools());
    std::jthread cancel([&] {
        // Waiting for ffmpeg's start puts the change of generation in the middle of the job, where
        // the running child has to be stopped.
        test::wait_until([&] { return tools.ffmpeg_starts() > 0; });  // stale while ffmpeg runs
        shared->generation.fetch_add(1);
    });
    auto a = thumbs::take_one(*shared, {clip, 0});
    cancel.join();
    // A stale job gives no answer at all, unlike a failed one, which still answers with its path.
    EXPECT_FALSE(a);
    EXPECT_TRUE(entry_names(dir / "cache").empty());
    // A cancelled job is not a failure. If it were remembered as one, the file would get no
    // picture until the tools change.
    EXPECT_TRUE(shared->failed.empty());
    test::expect_no_children();

    // Stale before the probe: nothing starts.
    auto b = thumbs::take_one(*shared, {clip, 0});
    EXPECT_FALSE(b);
    // The one start is from the first job; the second saw its old generation before probing.
    EXPECT_EQ(tools.ffprobe_starts(), 1u);
}

TEST(ThumbsExtract, APlantedLinkIsNeverFollowed) {
    TempDir dir;
    TempDir elsewhere;
    auto clip = small_clip(dir.path());
    const fs::path cache = dir / "cache";
    fs::create_directory(cache);
    write_bytes(elsewhere / "victim", "precious");
    const std::string key = "0123456789abcdef0123456789abcdef";
    // Links at the next temporary names and at the final name.
    auto next = thumbs::next_attempt() + 1;
    // Five taken names in a row make extract try again with further numbers until it finds a free
    // one. Opening an existing name would write through the link into the victim.
    for (std::uint64_t n = next; n < next + 5; ++n)
        fs::create_symlink(elsewhere / "victim", cache / thumbs::temporary_name(key, n));
    fs::create_symlink(elsewhere / "victim", cache / thumbs::picture_name(key));

    auto shared = shared_for(cache, std::nullopt);
    // The ffmpeg path is passed directly, so the shared state needs no tools here.
    auto made = thumbs::extract(*shared, "/usr/bin/ffmpeg", clip, {2, 0}, cache, key, 0);
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(made.value());
    EXPECT_EQ(read_bytes(elsewhere / "victim"), "precious");
    // Renaming onto a link replaces the link and not its target, so the finished picture can take
    // the final name without touching the victim.
    EXPECT_FALSE(fs::is_symlink(cache / thumbs::picture_name(key))) << "the link itself was replaced";
    EXPECT_EQ(png_width(read_bytes(cache / thumbs::picture_name(key))), 128u);
    // All five links are still there, so the attempts went past them without removing or replacing
    // any.
    for (std::uint64_t n = next; n < next + 5; ++n) EXPECT_TRUE(fs::is_symlink(cache / thumbs::temporary_name(key, n)));
}

TEST(ThumbsTakeOne, SearchesForToolsOnceAtMost) {
    auto& logs = test::fresh_log_capture();
    TempDir dir;
    auto clip = small_clip(dir.path());
    fs::create_directory(dir / "bin");
    test::EnvVar path("PATH", (dir / "bin").string());
    // The data folder is pointed into the temporary one as well, so tools installed for the
    // current user cannot be found there.
    test::EnvVar data("XDG_DATA_HOME", (dir / "share").string());
    auto shared = shared_for(dir / "cache", std::nullopt);
    shared->may_locate = true;
    // Both calls go without tools, but only one message is logged: the result of the search is
    // kept, not worked out for each file.
    for (int i = 0; i < 2; ++i) {
        auto a = thumbs::take_one(*shared, {clip, 0});
        ASSERT_TRUE(a && !a->picture && !a->info);
    }
    EXPECT_EQ(logs.count_containing("no ffmpeg for the file browser's pictures: "), 1u);

    // A pair put in the search path later is found only by setting the tools.
    fs::create_symlink("/usr/bin/ffmpeg", dir / "bin" / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", dir / "bin" / "ffprobe");
    // The tools could be found now, but the one search has been used up.
    EXPECT_FALSE(thumbs::take_one(*shared, {clip, 0})->picture);
    shared->tools = thumbs::Tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "5.1"};
    // Having had no tools was not remembered as a failure of the file, so it gets its picture as
    // soon as tools are set.
    EXPECT_TRUE(thumbs::take_one(*shared, {clip, 0})->picture);
}

TEST(ThumbsTakeOne, LocatesTheToolsItself) {
    TempDir dir;
    auto clip = small_clip(dir.path());
    test::EnvVar path("PATH", "/usr/bin:/bin");
    test::EnvVar data("XDG_DATA_HOME", (dir / "share").string());
    auto shared = shared_for(dir / "cache", std::nullopt);
    shared->may_locate = true;
    auto a = thumbs::take_one(*shared, {clip, 0});
    ASSERT_TRUE(a && a->picture);
    // The pair found is stored in the shared state, where later jobs can use it without a search
    // of their own.
    ASSERT_TRUE(shared->known_tools());
    EXPECT_EQ(shared->known_tools()->ffprobe, fs::path("/usr/bin/ffprobe"));
}
