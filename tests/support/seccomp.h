// Runs test code where chosen system calls fail, as on an older or stricter kernel.
#pragma once

#include <linux/filter.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/process.h"

namespace cw::test {

// Runs body in a forked child in which each listed system call (number, errno) fails with
// that errno and does nothing. Answers the child's exit status, which is body's answer;
// 100 when the filter could not be installed, 101 when the child did not exit normally.
int run_refusing(const std::vector<std::pair<long, int>>& syscalls_errno, const std::function<int()>& body);

// Installs the filter on the calling thread only (threads started before keep working); for
// a body that must start its own workers first. 0, or the errno of the failed install.
int refuse_from_here(const std::vector<std::pair<long, int>>& syscalls_errno);

// The same filter for a child process started through cw::process: built here, installed
// by the pre-exec step after the fork, so that the program runs with those calls refused.
class Refusing {
public:
    explicit Refusing(const std::vector<std::pair<long, int>>& syscalls_errno);
    Refusing(const Refusing&) = delete;
    Refusing& operator=(const Refusing&) = delete;
    process::PreExec pre_exec() const;

private:
    std::vector<sock_filter> filter_;
    sock_fprog program_{};
};

}  // namespace cw::test
