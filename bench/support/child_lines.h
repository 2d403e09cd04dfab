// A child program whose standard output is read line by line (its standard input and error are
// /dev/null); dropping it kills the child and waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cw::bench {

struct ChildLines {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;

    ChildLines(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;
    ~ChildLines();

    // The next line starting with `prefix`, within the deadline.
    std::optional<std::string> line(const std::string& prefix, std::chrono::steady_clock::time_point deadline);
    // Waits for the child's end; its wait status, or none when it could not be waited for.
    std::optional<int> wait();
};

}  // namespace cw::bench
