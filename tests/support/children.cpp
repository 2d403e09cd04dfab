#include "support/children.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace cw::test {

void expect_no_children() {
    int st = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

void expect_gone(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        // A zombie still answers signal 0; only a reaped process is gone.
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1) << "process " << pid << " runs or was not reaped";
        EXPECT_EQ(errno, ESRCH) << "process " << pid;
    }
}

}  // namespace cw::test
