// The undo journal file on real temporary folders: its reader, writer and store
// operations, the set-aside of an unusable file, and the gap marker beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "core/jobs/journal.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::jobs::journal;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

// Log target the tests filter captured messages by; it has to match the target the journal logs
// under, or the warning counts below come out as zero.
constexpr const char* kTarget = "clipwright_core::jobs::journal";

// Builds an entry with id 0, a placeholder: record() stores it under an id of its own and returns
// that copy. The video serves as its own single input.
Entry entry_of(const fs::path& video, std::vector<CreatedFile> created, std::string label = "cut") {
    return Entry{0, 1700000000, video, std::move(label), {video}, std::move(created)};
}

// Describes a created file without touching the disk. The fixed defaults make two calls with the
// same path compare equal, which the retain and forget checks rely on.
CreatedFile made(const fs::path& p, std::uint64_t size = 1, std::optional<std::int64_t> modified = 5) {
    return {p, size, modified};
}

// Reads the file again on each call, so the ids are those on disk and not a remembered state. The
// journal must be readable, since value() is taken without a check.
std::vector<std::uint64_t> ids(const Journal& j) {
    std::vector<std::uint64_t> out;
    const std::vector<Entry> entries = j.read().value();
    for (const Entry& e : entries) out.push_back(e.id);
    return out;
}

// The names beginning with "undo.json.unusable-" in the folder.
std::vector<std::string> set_aside_names(const fs::path& dir) {
    // Names stay in the order entry_names gives them; the set-aside test takes the first as the
    // name without a suffix.
    std::vector<std::string> out;
    for (const std::string& n : cw::test::entry_names(dir))
        if (n.rfind("undo.json.unusable-", 0) == 0) out.push_back(n);
    return out;
}

// Sets access and modification time alike. 1700000000123 ms becomes 1700000000 s and 123 * 1000 =
// 123000 µs. The value must not be negative, because the remainder would then be a negative
// microsecond count.
void set_mtime_ms(const fs::path& p, std::int64_t ms) {
    struct timeval tv[2];
    for (auto& t : tv) {
        t.tv_sec = ms / 1000;
        t.tv_usec = (ms % 1000) * 1000;
    }
    // A fatal assertion in a helper returns from the helper only; the calling test is marked
    // failed but runs on.
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

}  // namespace

TEST(JournalFile, WritesCompactObjectsInFieldOrder) {
    TempDir dir;
    Journal j(dir / "data" / "undo.json");
    // One entry covers the awkward values: a negative time, a quote that needs escaping, accented
    // text that stays raw UTF-8, and an absent modification time that is written as null.
    Entry e{0, -3, "/v/clip é.mp4", "Cut « x »", {"/v/a\"b.mp4"}, {made("/v/out.mp4", 7, std::nullopt)}};
    auto stored = j.record(e);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->id, 1u);
    // Compared byte for byte, so a change in key order, spacing or escaping fails here even if the
    // reader would still accept the result.
    EXPECT_EQ(read_bytes(j.path()),
              "{\"version\":1,\"entries\":[{\"id\":1,\"at\":-3,\"video\":\"/v/clip é.mp4\",\"label\":\"Cut « x »\","
              "\"inputs\":[\"/v/a\\\"b.mp4\"],\"created\":[{\"path\":\"/v/out.mp4\",\"size\":7,\"modified\":null}]}]}");
    // The caller's entry still carries id 0, as only the returned copy got the new id; it is set
    // by hand before the comparison.
    e.id = 1;
    EXPECT_EQ(j.read().value(), std::vector<Entry>{e});
}

TEST(JournalFile, ReadsBothFormsSkipsUnknownKeysAndTakesTheLastFifty) {
    TempDir dir;
    Journal j(dir / "undo.json");
    // The first entry is in array form, where position decides the field: id, at, video, label,
    // inputs, created. The second is an object with its keys out of order. Unknown keys ("x",
    // "more"), a version that comes after the entries and white space around the document must not
    // disturb the reader.
    write_bytes(j.path(),
                "  {\"x\":{\"deep\":[1,2]},\"entries\":[[4,9,\"/v.mp4\",\"l\",[],[[\"/o.mp4\",3,null]]],"
                "{\"created\":[{\"path\":\"/p.mp4\",\"size\":2,\"more\":true}],\"label\":\"m\",\"inputs\":[\"/i\"],"
                "\"video\":\"/v.mp4\",\"at\":1,\"id\":18446744073709551615}],\"version\":1}\n\t");
    auto read = j.read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], (Entry{4, 9, "/v.mp4", "l", {}, {{"/o.mp4", 3, std::nullopt}}}));
    // The id is the largest 64-bit value, which a detour through a double would round. The created
    // file has no "modified" key and reads as absent, just like the explicit null of the first
    // entry.
    EXPECT_EQ((*read)[1], (Entry{UINT64_MAX, 1, "/v.mp4", "m", {"/i"}, {{"/p.mp4", 2, std::nullopt}}}));

    std::vector<Entry> sixty;
    for (std::uint64_t i = 1; i <= 60; ++i) sixty.push_back(Entry{i, 0, "/v", "l", {}, {made("/o")}});
    std::string text = "{\"version\":1,\"entries\":[";
    // Written by hand so that the file really holds 60 entries.
    for (std::uint64_t i = 1; i <= 60; ++i)
        text += fmt::format("{}{{\"id\":{},\"at\":0,\"video\":\"/v\",\"label\":\"l\",\"inputs\":[],\"created\":[]}}",
                            i == 1 ? "" : ",", i);
    write_bytes(j.path(), text + "]}");
    // Sixty entries less the limit of fifty leaves the first ten out, so the list begins at id 11.
    EXPECT_EQ(ids(j).size(), 50u);
    EXPECT_EQ(ids(j).front(), 11u);
    // The fifty entries read plus the new one, id 61, make 51; the oldest, id 11, is dropped and
    // 12 comes first.
    ASSERT_TRUE(j.record(entry_of("/v", {made("/o")})));
    auto after = ids(j);
    EXPECT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front(), 12u);
    EXPECT_EQ(after.back(), 61u);
    // The limit holds for save() too: given all sixty, it leaves a journal that starts at 11
    // again.
    ASSERT_TRUE(j.save(sixty));
    EXPECT_EQ(ids(j).front(), 11u);
}

TEST(JournalFile, UnusableFilesAreWarnedAboutAndIgnored) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* warning;  // the start of the warning
    };
    // Stops inside the open "created" list. A case appends one file object and then "]}]}", which
    // closes that list, the entry, the entry list and the document.
    const std::string entry = "{\"id\":1,\"at\":0,\"video\":\"/v\",\"label\":\"l\",\"inputs\":[],\"created\":[";
    // Another format version gets its own warning; the rest count as corrupt. The number cases sit
    // just outside their ranges: 18446744073709551616 is one above the largest unsigned 64-bit id,
    // 9223372036854775808 one above the largest signed time. A document in array form needs
    // exactly two items, so one or three are refused.
    const Case cases[] = {
        {"empty", "", "undo journal corrupt, ignored"},
        {"null", "null", "undo journal corrupt, ignored"},
        {"trailing text", "{\"version\":1,\"entries\":[]} x", "undo journal corrupt, ignored"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"entries\":[]}", "undo journal corrupt, ignored"},
        {"version 2", "{\"version\":2,\"entries\":[]}", "undo journal of format 2 (expected 1), ignored: "},
        {"duplicate key", "{\"version\":1,\"version\":1,\"entries\":[]}", "undo journal corrupt, ignored"},
        {"short array", "[1]", "undo journal corrupt, ignored"},
        {"long array", "[1,[],3]", "undo journal corrupt, ignored"},
        {"missing path", "{\"version\":1,\"entries\":[" + entry + "{\"size\":1}]}]}", "undo journal corrupt"},
        {"missing size", "{\"version\":1,\"entries\":[" + entry + "{\"path\":\"/o\"}]}]}", "undo journal corrupt"},
        {"fraction", "{\"version\":1,\"entries\":[" + entry + "{\"path\":\"/o\",\"size\":1.5}]}]}",
         "undo journal corrupt"},
        {"negative size", "{\"version\":1,\"entries\":[" + entry + "{\"path\":\"/o\",\"size\":-1}]}]}",
         "undo journal corrupt"},
        {"id above 2^64-1", "{\"version\":1,\"entries\":[{\"id\":18446744073709551616}]}", "undo journal corrupt"},
        {"at above i64", "{\"version\":1,\"entries\":[{\"id\":1,\"at\":9223372036854775808}]}",
         "undo journal corrupt"},
        {"string id", "{\"version\":1,\"entries\":[{\"id\":\"1\"}]}", "undo journal corrupt"},
        {"entries not a list", "{\"version\":1,\"entries\":{}}", "undo journal corrupt"},
    };
    auto& log = cw::test::fresh_log_capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Journal j(dir / "undo.json");
        write_bytes(j.path(), c.bytes);
        // Emptied for each case, so that the single read that follows must account for exactly one
        // warning.
        log.clear();
        EXPECT_FALSE(j.read());
        auto warnings = log.messages(kTarget, cw::log::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u);
        // Only the start is compared, since details of the particular failure may follow it.
        EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
        EXPECT_FALSE(j.last());
        // Removing or trimming an entry in an unusable journal counts as success with nothing to
        // do. The file must keep its bytes; only record() moves such a file aside.
        EXPECT_TRUE(j.remove(1));
        EXPECT_TRUE(j.retain_created(1, {}));
        EXPECT_EQ(read_bytes(j.path()), c.bytes) << "nothing written";
    }
}

TEST(JournalFile, MissingModifiedReadsAsAbsentAndHostileFilesAreRefused) {
    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(j.path(),
                "{\"version\":1,\"entries\":[{\"id\":1,\"at\":0,\"video\":\"/v\",\"label\":\"l\",\"inputs\":[],"
                "\"created\":[{\"path\":\"/o\",\"size\":1}]}]}");
    // A file object without the key is valid; only path and size are required.
    EXPECT_EQ(j.read().value()[0].created[0].modified, std::nullopt);

    // A named pipe at the journal's path neither blocks nor reads as a journal.
    fs::remove(j.path());
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a reader
    // without a guard would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(j.path().c_str(), 0600), 0);
    auto& log = cw::test::fresh_log_capture();
    EXPECT_FALSE(j.read());
    // A file that can't be read at all is reported as unreadable, not as corrupt.
    EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "undo journal unreadable, ignored ("));
}

TEST(JournalFile, PathsThatAreNotUtf8MakeTheSaveFailAndLeaveTheFile) {
    TempDir dir;
    Journal j(dir / "undo.json");
    ASSERT_TRUE(j.record(entry_of("/v.mp4", {made("/o.mp4")})));
    const std::string before = read_bytes(j.path());
    // The byte 0xff never occurs in UTF-8, so the path can't be put into the JSON text. The error
    // has to arise before the old file is replaced, which the byte comparison below checks.
    auto r = j.record(entry_of("/v.mp4", {made("/o\xff.mp4")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_bytes(j.path()), before);

    // The journal's own folder may have any name.
    Journal odd(dir / "d\xff" / "undo.json");
    EXPECT_TRUE(odd.record(entry_of("/v.mp4", {made("/o.mp4")})));
    EXPECT_EQ(odd.last().value().id, 1u);
}

TEST(JournalStore, IdsFollowTheLargestAndRestartAfterASetAside) {
    TempDir dir;
    Journal j(dir / "undo.json");
    EXPECT_FALSE(j.last());
    EXPECT_EQ(j.record(entry_of("/v", {made("/a")})).value().id, 1u);
    // The largest id is deliberately not the last one: the next id is 9 + 1 = 10, where counting
    // on from the last entry would give 6.
    ASSERT_TRUE(j.save({Entry{3, 0, "/v", "l", {}, {}}, Entry{9, 0, "/v", "l", {}, {}}, Entry{5, 0, "/v", "l", {}, {}}}));
    EXPECT_EQ(j.record(entry_of("/v", {made("/a")})).value().id, 10u);
    // Ids are derived from the entries present and not from a stored counter. With 10 gone the
    // largest is 9 again, so 10 is handed out once more.
    ASSERT_TRUE(j.remove(10));
    EXPECT_EQ(j.record(entry_of("/v", {made("/a")})).value().id, 10u) << "a removed newest id is given again";

    auto& log = cw::test::fresh_log_capture();
    write_bytes(j.path(), "{\"version\":1,\"entries\":[]} x");
    // An unusable file doesn't make record() fail: it is renamed aside and a new journal starts,
    // with ids from 1.
    auto first = j.record(entry_of("/v", {made("/a")}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    write_bytes(j.path(), "null");
    ASSERT_TRUE(j.record(entry_of("/v", {made("/a")})));
    auto aside = set_aside_names(dir.path());
    ASSERT_GE(aside.size(), 2u);
    // Within the same second the second one takes "-1" (a change of second between the
    // two gives two stamps without a suffix).
    const std::string& name = aside[0];
    // The stamp depends on the clock, so only the length of the name is checked against a sample
    // of the same shape.
    EXPECT_EQ(name.size(), std::string("undo.json.unusable-20260101-120000").size());
    EXPECT_EQ(read_bytes(dir / name), "{\"version\":1,\"entries\":[]} x");
    // If the second name begins with the first, both fell into the same second and the suffix must
    // be there.
    if (aside[1].rfind(name, 0) == 0) {
        EXPECT_EQ(aside[1], name + "-1");
    }
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kTarget, "unusable undo journal kept as " + (dir / name).string()));
    // The second set-aside started another new journal, so it holds just the one entry recorded
    // after it.
    EXPECT_EQ(ids(j), std::vector<std::uint64_t>{1});
}

TEST(JournalStore, SetAsideFailuresAreReturnedAndLeaveTheFile) {
    {  // the root folder names no file
        Journal root("/");
        auto r = root.record(entry_of("/v", {made("/a")}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "/ names no file");
        EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
    }
    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(j.path(), "null");
    // All hundred names of this second and the next taken (the stamp may change between).
    std::time_t now = std::time(nullptr);
    // Each second has a bare name for i = 0 and the suffixes "-1" to "-99", a hundred names in
    // all. The stamp is in local time, as the journal's own names must be for these files to block
    // them.
    for (std::time_t t : {now, now + 1}) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int i = 0; i < 100; ++i)
            write_bytes(dir / fmt::format("undo.json.unusable-{}{}", stamp, i ? fmt::format("-{}", i) : ""), "x");
    }
    auto& log = cw::test::fresh_log_capture();
    // With no free name left the record is refused: overwriting an earlier kept file or the
    // unusable journal itself would lose data.
    auto r = j.record(entry_of("/v", {made("/a")}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_EQ(r.error().message(), "no free name to keep " + j.path().string() + " aside");
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kTarget,
                        "unusable undo journal could not be kept aside (no free name), left untouched"));
    EXPECT_EQ(read_bytes(j.path()), "null");
}

TEST(JournalStore, ExtendGrowsOnlyTheNewestEntryOfTheSameVideo) {
    TempDir dir;
    Journal j(dir / "undo.json");
    ASSERT_TRUE(j.record(entry_of("/v/a.mp4", {made("/v/1.mp4", 1), made("/v/2.mp4", 2)}, "batch · 1.mp4")));
    // "/v/./a.mp4" counts as the same video as "/v/a.mp4", and the stored spelling is kept. Time
    // and inputs come from this entry, the label from extend()'s own argument. Of the old files
    // 1.mp4 is dropped because it was made again, 2.mp4 stays, and the new 1.mp4 with size 10 goes
    // last.
    Entry later{0, 99, "/v/./a.mp4", "ignored", {"/v/a.mp4", "/v/b.mp4"}, {made("/v/1.mp4", 10)}};
    auto grown = j.extend(1, later, "batch");
    ASSERT_TRUE(grown);
    EXPECT_EQ(*grown, (Entry{1, 99, "/v/a.mp4", "batch", {"/v/a.mp4", "/v/b.mp4"},
                             {made("/v/2.mp4", 2), made("/v/1.mp4", 10)}}))
        << "the re-made file replaces its old record and moves to the end";
    EXPECT_EQ(j.read().value(), std::vector<Entry>{*grown});

    // This becomes id 2, so entry 1 is no longer the newest and can't grow any more.
    ASSERT_TRUE(j.record(entry_of("/v/a.mp4", {made("/v/3.mp4")})));
    struct Case {
        const char* name;
        std::uint64_t id;
        fs::path video;
    };
    for (const Case& c : {Case{"not the newest", 1, "/v/a.mp4"}, Case{"another video", 2, "/v/other.mp4"}}) {
        SCOPED_TRACE(c.name);
        auto before = j.read().value().size();
        // When the named entry can't be extended, the given one is recorded as a new entry. It
        // keeps its own label "cut" and the "x" passed for a grown entry goes unused.
        auto r = j.extend(c.id, entry_of(c.video, {made("/v/4.mp4")}), "x");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->label, "cut");
        EXPECT_EQ(j.read().value().size(), before + 1);
    }
}

TEST(JournalStore, RetainForgetAndLast) {
    TempDir dir;
    Journal j(dir / "undo.json");
    ASSERT_TRUE(j.record(entry_of("/v", {made("/a"), made("/b"), made("/c")})));
    ASSERT_TRUE(j.record(Entry{0, 0, "/v", "empty", {}, {}}));
    EXPECT_EQ(j.last().value().id, 1u) << "newer entries without files are passed over";

    const std::string before = read_bytes(j.path());
    // The list names the files to keep, and "/b/" matches "/b" despite the slash. All three stay,
    // so the file isn't rewritten.
    ASSERT_TRUE(j.retain_created(1, {"/a", "/b/", "/c"}));
    EXPECT_EQ(read_bytes(j.path()), before) << "nothing removed, nothing written";
    // "//a" matches "/a"; "/b" is not named and is dropped, which leaves /a at index 0 and /c at
    // index 1.
    ASSERT_TRUE(j.retain_created(1, {"//a", "/c"}));
    EXPECT_EQ(j.last()->created, (std::vector<CreatedFile>{made("/a"), made("/c")}));

    // The plan's copy knew /a and /c as they were; /c has since been re-made (other size).
    Entry copy = j.last().value();
    std::vector<Entry> stored = j.read().value();
    // Index 1 is /c now that /b is gone. Its stored size goes from 1 to 99 while the copy still
    // says 1.
    stored[0].created[1].size = 99;
    ASSERT_TRUE(j.save(stored));
    // Files are dropped only where the stored record equals the copy's: /a matches and goes, /c
    // has 99 against 1 and stays.
    ASSERT_TRUE(j.forget(copy, {}));
    EXPECT_EQ(j.read().value()[0].created, (std::vector<CreatedFile>{made("/c", 99)}))
        << "a file that differs from the plan's copy stays";
    copy = j.read().value()[0];
    // The second argument names files to keep. /c equals the fresh copy this time and would go,
    // but is held back by that list.
    ASSERT_TRUE(j.forget(copy, {"/c"}));
    EXPECT_EQ(j.read().value()[0].created.size(), 1u);
    // Keeping nothing empties entry 1, which is then removed. Entry 2 never had files and is left
    // alone, as only the entry worked on is dropped.
    ASSERT_TRUE(j.retain_created(1, {}));
    EXPECT_EQ(ids(j), std::vector<std::uint64_t>{2}) << "an entry left without files is removed";
    EXPECT_FALSE(j.last());
}

TEST(CreatedFile, DescribesRegularFilesAndNoticesChanges) {
    TempDir dir;
    write_bytes(dir / "out.mp4", "12345");
    // A time with odd milliseconds shows that the description doesn't round to whole seconds.
    set_mtime_ms(dir / "out.mp4", 1700000000123);
    auto c = CreatedFile::of(dir / "out.mp4");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (CreatedFile{dir / "out.mp4", 5, 1700000000123}));
    EXPECT_TRUE(c->unchanged());

    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "out.mp4", dir / "link");
    EXPECT_FALSE(CreatedFile::of(dir / "folder"));
    EXPECT_FALSE(CreatedFile::of(dir / "pipe"));
    EXPECT_FALSE(CreatedFile::of(dir / "missing"));
    EXPECT_EQ(CreatedFile::of(dir / "link").value().size, 5u) << "links are followed";

    // One millisecond later with the size still 5: the time alone must be enough to notice the
    // change.
    set_mtime_ms(dir / "out.mp4", 1700000000124);
    EXPECT_FALSE(c->unchanged()) << "touched: same size, another time";
    // Without a recorded time only the size can be compared, so the same touched file counts as
    // unchanged until it grows to 6 bytes.
    CreatedFile no_time{dir / "out.mp4", 5, std::nullopt};
    EXPECT_TRUE(no_time.unchanged());
    write_bytes(dir / "out.mp4", "123456");
    EXPECT_FALSE(no_time.unchanged());
    fs::remove(dir / "out.mp4");
    EXPECT_FALSE(no_time.unchanged());
    // Size 0 and no time leave nothing to compare, yet a folder fails: the path must lead to a
    // regular file.
    EXPECT_FALSE((CreatedFile{dir / "folder", 0, std::nullopt}.unchanged()));
}

TEST(JournalGap, ReadsTheMarkerAndWritesBothForms) {
    TempDir dir;
    Journal j(dir / "sub" / "undo.json");
    EXPECT_EQ(j.gap_path(), dir / "sub" / "undo.json.gap");
    // No marker file means no gap, which is a different answer from kUnknownGap, a marker whose
    // number can't be told.
    EXPECT_EQ(j.gap(), std::nullopt);
    struct Case {
        const char* bytes;
        Gap gap;
    };
    // Surrounding white space and a plus sign are accepted; an empty file, a minus sign, other
    // text or two numbers give kUnknownGap. So does 18446744073709551615, although it fits into 64
    // bits, while the number after it overflows.
    const Case cases[] = {
        {"", kUnknownGap},       {"abc", kUnknownGap},   {"-3", kUnknownGap},
        {"18446744073709551616", kUnknownGap},           {" \t12\r\n", 12},
        {"+7", 7},               {"0", 0},               {"18446744073709551615", kUnknownGap},
        {"1 2", kUnknownGap},
    };
    fs::create_directories(dir / "sub");
    auto& log = cw::test::fresh_log_capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        write_bytes(j.gap_path(), c.bytes);
        EXPECT_EQ(j.gap(), c.gap);
    }
    EXPECT_TRUE(log.messages(kTarget).empty()) << "contents that are no number are not warned about";

    // A byte that isn't UTF-8 and a folder in the marker's place both count as unreadable. Unlike
    // text that is no number, each logs a warning, hence the two counted below.
    write_bytes(j.gap_path(), "\xff");
    EXPECT_EQ(j.gap(), kUnknownGap);
    fs::remove(j.gap_path());
    fs::create_directory(j.gap_path());
    EXPECT_EQ(j.gap(), kUnknownGap);
    EXPECT_EQ(log.count_containing("undo journal: its gap is unreadable, the older actions are not offered ("), 2u);
    fs::remove(j.gap_path());

    Journal fresh(dir / "new" / "deeper" / "undo.json");
    // close_gap() writes the number and creates the missing folders; open_gap() then empties the
    // marker, so that it reads as kUnknownGap until it is closed again.
    ASSERT_TRUE(fresh.close_gap(12));
    EXPECT_EQ(read_bytes(fresh.gap_path()), "12");
    ASSERT_TRUE(fresh.open_gap());
    EXPECT_EQ(read_bytes(fresh.gap_path()), "");
    EXPECT_EQ(fresh.gap(), kUnknownGap);
    // Zero is a known gap and must not be confused with a missing marker or an unknown one.
    ASSERT_TRUE(fresh.close_gap(0));
    EXPECT_EQ(fresh.gap(), 0u);
    Journal other(dir / "made" / "undo.json");
    ASSERT_TRUE(other.open_gap()) << "the folder is created";
    EXPECT_TRUE(fs::is_regular_file(other.gap_path()));

    // A gap path holding a named pipe is refused without blocking.
    fs::remove(other.gap_path());
    ASSERT_EQ(::mkfifo(other.gap_path().c_str(), 0600), 0);
    EXPECT_FALSE(other.open_gap());
}
