// In and out markers: the one rule, the file format and the store's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/chat/history_store.h"
#include "core/player/markers.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::player::markers;
using chat::history_store::HistoryStore;
using chat::history_store::video_key;

namespace {

// The remainder is at most 999, so its nanoseconds fit in 32 bits: 1500 gives 1 s and 500,000,000
// ns.
Duration ms(std::uint64_t v) { return {v / 1000, static_cast<std::uint32_t>(v % 1000 * 1'000'000)}; }

// Members are built in the order they are declared, so dir must stay first: the other two take
// their paths from it. The video has to exist for its key to resolve to a real path, and the
// folder is made up front because several tests put marker files there without calling save.
struct Store : ::testing::Test {
    test::TempDir dir{"cw-markers"};
    fs::path video = dir / "clip.mp4";
    MarkersStore store{dir / "markers"};

    void SetUp() override {
        test::write_bytes(video, "x");
        fs::create_directories(store.folder);
    }
    // Uses the naming the store itself relies on, so a test can plant or read the very file that
    // load and save use for this video.
    fs::path file() const { return HistoryStore::file_of(store.folder, video_key(video)); }
    std::string key() const { return video_key(video); }
};

}  // namespace

// The start must be strictly before the end, and a marker is checked only against one that is
// already set. The first Out at 1000 therefore passes alone, In is refused at 1000 and 1001 and
// taken at 999, and then Out is refused at 999 because the range would be empty.
TEST(Markers, SetKeepsTheEndAfterTheStart) {
    Markers m;
    EXPECT_TRUE(m.set(Mark::Out, ms(1000)));
    EXPECT_FALSE(m.set(Mark::In, ms(1000))) << "at the end";
    EXPECT_FALSE(m.set(Mark::In, ms(1001))) << "after the end";
    EXPECT_TRUE(m.set(Mark::In, ms(999)));
    EXPECT_EQ(m.set(Mark::Out, ms(999)).error(), Refused::EndBeforeStart) << "at the start";
    EXPECT_FALSE(m.set(Mark::Out, ms(10)));
    EXPECT_EQ(m, (Markers{ms(999), ms(1000)})) << "refusals change nothing";
    // A marker that is set can be moved without clearing it first, as long as the pair stays in
    // order.
    EXPECT_TRUE(m.set(Mark::Out, ms(5000)));
    EXPECT_EQ(m.end, ms(5000));
}

// Pins the name for a fixed key. Load looks only under the name made from the key, so with another
// naming it would no longer find markers saved earlier.
TEST(Markers, FileNameIsTheKeysDigest) {
    EXPECT_EQ(HistoryStore::file_of("/f", "abc"),
              fs::path("/f/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json"));
}

// The whole text is compared, so field order, spacing and null for an unset marker are all part of
// the format. Times are cut to milliseconds: 1.5009 s is written as 1500 and comes back as 1.5 s.
TEST_F(Store, RoundTripAndExactBytes) {
    ASSERT_TRUE(store.save(video, Markers{Duration{1, 500'900'000}, std::nullopt}));
    EXPECT_EQ(test::read_bytes(file()),
              "{\"version\":1,\"video\":" + nlohmann::json(key()).dump() + ",\"start_ms\":1500,\"end_ms\":null}");
    EXPECT_EQ(store.load(video), (Markers{ms(1500), std::nullopt}));

    // Saving no markers replaces the earlier content with nulls; the file stays.
    ASSERT_TRUE(store.save(video, Markers{}));
    EXPECT_EQ(test::read_bytes(file()), "{\"version\":1,\"video\":" + nlohmann::json(key()).dump() +
                                            ",\"start_ms\":null,\"end_ms\":null}");
    // A start of 0 is a real marker and must not be read back as unset.
    ASSERT_TRUE(store.save(video, Markers{ms(0), ms(7'200'001)}));
    EXPECT_EQ(store.load(video), (Markers{ms(0), ms(7'200'001)}));
    // Beyond 2^64 - 1 ms is written as the largest value.
    ASSERT_TRUE(store.save(video, Markers{std::nullopt, player::media_time::kMax}));
    EXPECT_NE(test::read_bytes(file()).find("\"end_ms\":18446744073709551615"), std::string::npos);
}

TEST_F(Store, ReadsWhatTheFormatAllows) {
    auto& logs = test::fresh_log_capture();
    // A video without markers is the ordinary case, so nothing is logged for it.
    EXPECT_EQ(store.load(video), Markers{}) << "missing file";
    EXPECT_TRUE(logs.messages(kTarget).empty());

    // Unknown fields are skipped, and a missing end_ms reads the same as null.
    test::write_bytes(file(), "{\"version\":1,\"extra\":[1],\"video\":" + nlohmann::json(key()).dump() +
                                  ",\"start_ms\":1500}");
    EXPECT_EQ(store.load(video), (Markers{ms(1500), std::nullopt}));
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget, "markers read: start Some(1.5s), end None"));
}

TEST_F(Store, RefusesBadFilesAndLeavesThem) {
    // The right key for this video, so that a case carrying it fails for its own fault and not for
    // the video.
    const std::string v = ",\"video\":" + nlohmann::json(key()).dump();
    struct Case {
        std::string bytes;
        std::string message_start;
    };
    // A repeated field is refused, not settled by taking the last one. Another format number gets
    // its own message instead of being called corrupt.
    const Case cases[] = {
        {"{\"version\":1}", "markers corrupt, ignored ("},
        {"{\"version\":1" + v + ",\"start_ms\":-1}", "markers corrupt, ignored ("},
        {"{\"version\":1" + v + ",\"end_ms\":\"5\"}", "markers corrupt, ignored ("},
        {"{\"version\":1,\"version\":1" + v + "}", "markers corrupt, ignored ("},
        {"{\"version\":\"1\"" + v + "}", "markers corrupt, ignored ("},
        {"[1]", "markers corrupt, ignored ("},
        {"{\"version\":2" + v + "}", "markers of format 2 (expected 1), ignored: "},
        {"{\"version\":1,\"video\":\"/elsewhere/other.mp4\"}", "markers of another video, ignored: "},
    };
    for (const Case& c : cases) {
        // A new capture for each case, or the warning of the case before could satisfy the check.
        auto& logs = test::fresh_log_capture();
        test::write_bytes(file(), c.bytes);
        EXPECT_EQ(store.load(video), Markers{}) << c.bytes;
        EXPECT_TRUE(logs.has_prefix(log::Level::Warn, c.message_start)) << c.bytes;
        EXPECT_EQ(test::read_bytes(file()), c.bytes) << "left as it was";
    }
}

TEST_F(Store, SizeLimitAndHostileFiles) {
    const std::string body = "{\"version\":1,\"video\":" + nlohmann::json(key()).dump() + ",\"start_ms\":1}";
    // JSON allows spaces after the value, so the padding changes nothing but the size.
    std::string exact = body + std::string(kMaxFileBytes - body.size(), ' ');
    test::write_bytes(file(), exact);
    EXPECT_EQ(store.load(video).start, ms(1)) << "65,536 bytes are read";

    auto& logs = test::fresh_log_capture();
    test::write_bytes(file(), exact + " ");
    EXPECT_EQ(store.load(video), Markers{});
    EXPECT_TRUE(logs.has(log::Level::Warn, kTarget,
                         "markers too large (65537 bytes), ignored: " + file().string()));

    // A link to an endless device and a named pipe: refused at once, nothing read.
    fs::remove(file());
    fs::create_symlink("/dev/zero", file());
    logs.clear();
    EXPECT_EQ(store.load(video), Markers{});
    EXPECT_TRUE(logs.has_prefix(log::Level::Warn, "markers unreadable, ignored ("));
    fs::remove(file());
    // Opening a pipe for reading normally waits for a writer, and none comes here: a load that
    // simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    logs.clear();
    EXPECT_EQ(store.load(video), Markers{});
    EXPECT_TRUE(logs.has_prefix(log::Level::Warn, "markers unreadable, ignored ("));
}

TEST_F(Store, OldEditionsFolderIsNeverWritten) {
    // The name above the markers folder is compared as a whole and without regard to case, so
    // Wrightclip2 below is accepted. The refusal comes before any folder is made.
    for (const char* name : {"Wrightclip", "WRIGHTCLIP", "wrightclip"}) {
        MarkersStore old{dir / name / "markers"};
        auto saved = old.save(video, Markers{ms(1), std::nullopt});
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.error().message(), "the old version's folder is never written");
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    MarkersStore similar{dir / "Wrightclip2" / "markers"};
    EXPECT_TRUE(similar.save(video, Markers{}));
}

TEST_F(Store, KeyIsTheCanonicalPath) {
    // The folder must exist, or the path through it and back could not be resolved.
    fs::create_directories(dir / "sub");
    const fs::path roundabout = dir / "sub" / ".." / "clip.mp4";
    ASSERT_TRUE(store.save(roundabout, Markers{ms(2000), std::nullopt}));
    EXPECT_EQ(store.load(video).start, ms(2000));
    EXPECT_EQ(video_key(dir / "missing.mp4"), (dir / "missing.mp4").string()) << "as given when it cannot resolve";
}
