// A process killed with SIGKILL in the middle of a journal write leaves the journal it
// had or the one it was writing, never a broken file.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/jobs/journal.h"
#include "core/process.h"
#include "support/children.h"
#include "support/tempdir.h"

using namespace cw::jobs::journal;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Run only as the helper of the next test (suites named HelperProcess are no CTest
// entries): records large entries without end.
TEST(HelperProcess, JournalWriter) {
    const char* path = std::getenv("CW_JOURNAL_WRITER_PATH");
    if (!path) GTEST_SKIP() << "helper of JournalKill.KilledWriterLeavesAWholeJournal";
    Journal j{fs::path(path)};
    const std::string label(20000, 'x');
    for (std::uint64_t n = 0;; ++n)
        if (!j.record(Entry{0, static_cast<std::int64_t>(n), "/v/clip.mp4", label, {"/v/clip.mp4"},
                            {{"/v/out.mp4", n, 1}}}))
            std::_Exit(3);
}

TEST(JournalKill, KilledWriterLeavesAWholeJournal) {
    cw::test::TempDir dir;
    const fs::path path = dir / "undo.json";
    std::mt19937 random(12345);
    std::uint64_t newest_before = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto cmd = cw::process::command(fs::read_symlink("/proc/self/exe"));
        cmd.arg("--gtest_filter=HelperProcess.JournalWriter").env("CW_JOURNAL_WRITER_PATH", path.string());
        cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
        auto started = cw::process::spawn_retrying(cmd);
        ASSERT_TRUE(started) << started.error().message();
        cw::process::ChildGuard child(std::move(started.value()));
        // Let it finish at least one write of its own (however slow the machine), then kill it
        // at some moment of a later write.
        const auto first = std::chrono::steady_clock::now();
        auto wrote_anew = [&] {
            auto now = Journal(path).read();
            return now && !now->empty() && now->back().id > newest_before;
        };
        while (!wrote_anew() && std::chrono::steady_clock::now() - first < 20s) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        ASSERT_TRUE(child->kill());
        child.drop();

        auto entries = Journal(path).read();
        ASSERT_TRUE(entries) << "the journal is whole";
        ASSERT_FALSE(entries->empty());
        EXPECT_LE(entries->size(), kMaxEntries);
        EXPECT_GT(entries->back().id, newest_before) << "never an older journal than the last whole one";
        for (std::size_t i = 1; i < entries->size(); ++i) EXPECT_EQ((*entries)[i].id, (*entries)[i - 1].id + 1);
        newest_before = entries->back().id;
    }
    EXPECT_GE(newest_before, 6u);
    cw::test::expect_no_children();
}
