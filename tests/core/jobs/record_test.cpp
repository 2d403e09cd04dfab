// Recording finished jobs in a real journal file, and the gap rule that keeps an undo
// from reaching past an action whose files could not be recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/jobs/record.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::jobs;
using journal::Journal;
using journal::kUnknownGap;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

queue::Finished done(const fs::path& out, std::string label = "cut") {
    return {queue::Done{out}, "/v/clip.mp4", std::move(label), 1};
}

journal::Entry with_id(std::uint64_t id) { return journal::Entry{id, 0, "/v", "l", {}, {}}; }

}  // namespace

TEST(RecordDone, RecordsTheOutputOrNothing) {
    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(dir / "out.mp4", "abc");
    auto& log = cw::test::fresh_log_capture();

    auto r = record_done(j, done(dir / "out.mp4"), {"/v/clip.mp4"}, 42, false, 0);
    ASSERT_EQ(r.kind, RecordOutcome::Kind::Recorded);
    EXPECT_EQ(r.id, 1u);
    auto stored = j.last().value();
    EXPECT_EQ(stored.at, 42);
    EXPECT_EQ(stored.label, "cut");
    EXPECT_EQ(stored.video, "/v/clip.mp4");
    EXPECT_EQ(stored.inputs, std::vector<fs::path>{"/v/clip.mp4"});
    ASSERT_EQ(stored.created.size(), 1u);
    EXPECT_EQ(stored.created[0].size, 3u);
    EXPECT_TRUE(log.has(cw::log::Level::Info, "clipwright_core::jobs", "undo journal: action 1 recorded, 1 file(s) to undo"));

    log.clear();
    for (const queue::End& end : {queue::End{queue::Failed{"e"}}, queue::End{queue::Cancelled{}},
                                  queue::End{queue::Skipped{"s"}}}) {
        queue::Finished f{end, "/v/clip.mp4", "cut", 2};
        EXPECT_EQ(record_done(j, f, {}, 0, false, 0).kind, RecordOutcome::Kind::Nothing);
    }
    EXPECT_TRUE(log.records().empty()) << "a job without an output logs nothing";

    fs::create_directory(dir / "folder");
    for (const fs::path& p : {dir / "gone.mp4", dir / "folder"})
        EXPECT_EQ(record_done(j, done(p), {}, 0, false, 0).kind, RecordOutcome::Kind::Nothing);
    EXPECT_TRUE(log.has(cw::log::Level::Info, "clipwright_core::jobs", "undo journal: cut created nothing to undo"));

    // A journal that cannot be written: its folder is a file.
    write_bytes(dir / "blocked", "");
    Journal blocked(dir / "blocked" / "undo.json");
    auto failed = record_done(blocked, done(dir / "out.mp4"), {}, 0, false, 0);
    EXPECT_EQ(failed.kind, RecordOutcome::Kind::Failed);
    EXPECT_TRUE(failed.error.is(std::errc::not_a_directory)) << failed.error.message();
}

TEST(RecordDone, ABatchGrowsOneEntryUnderTheCardLabel) {
    EXPECT_EQ(extended_label("Shrink · a.mp4", "/v/a.mp4"), "Shrink");
    EXPECT_EQ(extended_label(" · a.mp4", "/v/a.mp4"), "");
    EXPECT_EQ(extended_label("Shrink · a.mp4", "/v/a (1).mp4"), "Shrink · a.mp4") << "published under a free name";
    EXPECT_EQ(extended_label("Shrink·a.mp4", "/v/a.mp4"), "Shrink·a.mp4");

    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(dir / "a.mp4", "a");
    write_bytes(dir / "b.mp4", "b");
    auto first = record_done(j, done(dir / "a.mp4", "Shrink · a.mp4"), {"/v/a"}, 1, false, 0);
    auto second = record_done(j, done(dir / "b.mp4", "Shrink · b.mp4"), {"/v/b"}, 2, true, first.id);
    ASSERT_EQ(second.kind, RecordOutcome::Kind::Recorded);
    EXPECT_EQ(second.id, first.id);
    auto entry = j.last().value();
    EXPECT_EQ(entry.label, "Shrink");
    EXPECT_EQ(entry.at, 2);
    EXPECT_EQ(entry.inputs, (std::vector<fs::path>{"/v/a", "/v/b"}));
    EXPECT_EQ(entry.created.size(), 2u);
}

TEST(JournalGapRule, WithholdsEntriesUpToTheGap) {
    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(dir / "out.mp4", "x");
    auto keeper = [&] { return GapKeeper{j.gap(), false}; };

    EXPECT_TRUE(keeper().offers(with_id(1)));  // no gap file
    write_bytes(j.gap_path(), " 12\n");
    EXPECT_FALSE(keeper().offers(with_id(12)));
    EXPECT_TRUE(keeper().offers(with_id(13)));
    for (const char* content : {"", "letters", "-1", "99999999999999999999"}) {
        write_bytes(j.gap_path(), content);
        EXPECT_FALSE(keeper().offers(with_id(UINT64_MAX - 1))) << content;
    }

    // Unknown place, then a job recorded as 8: the gap closes at 7.
    std::vector<journal::Entry> seven;
    for (std::uint64_t i = 1; i <= 7; ++i) seven.push_back(journal::Entry{i, 0, "/v", "l", {}, {{"/o", 1, 1}}});
    ASSERT_TRUE(j.save(seven));
    GapKeeper gap{kUnknownGap, false};
    auto r = record_done(j, done(dir / "out.mp4"), {}, 0, false, 0);
    ASSERT_EQ(r.id, 8u);
    auto after = gap.after_record(j, r, done(dir / "out.mp4"), false);
    EXPECT_FALSE(after.not_recorded);
    EXPECT_TRUE(after.reread_last);
    EXPECT_EQ(read_bytes(j.gap_path()), "7");
    EXPECT_TRUE(gap.offers(j.last().value()));
    ASSERT_TRUE(j.remove(8));
    EXPECT_FALSE(gap.offers(j.last().value())) << "entry 7 lies before the missing action";

    // Gap at 5, then a job recorded as 9: nothing is written.
    write_bytes(j.gap_path(), "5");
    GapKeeper at5{5, false};
    (void)at5.after_record(j, RecordOutcome::recorded(9), done(dir / "out.mp4"), false);
    EXPECT_EQ(read_bytes(j.gap_path()), "5");
    EXPECT_EQ(at5.value, 5u);
}

TEST(JournalGapRule, AFailedOrUnexaminedRecordOpensTheGap) {
    TempDir dir;
    Journal j(dir / "undo.json");
    auto& log = cw::test::fresh_log_capture();

    GapKeeper gap;
    auto after = gap.after_record(j, RecordOutcome::failed(cw::IoError::from_errno(ENOSPC)), done(dir / "o.mp4"), false);
    EXPECT_TRUE(after.not_recorded);
    EXPECT_EQ(gap.value, kUnknownGap);
    EXPECT_EQ(read_bytes(j.gap_path()), "");
    EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "undo journal: not written: "));

    GapKeeper vanished{3, false};
    after = vanished.after_record(j, RecordOutcome::nothing(), done(dir / "gone.mp4"), false);
    EXPECT_TRUE(after.not_recorded) << "the output could not be examined";
    EXPECT_EQ(vanished.value, kUnknownGap);

    GapKeeper untouched{3, false};
    queue::Finished no_output{queue::Failed{"e"}, "/v", "cut", 1};
    after = untouched.after_record(j, RecordOutcome::nothing(), no_output, false);
    EXPECT_FALSE(after.not_recorded);
    EXPECT_TRUE(after.reread_last);
    EXPECT_EQ(untouched.value, 3u);

    // A continuing card whose earlier result is missing keeps the gap open.
    GapKeeper continuing{kUnknownGap, false};
    (void)continuing.after_record(j, RecordOutcome::recorded(4), done(dir / "o.mp4"), true);
    EXPECT_EQ(continuing.value, kUnknownGap);

    // A gap file that cannot be written: the value in memory is right, the flag set, and
    // the next record writes again.
    write_bytes(dir / "file", "");
    Journal blocked(dir / "file" / "undo.json");
    GapKeeper failing{kUnknownGap, false};
    (void)failing.after_record(blocked, RecordOutcome::recorded(6), done(dir / "o.mp4"), false);
    EXPECT_EQ(failing.value, 5u);
    EXPECT_TRUE(failing.write_failed);
    EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "undo journal: its gap was not written, the next start may offer no undo: "));
    (void)failing.after_record(j, RecordOutcome::recorded(9), done(dir / "o.mp4"), false);
    EXPECT_FALSE(failing.write_failed);
    EXPECT_EQ(read_bytes(j.gap_path()), "5");
}

// Ids restart at 1 when an unusable journal is set aside; a gap number from before must
// not withhold the new entries (the undo would refuse them without saying why).
TEST(JournalGapRule, TheSetAsideResetsTheGap) {
    TempDir dir;
    Journal j(dir / "undo.json");
    write_bytes(dir / "out.mp4", "x");
    for (const char* gap_text : {"12", ""}) {
        SCOPED_TRACE(gap_text);
        write_bytes(j.path(), "{\"version\":1,\"entries\":[]} trailing");
        write_bytes(j.gap_path(), gap_text);
        auto r = record_done(j, done(dir / "out.mp4"), {}, 0, false, 0);
        ASSERT_EQ(r.kind, RecordOutcome::Kind::Recorded);
        EXPECT_EQ(r.id, 1u);
        // The next start reads the gap afresh.
        GapKeeper restarted{j.gap(), false};
        EXPECT_EQ(restarted.value, 0u);
        EXPECT_TRUE(restarted.offers(j.last().value()));
        EXPECT_EQ(read_bytes(j.gap_path()), "0") << "the marker keeps its form";
    }
    // Without a gap file none is made.
    fs::remove(j.gap_path());
    write_bytes(j.path(), "null");
    ASSERT_EQ(record_done(j, done(dir / "out.mp4"), {}, 0, false, 0).kind, RecordOutcome::Kind::Recorded);
    EXPECT_FALSE(fs::exists(j.gap_path()));
}
