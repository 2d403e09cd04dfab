/*
 * Runs small shell scripts through the runner of the ollama installer and checks what comes back:
 * success or a sentence of failure, the percentages seen in the output, and which processes
 * survive. Several scripts write process ids into files, which the tests poll to learn that the
 * script is running and later to check that the processes are gone. One test starts the guard
 * wrapper directly, to play the death of the program that holds its input pipe.
 */
#include "core/providers/ollama_setup_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/process.h"
#include "core/providers/ollama_setup_dir.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

namespace os = cw::providers::ollama_setup;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTarget = "clipwright_core::providers::ollama_setup";

// Running, and not merely a zombie that the reaper of orphans has not collected yet.
bool alive(pid_t pid) {
    // Signal 0 only tests for existence and succeeds for a zombie, so the state letter has to be
    // read as well.
    if (::kill(pid, 0) != 0) return false;
    std::string stat = cw::test::read_bytes("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in brackets and may itself contain one, hence the search from the
    // end. In `123 (sleep) S` the bracket closes at 10 and the state is at 12.
    std::size_t close = stat.rfind(')');
    // A file that is gone or cut short counts as alive: gone_within asks again, and the next kill
    // settles it.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Waits until the process is gone (killed processes are reaped by init a moment later).
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits for a file that a script writes, and reads the process ids in it.
std::vector<pid_t> pids_from(const fs::path& file) {
    // Whole once it ends with a line feed (the two-line files are renamed into place whole).
    std::string text;
    // The result is not used: when the time runs out, whatever was read is parsed, possibly
    // nothing, so a caller that needs an id must check the count.
    cw::test::wait_until([&] {
        text = fs::exists(file) ? cw::test::read_bytes(file) : std::string();
        return !text.empty() && text.back() == '\n';
    });
    std::vector<pid_t> pids;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) pids.push_back(static_cast<pid_t>(std::stol(text.substr(pos, end - pos))));
        pos = end + 1;
    }
    return pids;
}

struct ScriptOutcome {
    // Starts as a failure so that a run that never took place cannot pass for a success.
    os::RunResult result = cw::err(std::string("not run"));
    std::vector<std::uint8_t> percents;
};

ScriptOutcome run(const fs::path& script, const cw::ffmpeg::run::CancelToken& token = {},
        std::chrono::nanoseconds deadline = os::kScriptDeadline) {
    ScriptOutcome r;
    r.result = os::run_script(script, token, [&](std::uint8_t p) { r.percents.push_back(p); }, deadline);
    return r;
}

TEST(OllamaRunner, GuardTextIsTheFixedWrapper) {
    EXPECT_EQ(os::kGuard.size(), 182u);
    EXPECT_EQ(os::kGuard.back(), '-');
}

TEST(OllamaRunner, LastPercentReadsTheEndOfTheWindow) {
    struct Case {
        std::string output;
        std::optional<std::uint8_t> percent;
    };
    // Pieces between carriage returns and line feeds are tried from the end until one gives a
    // number. The digits must touch the percent sign, hold at most one dot and not exceed 100. The
    // fraction is cut, not rounded, so 99.99 gives 99.
    const std::vector<Case> cases = {
        {"pulling 45.5%", 45},
        {"100%", 100},
        {"-5%", 5},
        {"99.99%", 99},
        {"12 %", std::nullopt},
        {"100.5%", std::nullopt},
        {"1.2.3%", std::nullopt},
        {".%", std::nullopt},
        {"5.%", 5},
        {".5%", 0},
        {"20%\r12 %", 20},               // a piece that gives nothing does not stop the search
        {"30%\n\n   \r", 30},
        {"30%\nnot a percentage", 30},
        {"", std::nullopt},
        {"7%" + std::string(600, 'x') + "\n", std::nullopt},  // outside the 512-byte window
        {std::string(600, 'x') + "\r64%", 64},
    };
    for (const auto& c : cases) EXPECT_EQ(os::last_percent(c.output), c.percent) << c.output.substr(0, 40);
}

TEST(OllamaRunner, FailureTextFromThePlainLines) {
    struct Case {
        std::string output;
        std::string text;
    };
    // The last ERROR line counts. If it ends with a colon, the `- ` lines after it are joined with
    // commas; without the colon they are ignored. Colour codes and leading `>>> ` marks are
    // removed, and a sudo refusal replaces the whole sentence. In the long case the 7 characters
    // of `ERROR: ` and 193 letters make 200, then comes the ellipsis.
    const std::vector<Case> cases = {
        {"ERROR: x:\n- a\n- b\ndone\n", "it exited with a failure: ERROR: x: a, b"},
        {">>> >>> ERROR: y\n", "it exited with a failure: ERROR: y"},
        {"ERROR: one\nERROR: two\n", "it exited with a failure: ERROR: two"},
        {"ERROR: z\n- a\n", "it exited with a failure: ERROR: z"},
        {"ERROR: w:\nnext\n", "it exited with a failure: ERROR: w:"},
        {"\x1b[31mERROR:\x1b[0m red\n", "it exited with a failure: ERROR: red"},
        {"all went badly\n", "it exited with a failure"},
        {"ERROR: x\nsudo: a terminal is required\n", "sudo: a terminal is required"},
        {"ERROR: " + std::string(250, 'r'), "it exited with a failure: ERROR: " + std::string(193, 'r') + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::failure_text(c.output), c.text) << c.output.substr(0, 40);
}

TEST(OllamaRunner, FailureLogsTheLastTwentyPlainLinesCut) {
    auto& log = cw::test::fresh_log_capture();
    std::string out;
    for (int i = 0; i < 25; ++i) out += "line " + std::to_string(i) + "\n";
    out += std::string(301, 'q') + "\n";
    os::failure_text(out);
    std::string expected = "ollama: the script failed; its last lines:\n";
    for (int i = 6; i < 25; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += std::string(300, 'q') + "\u2026";
    EXPECT_EQ(log.messages(kTarget, cw::log::Level::Warn), std::vector<std::string>{expected});

    log.clear();
    EXPECT_EQ(os::failure_text(""), "it exited with a failure");
    EXPECT_EQ(log.messages(kTarget, cw::log::Level::Warn),
              std::vector<std::string>{"ollama: the script failed; its last lines:\n"});
}

TEST(OllamaRunner, ScriptReportsEachNewPercentageAndSucceeds) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    // The sleep keeps the prints apart, so that they arrive in separate reads. Repeats are
    // reported once, but the step down from 37 to 12 is reported: what counts is a change, not
    // progress.
    cw::test::write_bytes(script,
                          "for p in 10 37.0 37.0 37.0 12 12; do printf 'Downloading %s%%\\r' $p; sleep 0.1; done\n"
                          "echo; echo done\n");
    ScriptOutcome r = run(script);
    EXPECT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.percents, (std::vector<std::uint8_t>{10, 37, 12}));
    cw::test::expect_no_children();
}

TEST(OllamaRunner, ScriptSeesItsArgumentsAndEnvironment) {
    cw::test::TempDir base;
    auto priv = os::PrivateDir::create(base.path(), std::nullopt);
    ASSERT_TRUE(priv);
    // The first folder has a private name, the second has not. Only for the first is TMPDIR
    // pointed at the script's own folder; the second run keeps what the test program has.
    for (const fs::path& folder : {priv.value().path(), base.path()}) {
        fs::path script = folder / "ollama_install.sh";
        fs::path report = base / "report";
        fs::remove(report);
        // `${TMPDIR-unset}` tells an unset variable from an empty one. The read must meet the end
        // of input at once, which adds `no-input`; an input left open would block it.
        cw::test::write_bytes(script, "printf '%s|%s|%s|' \"$LC_ALL\" \"${TMPDIR-unset}\" \"$#\" > '" +
                                          report.string() + "'\n[ -t 0 ] || read -r x || printf 'no-input' >> '" +
                                          report.string() + "'\nexit 0\n");
        ScriptOutcome r = run(script);
        EXPECT_TRUE(r.result) << r.result.error();
        bool is_private = folder == priv.value().path();
        std::string tmp = is_private ? folder.string() : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "unset");
        EXPECT_EQ(cw::test::read_bytes(report), "C|" + tmp + "|0|no-input") << folder;
    }
    EXPECT_TRUE(fs::exists(priv.value().path())) << "a normal end leaves the folder to its owner";
}

TEST(OllamaRunner, FailingScriptsGiveTheirSentence) {
    cw::test::TempDir dir;
    struct Case {
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"echo 'ERROR: Unsupported architecture:'; echo '- riscv'; exit 1", "it exited with a failure: ERROR: Unsupported architecture: riscv"},
        {"echo 'sudo: a terminal is required to read the password' >&2; exit 1",
         "sudo: a terminal is required to read the password"},
        {"exit 3", "it exited with a failure"},
        {"kill -s KILL $$", "it exited with a failure"},
    };
    for (const auto& c : cases) {
        fs::path script = dir / "ollama_install.sh";
        cw::test::write_bytes(script, c.body + "\n");
        ScriptOutcome r = run(script);
        ASSERT_FALSE(r.result) << c.body;
        EXPECT_EQ(r.result.error(), c.text) << c.body;
    }
    // The shell itself starts and then fails to find the script, so this reads as a failed script,
    // not as a failed start.
    ScriptOutcome missing = run(dir / "nothing-here.sh");
    ASSERT_FALSE(missing.result);
    EXPECT_EQ(missing.result.error(), "it exited with a failure");
    cw::test::expect_no_children();
}

// Only the last MiB of the output is kept; a refusal of rights before it still counts.
TEST(OllamaRunner, LongOutputKeepsItsEndAndAnEarlyRefusal) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    for (bool refused : {false, true}) {
        // 3,000,000 bytes push the refusal far out of the last 1,048,576. They end inside a line
        // (17 bytes each, 10 left over), so the bare echo is needed to put ERROR at the start of
        // its own line.
        cw::test::write_bytes(script, std::string(refused ? "echo 'sudo: a terminal is required'\n" : "") +
                                          "yes 'a line of output' | head -c 3000000; echo\n"
                                          "echo 'ERROR: late'; exit 1\n");
        ScriptOutcome r = run(script);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), refused ? "sudo: a terminal is required" : "it exited with a failure: ERROR: late");
    }
}

TEST(OllamaRunner, CancelKillsTheWholeGroup) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    fs::path pids = dir / "pids";
    // The script ignores TERM and the sleep inherits that, so only KILL can end them. The ids are
    // written under another name and then moved, so a reader sees both lines or none.
    cw::test::write_bytes(script, "trap '' TERM\nsleep 60 &\necho $! > '" + pids.string() + ".tmp'\necho $$ >> '" +
                                      pids.string() + ".tmp'\nmv '" + pids.string() + ".tmp' '" + pids.string() +
                                      "'\nwait\n");
    cw::ffmpeg::run::CancelToken token;
    std::jthread canceller([&] {
        pids_from(pids);
        token.cancel();
    });
    ScriptOutcome r = run(script, token);
    canceller.join();
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "it was cancelled");
    for (pid_t p : pids_from(pids)) EXPECT_TRUE(gone_within(p, cw::test::kPatience)) << p;
    cw::test::expect_no_children();
}

TEST(OllamaRunner, TokenSetBeforeTheCallStopsAtOnce) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    cw::test::write_bytes(script, "sleep 60\n");
    cw::ffmpeg::run::CancelToken token;
    token.cancel();
    ScriptOutcome r = run(script, token);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "it was cancelled");
    cw::test::expect_no_children();
}

TEST(OllamaRunner, DeadlineStopsTheGroup) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    fs::path pids = dir / "pids";
    cw::test::write_bytes(script, "sleep 60 &\necho $! > '" + pids.string() + "'\nwait\n");
    ScriptOutcome r = run(script, {}, 300ms);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), "it did not end in time");
    // The sleep is a child of the script; its end shows that the deadline hits the group and not
    // just the shell.
    for (pid_t p : pids_from(pids)) EXPECT_TRUE(gone_within(p, cw::test::kPatience)) << p;
    cw::test::expect_no_children();
}

TEST(OllamaRunner, GrandchildHoldingTheOutputDoesNotHoldTheRunner) {
    cw::test::TempDir dir;
    fs::path script = dir / "ollama_install.sh";
    fs::path pids = dir / "pids";
    // The sleep inherits the output pipe and holds it for 300 s, so a runner that read until the
    // end of output would hang here. A script that ends by itself does not get its group killed.
    cw::test::write_bytes(script, "sleep 300 &\necho $! > '" + pids.string() + "'\necho started\nexit 0\n");
    ScriptOutcome r = run(script);
    EXPECT_TRUE(r.result) << r.result.error();
    auto left = pids_from(pids);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(alive(left[0])) << "returned before the grandchild let the pipe go";
    ::kill(left[0], SIGKILL);
    EXPECT_TRUE(gone_within(left[0], cw::test::kPatience));
}

// Runs in the child between fork and exec, where only async-signal-safe calls such as setsid are
// allowed. The new session gives the guard a process group of its own; without it the group it
// kills would be the test program's.
int new_session(std::intptr_t) { return ::setsid() < 0 ? errno : 0; }

// The guard's own duty: when the program goes away without its newline, the guard stops
// the group and removes the private folder.
TEST(OllamaRunner, GuardClearsGroupAndFolderWhenTheProgramVanishes) {
    cw::test::TempDir base;
    auto priv = os::PrivateDir::create(base.path(), std::nullopt);
    ASSERT_TRUE(priv);
    fs::path folder = priv.value().path();
    fs::path script = folder / "ollama_install.sh";
    fs::path pids = base / "pids";
    cw::test::write_bytes(script, "sleep 60 &\necho $! > '" + pids.string() + "'\nwait\n");

    auto cmd = cw::process::command("sh");
    // After the text for -c the shell takes `sh` as $0, the script as $1 and the folder as $2.
    cmd.arg("-c", std::string(os::kGuard), "sh", script.string(), folder.string());
    cmd.std_in(cw::process::Stdio::Pipe).std_out(cw::process::Stdio::Null).std_err(cw::process::Stdio::Null);
    cmd.add_pre_exec({&new_session, 0});
    auto child = cw::process::spawn_retrying(cmd);
    ASSERT_TRUE(child) << child.error().message();
    auto sleeper = pids_from(pids);
    ASSERT_EQ(sleeper.size(), 1u);
    child.value().std_in.reset();  // what the kernel does when the program dies

    EXPECT_TRUE(gone_within(sleeper[0], cw::test::kPatience));
    auto status = child.value().wait();
    ASSERT_TRUE(status);
    // The guard's shell belongs to the group it stops, so it ends by a signal too.
    EXPECT_TRUE(WIFSIGNALED(status.value()));
    EXPECT_TRUE(cw::test::wait_until([&] { return !fs::exists(script); }));
}

TEST(OllamaRunner, SetupProgramRunsWithItsSilentSwitches) {
    cw::test::TempDir dir;
    fs::path good = dir / "OllamaSetup.exe";
    // The exit status of the last test is the script's, so a wrong or extra argument makes it
    // fail.
    cw::test::write_script(good, "[ \"$1\" = /SILENT ] && [ \"$2\" = /NORESTART ] && [ $# = 2 ]\n");
    fs::path bad = dir / "bad.exe";
    cw::test::write_script(bad, "exit 1\n");
    os::Child launcher;
    cw::ffmpeg::run::CancelToken token;
    token.cancel();  // not cancellable: it runs all the same
    EXPECT_TRUE(launcher.run_watched(os::kSetupProgram, good, token, [](std::uint8_t) {}));
    EXPECT_EQ(launcher.run(os::kSetupProgram, bad).error(), "it exited with a failure");
    // Here nothing could be started, so the system's error is given instead of the sentence for a
    // failed script.
    EXPECT_EQ(launcher.run(os::kSetupProgram, dir / "missing.exe").error(),
              "could not start: No such file or directory (os error 2)");
    cw::test::expect_no_children();
}

}  // namespace
