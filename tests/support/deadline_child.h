// Runs test code in a child process that must answer in time, so that code which would
// hang (an open that blocks, an endless read) fails the test instead of stopping it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace cw::test {

struct ChildAnswer {
    bool in_time = false;  // the child answered and ended before the deadline
    std::string text;      // body's answer; what went wrong otherwise
};

// Forks; the child runs body and sends back its text (empty means all went well; an
// escaping exception is its text). A child still running at the deadline is killed.
// The child is reaped in every case.
ChildAnswer run_in_child(std::chrono::milliseconds deadline, const std::function<std::string()>& body);

}  // namespace cw::test
