// Real processes for the single-instance tests: a first copy of the program as a process of
// its own (this test program run as the helper HelperProcess.FirstCopy: it takes the lock,
// listens, and prints each message it hears), and one run of the real Clipwright binary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"
#include "support/wait.h"

namespace cw::test {

class FirstCopyProcess {
public:
    enum class OnQuit { Exit, Ignore };
    // Starts the helper on `data_dir` and waits until it listens.
    explicit FirstCopyProcess(const std::filesystem::path& data_dir, OnQuit on_quit = OnQuit::Exit);

    bool ready() const { return ready_; }
    pid_t pid() const { return child_->id(); }
    // The next message heard: "show", "quit" or "open " with the path's bytes; none after
    // `wait` or when the helper has ended.
    std::optional<std::string> next(std::chrono::milliseconds wait = kPatience);
    // The helper's exit status once it has ended within `wait`.
    std::optional<int> wait_exit(std::chrono::milliseconds wait);
    void signal(int sig);

private:
    process::ChildGuard child_;
    std::string pending_;
    bool ready_ = false;
};

struct ProgramRun {
    int status = -1;  // exit status; -1 when killed (or the deadline passed)
    std::string out, err;
    std::chrono::milliseconds took{0};
};

// Runs build/app/Clipwright with the arguments, XDG_DATA_HOME at `data_home`, in `cwd` when
// given, without a display unless `env` names one; killed after 30 s.
ProgramRun run_program(const std::vector<std::string>& args, const std::filesystem::path& data_home,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

std::filesystem::path program_path();

}  // namespace cw::test
