// The real Clipwright binary, with a first copy as a real process of its own.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/startup/instance.h"
#include "core/process.h"
#include "support/first_copy.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using cw::test::FirstCopyProcess;
using cw::test::run_program;
using cw::test::TempDir;
namespace fs = std::filesystem;
namespace instance = cw::app::instance;

namespace {

// Without a display the window cannot open: one line naming the toolkit's reason.
constexpr const char* kNoWindow = "(the window could not open)";

// The newline search makes the first newline also the last byte, so output with a second line
// between the expected start and end does not match.
bool window_failed(const std::string& err) {
    return err.starts_with("Clipwright: the window could not open (") && err.ends_with(")\n") &&
           err.find('\n') == err.size() - 1;
}

}  // namespace

// All cases share one home and run in order, so a lock or socket left by one run would disturb the
// runs after it; the checks after the loop rely on that.
TEST(Program, StatusAndOneLineOnStandardError) {
    TempDir home;
    TempDir shots;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--bogus"}, 2,
         "Clipwright: unknown argument « --bogus », only --version, --quit, --exit-after-first-frame, --script, "
         "--screenshot-dir, --open and --theme are accepted, or a bare video path\n"},
        {{"--theme", "Pearl"}, 2, "Clipwright: unknown theme « Pearl », known themes: pearl, graphite\n"},
        {{"--script", "smoke"}, 2, "Clipwright: --script needs --screenshot-dir <folder>\n"},
        {{"--quit"}, 4, ""},
        {{"--script", "smoke", "--screenshot-dir", shots.path().string()}, 1, kNoWindow},
        {{"--exit-after-first-frame"}, 1, kNoWindow},
        {{}, 1, kNoWindow},
        {{"v.mp4"}, 1, kNoWindow},
    };
    for (const auto& c : cases) {
        // Each call starts the program anew and returns once it has ended, with its status and
        // both output streams collected.
        auto r = run_program(c.args, home.path());
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        // The constant is a marker compared by content, not expected output: it selects the
        // pattern check because the toolkit's reason is not fixed here. The unbraced else is sound
        // because GoogleTest's macros expand to complete statements.
        if (c.err == kNoWindow) EXPECT_PRED1(window_failed, r.err) << shown;
        else EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    // The normal runs took the lock and let it go, socket removed.
    fs::path data = home / "Clipwright";
    EXPECT_EQ(instance::lock_held(data), instance::LockState::Free);
    // symlink_status looks at the directory entry itself, so even a dangling link under this name
    // would count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "instance.sock")));
    // Without a data folder: --quit ends with 4, a normal run opens unguarded.
    auto no_home = std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", std::nullopt}};
    EXPECT_EQ(run_program({"--quit"}, "relative", std::nullopt, no_home).status, 4);
    EXPECT_PRED1(window_failed, run_program({}, "relative", std::nullopt, no_home).err);
}

// The first copy runs as a separate process holding the lock. Each run of the program must then
// end with 0 and send it exactly one message, which next() reads back.
TEST(Program, HandsTheFileToTheRunningCopy) {
    TempDir home;
    TempDir work;
    FirstCopyProcess copy(home / "Clipwright");
    ASSERT_TRUE(copy.ready());
    // The system reports a working directory with its symlinks resolved, so the expected paths
    // start from the resolved folder too.
    std::string cwd = fs::canonical(work.path()).native();
    // Relative paths are joined to the caller's folder, since the running copy may stand in
    // another one. "./sub//x/../v.mp4" loses its "./" and the doubled slash but keeps "x/..",
    // because x could be a symlink whose parent lies elsewhere. Bytes that are not UTF-8 pass
    // unchanged, while an empty path or one with a newline only shows the window.
    struct Case {
        std::vector<std::string> args;
        std::string heard;
    } cases[] = {
        {{"v.mp4"}, "open " + cwd + "/v.mp4"},
        {{"--open", "./sub//x/../v.mp4"}, "open " + cwd + "/sub/x/../v.mp4"},
        {{"/tmp/caf\xe9 \xff.mkv"}, "open /tmp/caf\xe9 \xff.mkv"},
        {{"/tmp/two\nlines.mp4"}, "show"},
        {{""}, "show"},
        {{}, "show"},
        {{"--theme", "graphite", "--", "-v.mp4"}, "open " + cwd + "/-v.mp4"},
    };
    for (const auto& c : cases) {
        auto r = run_program(c.args, home.path(), fs::path(cwd));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(copy.next(), c.heard);
    }
    // Scripted and first-frame runs leave the running copy alone.
    TempDir shots;
    // Reaching the window failure while the lock is held shows that this run did not hand over.
    EXPECT_PRED1(window_failed, run_program({"--exit-after-first-frame"}, home.path()).err);
    EXPECT_PRED1(window_failed, run_program({"--script", "chat", "--screenshot-dir", shots.path().string()}, home.path()).err);
    // The next hand-over is the next thing the copy hears: nothing came before it.
    EXPECT_EQ(run_program({"/after.mp4"}, home.path()).status, 0);
    EXPECT_EQ(copy.next(), "open /after.mp4");
    EXPECT_EQ(instance::lock_held(home / "Clipwright"), instance::LockState::Held);
}

TEST(Program, QuitTheRunningCopy) {
    TempDir home;
    FirstCopyProcess copy(home / "Clipwright");
    ASSERT_TRUE(copy.ready());
    auto r = run_program({"--quit"}, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(copy.next(), "quit");
    EXPECT_EQ(copy.wait_exit(cw::test::kPatience), 0);
    // With the first copy gone, the same command finds nobody to ask and ends with 4.
    EXPECT_EQ(run_program({"--quit"}, home.path()).status, 4);
}

TEST(Program, QuitTimesOutAfterTenSeconds) {
    TempDir home;
    FirstCopyProcess copy(home / "Clipwright", FirstCopyProcess::OnQuit::Ignore);
    ASSERT_TRUE(copy.ready());
    auto r = run_program({"--quit"}, home.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Clipwright: the running copy did not quit within 10 s\n");
    EXPECT_GE(r.took, 10s);
    // The request did arrive, so the timeout comes from the copy ignoring it and not from a failed
    // delivery.
    EXPECT_EQ(copy.next(), "quit");
}

TEST(Program, CopyKilledLeavesAStaleSocketThatTheNextCopyReplaces) {
    TempDir home;
    fs::path data = home / "Clipwright";
    {
        FirstCopyProcess copy(data);
        ASSERT_TRUE(copy.ready());
        copy.signal(SIGKILL);
        // A death by signal has no exit status and is reported as -1.
        ASSERT_EQ(copy.wait_exit(cw::test::kPatience), -1) << "ended by the kill";
    }
    // SIGKILL cannot be caught, so the copy had no chance to remove its socket; the steps below
    // need that leftover.
    ASSERT_TRUE(fs::exists(fs::symlink_status(data / "instance.sock")));
    // The socket file alone does not count as a running copy.
    EXPECT_EQ(run_program({"--quit"}, home.path()).status, 4);
    auto r = run_program({"v.mp4"}, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_PRED1(window_failed, r.err);  // it became the first copy
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "instance.sock")));
}

// A stopped process keeps its lock and socket but cannot answer, so the second run must finish
// without a reply.
TEST(Program, StoppedCopyDoesNotHangTheSecond) {
    TempDir home;
    FirstCopyProcess copy(home / "Clipwright");
    ASSERT_TRUE(copy.ready());
    copy.signal(SIGSTOP);
    auto r = run_program({"/tmp/v.mp4"}, home.path());
    EXPECT_EQ(r.status, 0) << "ended on its own, not killed after 30 s";
    // The copy has to resume before next(), as it cannot read or report the waiting message while
    // stopped.
    copy.signal(SIGCONT);
    EXPECT_EQ(copy.next(), "open /tmp/v.mp4");
}

// The flock tool holds the lock file but offers no socket, so both ways of reaching the copy fail
// with "No such file or directory".
TEST(Program, ForeignLockHolderCannotBeWoken) {
    TempDir home;
    fs::path data = home / "Clipwright";
    fs::create_directories(data);
    auto cmd = cw::process::command("flock").arg("-n", (data / "instance.lock").string(), "sleep", "60");
    // The child leads its own process group, because flock starts sleep as a further process that
    // inherits the lock; killing flock alone would leave the lock held.
    cmd.add_pre_exec({[](std::intptr_t) { return ::setpgid(0, 0) == 0 ? 0 : errno; }, 0});
    auto started = cw::process::spawn_retrying(cmd);
    ASSERT_TRUE(started.has_value());
    cw::process::ChildGuard holder(std::move(started.value()));
    // Declared after the child guard, this is destroyed before it, also when an assertion returns
    // early. The negative number addresses the whole group.
    struct GroupKill {
        pid_t group;
        ~GroupKill() { ::kill(-group, SIGKILL); }
    } end_group{holder->id()};
    // Spawning returns before flock has necessarily taken the lock, and a run started too early
    // would become the first copy itself.
    ASSERT_TRUE(cw::test::wait_until([&] { return instance::lock_held(data) == instance::LockState::Held; }));

    auto quit = run_program({"--quit"}, home.path());
    EXPECT_EQ(quit.status, 3);
    EXPECT_EQ(quit.err, "Clipwright: the running copy could not be asked to quit (No such file or directory)\n");

    auto r = run_program({"v.mp4"}, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Clipwright: another copy is running but could not be woken (No such file or directory)\n");
    EXPECT_GE(r.took, 10s);  // the lock was watched for a while
}
