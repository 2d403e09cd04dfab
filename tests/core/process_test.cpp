#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/cancel.h"
#include "support/children.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using cw::test::expect_no_children;
using cw::test::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

process::Command sh(const std::string& script) { return process::command("/bin/sh").arg("-c", script); }

std::string run_text(process::Command cmd) {
    auto r = process::run_command_watching(std::move(cmd), 10s);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? r->text : std::string();
}

}  // namespace

TEST(RunCommandWatching, CompletedRuns) {
    struct Case {
        const char* script;
        std::string text;
        bool success;
    } cases[] = {
        {"printf abc; exit 3", "abc", false},
        {"printf abc; exit 0", "abc", true},
        {"printf 'a\\377b'", "a\xEF\xBF\xBD" "b", true},   // not UTF-8: replaced, no error
        {"printf x; kill -9 $$", "x", false},              // death by a signal is a completed run
        {"printf out; printf err >&2", "out", true},       // standard error goes nowhere
        {"head -c 300000 /dev/zero", std::string(300000, '\0'), true},
    };
    for (const auto& c : cases) {
        auto r = process::run_command_watching(sh(c.script), 10s);
        ASSERT_TRUE(r.has_value()) << c.script << ": " << r.error().message();
        EXPECT_EQ(r->text, c.text) << c.script;
        EXPECT_EQ(r->success, c.success) << c.script;
    }
    expect_no_children();
}

// An output is read whole up to the limit; past it the run is refused as soon as the limit is
// met, a program that never stops writing included, and the child is gone.
TEST(RunCommandWatching, OutputPastTheLimitIsRefused) {
    const std::string limit = std::to_string(process::kOutputLimit);
    struct Case {
        std::string script;
        bool read;
    } cases[] = {
        {"head -c " + limit + " /dev/zero", true},
        {"head -c $((" + limit + " + 1)) /dev/zero", false},
        {"yes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = process::run_command_watching(sh(c.script), 120s);
        if (c.read) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->text.size(), process::kOutputLimit);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, process::RunError::Kind::Read) << "refused at the limit, not at the deadline";
            EXPECT_EQ(r.error().message(), "could not be read: the output passed 16 MiB");
        }
        expect_no_children();
    }
}

TEST(RunCommandWatching, MissingProgramCannotStart) {
    auto r = process::run_command_watching(process::command("/nonexistent/ffprobe"), 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, process::RunError::Kind::Start);
    EXPECT_EQ(r.error().message(), "could not start: No such file or directory");
}

TEST(RunCommandWatching, ErrorTexts) {
    using process::RunError;
    EXPECT_EQ(RunError::timed_out().message(), "did not answer in time");
    EXPECT_EQ(RunError::cancelled().message(), "was cancelled");
    EXPECT_EQ(RunError::read(IoError::general("the output reader ended without a buffer")).message(),
              "could not be read: the output reader ended without a buffer");
    EXPECT_EQ(RunError::start(IoError::from_errno(EACCES)).message(), "could not start: Permission denied");
}

TEST(RunCommandWatching, ZeroDeadlineTimesOutAfterStartingAndReaping) {
    auto r = process::run_command_watching(process::command("/bin/sleep").arg("30"), 0ns);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, process::RunError::Kind::TimedOut);
    expect_no_children();

    auto flag = make_cancel_flag();
    r = process::run_command_watching(process::command("/bin/sleep").arg("30"), 0ns, flag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, process::RunError::Kind::TimedOut);
    expect_no_children();
}

TEST(RunCommandWatching, SetFlagIsCancelledEvenWithZeroDeadline) {
    auto flag = make_cancel_flag();
    flag->store(true);
    for (auto deadline : {0ns, std::chrono::nanoseconds(10s)}) {
        auto r = process::run_command_watching(process::command("/bin/sleep").arg("30"), deadline, flag);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, process::RunError::Kind::Cancelled);
        expect_no_children();
    }
}

TEST(RunCommandWatching, FlagSetWhileRunningCancels) {
    auto flag = make_cancel_flag();
    TempDir dir;
    const std::string marker = (dir / "in-phase").string();
    // In phase one (output still open) and in phase two (output closed, child running); the
    // child marks when it is in its phase.
    for (const auto& script : {": > '" + marker + "'; exec sleep 30", "exec >&-; : > '" + marker + "'; exec sleep 30"}) {
        flag->store(false);
        fs::remove(marker);
        std::thread setter([&] {
            cw::test::wait_until([&] { return fs::exists(marker); });
            flag->store(true);
        });
        auto r = process::run_command_watching(sh(script), 60s, flag);
        setter.join();
        ASSERT_FALSE(r.has_value()) << script;
        EXPECT_EQ(r.error().kind, process::RunError::Kind::Cancelled) << script;
        expect_no_children();
    }
}

TEST(RunCommandWatching, ChildsThatOutliveTheDeadlineAreKilled) {
    for (const char* script : {
             "printf partial; exec sleep 30",  // keeps its output open
             "printf partial; exec >&-; exec sleep 30",  // closes its output but keeps running
         }) {
        auto r = process::run_command_watching(sh(script), 200ms);
        ASSERT_FALSE(r.has_value()) << script;
        EXPECT_EQ(r.error().kind, process::RunError::Kind::TimedOut) << script;
        expect_no_children();
    }
}

TEST(RunCommandWatching, DescendantHoldingTheOutputTimesOut) {
    // The shell exits at once; its background sleep keeps the pipe open.
    auto r = process::run_command_watching(sh("sleep 2 & exit 0"), 200ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, process::RunError::Kind::TimedOut);
    expect_no_children();
}

TEST(RunCommandWatching, StandardInputIsTheNullDevice) {
    // A child that reads its input sees the end at once instead of waiting on ours.
    EXPECT_EQ(run_text(process::command("/bin/cat")), "");
    EXPECT_EQ(run_text(sh("readlink /proc/self/fd/0")), "/dev/null\n");
    // A child that ignores its input is unaffected.
    EXPECT_EQ(run_text(sh("echo hi")), "hi\n");
}

TEST(RunCommandWatching, OutlivingChildVariableIsRemoved) {
    ::setenv(process::kOutlivingChildVar, "1", 1);
    auto cmd = sh("echo ${CLIPWRIGHT_OUTLIVING_CHILD-unset} ${CW_KEPT-none}");
    cmd.env(process::kOutlivingChildVar, "2").env("CW_KEPT", "yes");
    EXPECT_EQ(run_text(std::move(cmd)), "unset yes\n");

    // Also for a command started without the watched run.
    TempDir dir;
    auto started_cmd = sh("echo ${CLIPWRIGHT_OUTLIVING_CHILD-unset} > \"$0\"");
    started_cmd.arg((dir / "seen").string());
    auto started = process::spawn_retrying(started_cmd);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->wait().value(), 0);
    EXPECT_EQ(cw::test::read_bytes(dir / "seen"), "unset\n");
    ::unsetenv(process::kOutlivingChildVar);
}

TEST(Command, EnvironmentChangesAndSearchPath) {
    ::setenv("CW_INHERITED", "from-parent", 1);
    ::setenv("CW_DROPPED", "x", 1);
    auto cmd = process::command("sh");  // no "/": looked up in PATH
    cmd.arg("-c", "echo $CW_INHERITED ${CW_DROPPED-gone} $CW_SET");
    cmd.env_remove("CW_DROPPED").env("CW_SET", "a").env("CW_SET", "b");
    EXPECT_EQ(run_text(std::move(cmd)), "from-parent gone b\n");

    // Searched in folders anyone may enter: a folder of PATH the user may not search answers
    // "Permission denied", as execvp does.
    auto missing = process::command("cw-no-such-program-anywhere");
    missing.env("PATH", "/usr/local/bin:/usr/bin:/bin");
    auto r = process::run_command_watching(std::move(missing), 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "could not start: No such file or directory");
}

TEST(Command, FailingPreExecStepFailsTheStart) {
    auto cmd = process::command("/bin/true");
    cmd.add_pre_exec({[](std::intptr_t) { return EPERM; }, 0});
    auto r = process::run_command_watching(std::move(cmd), 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, process::RunError::Kind::Start);
    EXPECT_EQ(r.error().message(), "could not start: Operation not permitted");
    expect_no_children();
}

TEST(Command, BackgroundCommandRunsTenNicer) {
    errno = 0;
    int own = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(run_text(process::background_command("/usr/bin/nice")), std::to_string(std::min(own + 10, 19)) + "\n");
    EXPECT_EQ(run_text(process::command("/usr/bin/nice")), std::to_string(own) + "\n");
}

TEST(SpawnRetrying, RetryRule) {
    struct Case {
        int busy_attempts;  // attempts that fail with ETXTBSY before one succeeds
        int other_error;    // 0: none
        int attempts, waits;
        bool ok;
    } cases[] = {
        {0, 0, 1, 0, true},
        {4, 0, 5, 4, true},       // succeeds on the fifth attempt after 4 waits
        {100, 0, 101, 100, true},
        {1000, 0, 101, 100, false},  // busy 101 times: the busy error after 100 waits
        {0, ENOENT, 1, 0, false},    // any other error is returned at once
        {2, EACCES, 3, 2, false},
    };
    for (const auto& c : cases) {
        int attempts = 0, waits = 0;
        auto r = process::retry_while_busy(
            [&]() -> Result<int, IoError> {
                ++attempts;
                if (attempts <= c.busy_attempts) return err(IoError::from_errno(ETXTBSY));
                if (c.other_error) return err(IoError::from_errno(c.other_error));
                return attempts;
            },
            [&] { ++waits; });
        EXPECT_EQ(attempts, c.attempts) << c.busy_attempts;
        EXPECT_EQ(waits, c.waits) << c.busy_attempts;
        EXPECT_EQ(r.has_value(), c.ok) << c.busy_attempts;
        if (!r && c.busy_attempts > 100) {
            EXPECT_TRUE(r.error().is(std::errc::text_file_busy));
        }
    }
}

namespace {

// Each attempt's child writes one byte to this pipe before its exec.
int note_attempt(std::intptr_t fd) {
    char b = 1;
    (void)!::write(static_cast<int>(fd), &b, 1);
    return 0;
}

}  // namespace

TEST(SpawnRetrying, ExecutableBusyWhileOpenForWriting) {
    TempDir dir;
    auto exe = dir / "tool";
    fs::copy_file("/bin/true", exe);
    fs::permissions(exe, fs::perms(0755));
    int attempts[2];
    ASSERT_EQ(::pipe2(attempts, O_CLOEXEC), 0);

    // Held open for writing the whole time: the busy error after the retries.
    int writer = ::open(exe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    {
        auto cmd = process::command(exe);
        auto r = process::spawn_retrying(cmd);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is(std::errc::text_file_busy));
    }

    // Closed once the start has failed at least once: the next attempt succeeds.
    auto started = std::async(std::launch::async, [&] {
        auto cmd = process::command(exe);
        cmd.add_pre_exec({note_attempt, attempts[1]});
        auto r = process::spawn_retrying(cmd);
        int status = r ? r->wait().value_or(-1) : -1;
        return std::make_pair(r.has_value(), status);
    });
    char b[2];
    std::size_t seen = 0;
    while (seen < 2) {  // a second attempt means the first one failed
        ssize_t n = ::read(attempts[0], b, 2 - seen);
        ASSERT_GT(n, 0);
        seen += static_cast<std::size_t>(n);
    }
    ::close(writer);
    auto [ok, status] = started.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, 0);
    ::close(attempts[0]);
    ::close(attempts[1]);
}

TEST(ChildGuard, DropKillsAndReaps) {
    auto cmd = process::command("/bin/sleep").arg("30").std_out(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    ASSERT_TRUE(started.has_value());
    pid_t pid = started->id();
    {
        process::ChildGuard guard(std::move(started.value()));
        process::ChildGuard moved = std::move(guard);  // the duty moves along
        EXPECT_EQ(moved->id(), pid);
        ASSERT_TRUE(moved->try_wait().has_value());
        EXPECT_FALSE(moved->try_wait().value().has_value());
    }
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no zombie is left
    expect_no_children();
}

TEST(ChildGuard, ExitedChildKeepsItsStatus) {
    auto cmd = sh("exit 7");
    auto started = process::spawn_retrying(cmd);
    ASSERT_TRUE(started.has_value());
    process::ChildGuard guard(std::move(started.value()));
    auto st = guard->wait();
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(st.value()));
    EXPECT_EQ(WEXITSTATUS(st.value()), 7);
    EXPECT_EQ(guard->try_wait().value(), st.value());  // never asked of the kernel again
    guard.drop();
    expect_no_children();
}

TEST(ParentDeath, ChildDiesWithTheThreadThatStartedIt) {
    process::Child child;
    std::thread([&] {
        auto cmd = process::command("/bin/sleep").arg("20");
        auto r = process::spawn_retrying(cmd);
        ASSERT_TRUE(r.has_value());
        child = std::move(r.value());
    }).join();
    ASSERT_GT(child.pid, 0);
    auto st = child.wait();  // returns because the thread's end killed the child
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFSIGNALED(st.value()));
    EXPECT_EQ(WTERMSIG(st.value()), SIGKILL);
}

// The parent watch compares the child's parent with the process that built the command:
// a command built here and started from a forked copy of this process meets another
// parent, as a child whose parent died before the watch does, and ends with 127 unrun.
TEST(ParentDeath, ParentOtherThanTheBuilderEndsWith127) {
    TempDir dir;
    auto ran = dir / "ran";
    auto cmd = sh("touch \"$0\"");
    cmd.arg(ran.string());
    pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        auto r = process::spawn_retrying(cmd);
        if (!r) ::_exit(2);
        auto st = r->wait();
        ::_exit(st && WIFEXITED(st.value()) ? WEXITSTATUS(st.value()) : 3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(copy, &st, 0), copy);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 127);
    EXPECT_FALSE(fs::exists(ran));

    // Started by the builder itself, the same command runs.
    auto r = process::spawn_retrying(cmd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->wait().value(), 0);
    EXPECT_TRUE(fs::exists(ran));
}

// Run only as the helper process of the next test: starts a sleep and waits to be killed.
// Suites named HelperProcess are left out of the CTest list (tests/CMakeLists.txt).
TEST(HelperProcess, ParentDeathStartsSleep) {
    const char* pid_file = std::getenv("CW_PROCESS_HELPER_PID_FILE");
    if (!pid_file) CW_SKIP() << "helper of ProgramKilledLeavesNoChild";
    auto cmd = process::command("/bin/sleep").arg("60");
    auto r = process::spawn_retrying(cmd);
    if (!r) std::_Exit(3);
    std::string tmp = std::string(pid_file) + ".tmp";
    cw::test::write_bytes(tmp, std::to_string(r->id()));
    fs::rename(tmp, pid_file);
    for (;;) ::pause();
}

TEST(ParentDeath, ProgramKilledLeavesNoChild) {
    TempDir dir;
    auto pid_file = dir / "sleep.pid";
    // Orphans come to us, so the sleep can be waited for once the helper is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto cmd = process::command(fs::read_symlink("/proc/self/exe"));
    cmd.arg("--gtest_filter=HelperProcess.ParentDeathStartsSleep").env("CW_PROCESS_HELPER_PID_FILE", pid_file.string());
    cmd.std_out(process::Stdio::Null).std_err(process::Stdio::Null);
    auto helper = process::spawn_retrying(cmd);
    ASSERT_TRUE(helper.has_value()) << helper.error().message();
    for (int i = 0; i < 6000 && !fs::exists(pid_file); ++i) {
        ASSERT_FALSE(helper->try_wait().value().has_value()) << "the helper ended early";
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(pid_file));
    pid_t sleep_pid = std::stoi(cw::test::read_bytes(pid_file));

    ASSERT_TRUE(helper->kill().has_value());
    auto hs = helper->wait();
    ASSERT_TRUE(hs.has_value());
    EXPECT_EQ(WTERMSIG(hs.value()), SIGKILL);

    int st = 0;
    pid_t got = 0;
    for (int i = 0; i < 4000 && got == 0; ++i) {
        got = ::waitpid(sleep_pid, &st, WNOHANG);
        if (got == 0) std::this_thread::sleep_for(5ms);
    }
    if (got == 0) ::kill(sleep_pid, SIGKILL);
    ASSERT_EQ(got, sleep_pid) << "the sleep outlived its program";
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Where the kernel gives no pidfd, signals and waits go through the process id.
TEST(ChildGuard, WorksWithoutProcessFileDescriptor) {
    for (bool exits : {false, true}) {
        auto cmd = exits ? sh("exit 4") : process::command("/bin/sleep").arg("30");
        auto started = process::spawn_retrying(cmd);
        ASSERT_TRUE(started.has_value());
        started->pidfd.reset();
        pid_t pid = started->id();
        process::ChildGuard guard(std::move(started.value()));
        if (exits) {
            auto st = guard->wait();
            ASSERT_TRUE(st.has_value());
            EXPECT_EQ(WEXITSTATUS(st.value()), 4);
        } else {
            EXPECT_FALSE(guard->try_wait().value().has_value());
        }
        guard.drop();
        EXPECT_EQ(::kill(pid, 0), -1);
        expect_no_children();
    }
}

// A descriptor some library opened without close-on-exec never reaches the child; the
// child's three standard streams do, and a failed exec is still reported.
TEST(Spawn, ChildSeesOnlyItsStandardStreams) {
    fd::Fd leaked(::open("/dev/null", O_RDONLY));  // no O_CLOEXEC
    ASSERT_TRUE(leaked);
    fd::Fd at_50(::dup2(leaked.get(), 50));
    ASSERT_EQ(at_50.get(), 50);
    auto r = process::run_command_watching(sh("cd /proc/self/fd && for f in *; do echo $f; done"), 10s);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // 0, 1 and 2, and the listing's own descriptor for the folder (3).
    EXPECT_EQ(r->text, "0\n1\n2\n3\n");
    auto missing = process::spawn(process::command("/nonexistent/program"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}
