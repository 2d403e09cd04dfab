/*
 * Starts a program with its output on a pipe, hands out the lines that begin with a wanted prefix
 * and collects the child's end. Failure to start shows only in the fields: `out` stays -1 and
 * line() gives nothing. `buffer` carries bytes between calls to line(), and wait() resets `pid` so
 * that the destructor does not signal a process already reaped.
 */
#include "bench/support/child_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace cw::bench {

ChildLines::ChildLines(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    // Both ends close themselves at exec; the copy dup2 puts on descriptor 1 does not inherit that
    // flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        // Added to the inherited environment, replacing variables of the same name.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    out = fds[0];
}

ChildLines::~ChildLines() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
}

std::optional<std::string> ChildLines::line(const std::string& prefix, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Lines already buffered are served even when the deadline has passed; those without the
        // prefix are dropped for good.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            std::string l = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (l.rfind(prefix, 0) == 0) return l;
        }
        if (out < 0) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{out, POLLIN, 0};
        // Waits at most a second at a time; a timeout or an interrupted poll goes round again and
        // the deadline decides.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        char b[4096];
        const ssize_t n = ::read(out, b, sizeof b);
        // At the end of output, a last line without a newline is not returned.
        if (n <= 0) return std::nullopt;
        buffer.append(b, static_cast<std::size_t>(n));
    }
}

std::optional<int> ChildLines::wait() {
    if (pid <= 0) return std::nullopt;
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, 0);
    pid = -1;
    if (got <= 0) return std::nullopt;
    return status;
}

}  // namespace cw::bench
