// A process killed with SIGKILL in the middle of a journal write leaves the journal it
// had or the one it was writing, never a broken file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <thread>

#include "core/jobs/journal.h"
#include "core/process.h"
#include "support/children.h"
#include "support/first_copy.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::jobs::journal;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Run only as the helper of the next test (suites named HelperProcess are no CTest
// entries): records large entries without end.
TEST(HelperProcess, JournalWriter) {
    const char* path = std::getenv("CW_JOURNAL_WRITER_PATH");
    if (!path) CW_SKIP() << "helper of JournalKill.KilledWriterLeavesAWholeJournal";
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

namespace {

// The temporaries "undo.json.<pid>.<n>.tmp" of one writer in `folder`.
std::vector<fs::path> temporaries_of(const fs::path& folder, pid_t pid) {
    std::vector<fs::path> found;
    const std::string prefix = fmt::format("undo.json.{}.", pid);
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp")) found.push_back(e.path());
    }
    return found;
}

}  // namespace

// A writer killed mid-write leaves its temporary; the next start removes it, and nothing that
// only looks like one, belongs to a live writer or is a link.
TEST(JournalKill, StartRemovesWhatAKilledWriterLeft) {
    cw::test::TempDir home;
    const fs::path data = home / "Clipwright";
    fs::create_directories(data);
    const fs::path path = data / "undo.json";

    auto cmd = cw::process::command(fs::read_symlink("/proc/self/exe"));
    cmd.arg("--gtest_filter=HelperProcess.JournalWriter").env("CW_JOURNAL_WRITER_PATH", path.string());
    cmd.std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
    auto started = cw::process::spawn_retrying(cmd);
    ASSERT_TRUE(started) << started.error().message();
    cw::process::ChildGuard child(std::move(started.value()));
    const pid_t writer = child->id();
    const auto until = std::chrono::steady_clock::now() + 60s;
    auto wrote = [&] {
        auto now = Journal(path).read();
        return now && !now->empty();
    };
    while (!wrote() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(wrote());
    // Stopped, looked at, and let go on until it is caught holding a temporary: then killed.
    std::vector<fs::path> left;
    while (left.empty() && std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(::kill(writer, SIGSTOP), 0);
        int st = 0;
        ASSERT_EQ(::waitpid(writer, &st, WUNTRACED), writer);
        ASSERT_TRUE(WIFSTOPPED(st));
        left = temporaries_of(data, writer);
        if (left.empty()) {
            ::kill(writer, SIGCONT);
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_EQ(left.size(), 1u) << "a temporary caught in the writing";
    ASSERT_TRUE(child->kill());
    child.drop();
    ASSERT_TRUE(fs::exists(left[0]));

    const pid_t dead = writer;
    // What the test puts there counts on past the temporary the writer was caught with (it
    // numbers its writes from 1), so that no name of ours is one it used.
    const std::string caught = left[0].filename().string(), prefix = fmt::format("undo.json.{}.", dead);
    const unsigned long n = std::stoul(caught.substr(prefix.size(), caught.size() - prefix.size() - 4));
    const fs::path gap_left = data / fmt::format("undo.json.gap.{}.{}.tmp", dead, n + 4);
    const fs::path live = data / fmt::format("undo.json.{}.7.tmp", ::getpid());
    const std::vector<fs::path> look_alikes = {
        data / fmt::format("undo.json.{}.1.tmp.old", dead), data / fmt::format("undo.json.{}.tmp", dead),
        data / fmt::format("undo.json.0{}.1.tmp", dead),    data / fmt::format("undo.json.{}.01.tmp", dead),
        data / fmt::format("undo.json.{}.x.tmp", dead),     data / fmt::format("undo.jsonx.{}.1.tmp", dead),
        data / fmt::format("settings.json.{}.1.tmp", dead), data / fmt::format("undo.json.{}.1.TMP", dead),
        data / "undo.json.0.1.tmp",
    };
    for (const fs::path& p : look_alikes) cw::test::write_bytes(p, "look-alike");
    cw::test::write_bytes(gap_left, "");
    cw::test::write_bytes(live, "being written");
    const fs::path outside = home / "outside.txt";
    cw::test::write_bytes(outside, "not ours to remove");
    const fs::path link = data / fmt::format("undo.json.{}.{}.tmp", dead, n + 9);
    fs::create_symlink(outside, link);
    // Another user's file of that name (only root can make one here).
    const fs::path foreign = data / fmt::format("undo.json.{}.{}.tmp", dead, n + 11);
    const bool root = ::geteuid() == 0;
    if (root) {
        cw::test::write_bytes(foreign, "someone else's");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    auto run = cw::test::run_program({}, home.path());
    EXPECT_NE(run.status, -1) << run.err;

    EXPECT_FALSE(fs::exists(fs::symlink_status(left[0]))) << "the killed writer's temporary";
    EXPECT_FALSE(fs::exists(fs::symlink_status(gap_left))) << "the gap file's temporary";
    EXPECT_EQ(cw::test::read_bytes(live), "being written");
    for (const fs::path& p : look_alikes) EXPECT_EQ(cw::test::read_bytes(p), "look-alike") << p;
    EXPECT_TRUE(fs::is_symlink(link));
    if (root) {
        EXPECT_EQ(cw::test::read_bytes(foreign), "someone else's");
    }
    EXPECT_EQ(cw::test::read_bytes(outside), "not ours to remove");
    auto entries = Journal(path).read();
    ASSERT_TRUE(entries);
    EXPECT_FALSE(entries->empty());
    cw::test::expect_no_children();
}
