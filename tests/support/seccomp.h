// Runs test code where chosen system calls fail, as on an older or stricter kernel.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace cw::test {

// Runs body in a forked child in which each listed system call (number, errno) fails with
// that errno and does nothing. Answers the child's exit status, which is body's answer;
// 100 when the filter could not be installed, 101 when the child did not exit normally.
int run_refusing(const std::vector<std::pair<long, int>>& syscalls_errno, const std::function<int()>& body);

}  // namespace cw::test
