// Checks on the child processes of the test program.
#pragma once

#include <sys/types.h>

#include <vector>

namespace cw::test {

// Every child of this process has been reaped (none running, no zombie).
void expect_no_children();
// Each of these processes, children this test started, has ended and been reaped: none runs
// and none is a zombie. Children that other tests of the same process left count for nothing.
void expect_gone(const std::vector<pid_t>& pids);

}  // namespace cw::test
