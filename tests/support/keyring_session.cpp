/*
 * Reruns the test that is now executing as a child process in a private D-Bus session and hands
 * back its exit status and output. The parent writes a script that runs the setup lines, then
 * execs this same binary filtered to that one test with CW_KEYRING_SESSION set. The test body
 * branches on inside_session: the parent starts the rerun and checks its result, the child does
 * the real work.
 */
#include "support/keyring_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace cw::test {

// Polls at most 100 times with 0.05 s sleeps, so about 5 seconds pass before exit 77.
const char* const kKeyringSetup =
    "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77\n"
    "i=0\n"
    "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
    "  i=$((i+1)); [ $i -gt 100 ] && exit 77; sleep 0.05\n"
    "done";

SessionRun rerun_in_session(const std::string& setup, const std::string& bus_config) {
    TempDir dir{"cw-secrets"};
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    fs::path out = dir.path() / "output.txt";
    fs::path script = dir.path() / "session.sh";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // the shell reads it. Because of exec, the test's exit status becomes the script's.
    std::ofstream(script) << setup << "\nCW_KEYRING_SESSION=1 exec \"$1\" --gtest_filter=\"$2\"\n";
    std::string config;
    if (!bus_config.empty()) {
        std::ofstream(dir.path() / "bus.conf") << bus_config;
        config = fmt::format("--config-file='{}'", (dir.path() / "bus.conf").string());
    }
    std::string cmd = fmt::format(
        "env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='{0}' XDG_DATA_HOME='{0}/share' XDG_CONFIG_HOME='{0}/config' "
        "XDG_RUNTIME_DIR='{0}/run' dbus-run-session {5} -- sh '{1}' '{2}' '{3}' >'{4}' 2>&1",
        dir.path().string(), script.string(), exe, filter, out.string(), config);
    int status = std::system(cmd.c_str());
    SessionRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = read_bytes(out);
    return r;
}

bool inside_session() { return getenv("CW_KEYRING_SESSION") != nullptr; }

void expect_inner_pass(const SessionRun& r) {
    EXPECT_EQ(r.status, 0) << r.output;
    // A skipped test or a filter that matches nothing also exits with 0, so the summary line is
    // checked too.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << "the inner run did not pass:\n" << r.output;
}

}  // namespace cw::test
