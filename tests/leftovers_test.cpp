// Run by CTest after every other test (a fixture's clean-up): no process that a test started
// still runs. CTest gives each test of this build the variable below, and every process a test
// starts inherits it unless the test clears the environment, so a process still carrying it
// was left behind: a stand-in's child that its test never reaped, a server never stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_bytes.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkVariable = "CLIPWRIGHT_TEST_SUITE";

std::string read_proc(const fs::path& file) {
    auto bytes = cw::file_bytes::read_whole(file, 1 << 20);
    return bytes ? std::move(bytes.value()) : std::string();
}

// The processes whose environment holds the mark, but this one.
std::vector<pid_t> marked(const std::string& mark) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        // NUL-separated entries, the last one ended too.
        const std::string env = std::string(1, '\0') + read_proc(e.path() / "environ");
        if (env.find(std::string(1, '\0') + mark + '\0') != std::string::npos) found.push_back(pid);
    }
    return found;
}

std::string described(pid_t pid) {
    std::string cmdline = read_proc(fs::path("/proc") / std::to_string(pid) / "cmdline");
    for (char& c : cmdline)
        if (c == '\0') c = ' ';
    std::string stat = read_proc(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string parent = "?";
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after its last ')'.
    if (auto close = stat.rfind(')'); close != std::string::npos && close + 4 < stat.size()) {
        const std::string rest = stat.substr(close + 4);
        parent = rest.substr(0, rest.find(' '));
    }
    return "process " + std::to_string(pid) + " (parent " + parent + "): " + cmdline;
}

}  // namespace

TEST(AfterTheSuite, NoProcessATestStartedStillRuns) {
    const std::string mark = std::string(kMarkVariable) + "=" + CLIPWRIGHT_BINARY_DIR;
    // A process on its way out (killed with its parent, say) gets the time to end; one that
    // is still there after that was left running.
    std::vector<pid_t> left;
    cw::test::wait_until(
        [&] {
            left.clear();
            for (pid_t pid : marked(mark))
                if (::kill(pid, 0) == 0) left.push_back(pid);
            return left.empty();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    std::string seen;
    for (pid_t pid : left) seen += "\n" + described(pid);
    EXPECT_TRUE(left.empty()) << "still running after the tests ended:" << seen;
}
