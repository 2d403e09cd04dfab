/*
 * Builds a BPF program that makes chosen system calls fail and installs it in a forked child, on
 * the calling thread or in a pre-exec step. Building allocates memory, so it is done before any
 * fork; once installed, a filter cannot be removed from its thread.
 */
#include "support/seccomp.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <errno.h>
#include <unistd.h>

namespace cw::test {

namespace {

std::vector<sock_filter> filter_of(const std::vector<std::pair<long, int>>& syscalls_errno) {
    std::vector<sock_filter> f = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (auto [nr, e] : syscalls_errno) {
        // A match falls through to the errno return; a mismatch skips that one instruction to the
        // next pair. Two pairs make six instructions: the load, two per pair, and the final allow.
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(e)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// After the fork: only system calls.
int install(std::intptr_t program) {
    // An unprivileged process may install a filter only after giving up new privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, reinterpret_cast<sock_fprog*>(program)) != 0) return errno;
    return 0;
}

}  // namespace

Refusing::Refusing(const std::vector<std::pair<long, int>>& syscalls_errno) : filter_(filter_of(syscalls_errno)) {
    // program_ points into filter_ and pre_exec hands out program_'s address, so the object must
    // stay in place until the child has started.
    program_ = sock_fprog{static_cast<unsigned short>(filter_.size()), filter_.data()};
}

process::PreExec Refusing::pre_exec() const { return {install, reinterpret_cast<std::intptr_t>(&program_)}; }

int refuse_from_here(const std::vector<std::pair<long, int>>& syscalls_errno) {
    std::vector<sock_filter> f = filter_of(syscalls_errno);
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return install(reinterpret_cast<std::intptr_t>(&prog));
}

int run_refusing(const std::vector<std::pair<long, int>>& syscalls_errno, const std::function<int()>& body) {
    // Built before the fork: the child only installs it.
    std::vector<sock_filter> f = filter_of(syscalls_errno);
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};

    pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status carries eight bits, so a body answering 256 reads as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace cw::test
