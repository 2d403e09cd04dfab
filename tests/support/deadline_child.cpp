/*
 * Forks a child that runs a function and sends its returned string through a pipe, while the
 * parent gathers the bytes against one fixed end time. The pipe's end of file marks the answer as
 * complete, so an empty string counts as an answer too. The parent then reaps the child, by force
 * if time ran out, and accepts the answer only with exit status 0.
 */
#include "support/deadline_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/fd.h"

namespace cw::test {

ChildAnswer run_in_child(std::chrono::milliseconds deadline, const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {false, "no pipe"};
    fd::Fd out(ends[0]), in(ends[1]);
    pid_t pid = ::fork();
    if (pid < 0) return {false, "no fork"};
    if (pid == 0) {
        out.reset();
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("threw: ") + e.what();
        } catch (...) {
            text = "threw something";
        }
        (void)fd::write_all(in.get(), text);
        ::_exit(0);
    }
    // If the parent kept a write end itself, read would never report end of file and the wait
    // would run to the deadline.
    in.reset();
    ChildAnswer answer;
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool done = false;
    while (!done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Measured anew each round, so interrupted calls and partial reads do not extend the
        // deadline.
        if (left.count() <= 0) break;
        pollfd p{out.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) done = true;
        else answer.text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return {false, "no answer within " + std::to_string(deadline.count()) + " ms; so far: " + answer.text};
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "the child died (status " + std::to_string(status) + "): " + answer.text};
    answer.in_time = true;
    return answer;
}

}  // namespace cw::test
