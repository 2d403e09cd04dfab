/*
 * Starts child programs on Linux, waits for them, kills them, and runs one to its end under a
 * deadline. A Command becomes a Plan (environment, exec paths, argument pointers, descriptors)
 * before the start, because the child shares the parent's memory up to its exec and must not
 * allocate there. A child whose setup or exec fails sends an errno value through a close-on-exec
 * pipe, and end of file without data is taken as a started program. The resulting Child caches its
 * wait status, and ChildGuard relies on that to kill, reap and close in a fixed order.
 */
#include "core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/channel.h"
#include "core/panic.h"
#include "core/thread.h"
#include "core/utf8.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace cw::process {

namespace {

using Clock = std::chrono::steady_clock;

// The death signal is requested first and the parent compared afterwards: in the other order, a
// parent ending between the two steps would go unnoticed. `parent` is the process id that
// command() recorded, so a Command must be started by the process that built it.
int parent_watch(std::intptr_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    // The parent went away between the start and the request above.
    if (::getppid() != static_cast<pid_t>(parent)) ::_exit(127);
    return 0;
}

// The result of nice is dropped, so a child that cannot change its priority still starts.
int lower_priority(std::intptr_t) {
    (void)!::nice(10);
    return 0;
}

// Where the headers lack the call number this fails with ENOSYS, and spawn then leaves the child
// without a pidfd.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// The raw wait status that waitpid would have given for this waitid answer.
int raw_status(const siginfo_t& info) {
    // Exit code 2 becomes 2 << 8 = 512, a death by SIGKILL becomes 9, and a SIGSEGV (11) with a
    // core dump becomes 11 | 0x80 = 139. Exit code 0 gives 0, the value succeeded() tests for.
    switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return info.si_status;
    }
}

std::string_view env_key(std::string_view entry) {
    auto eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> child_environment(const Command& cmd) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    // Changes apply in the order they were added, so the last one for a key wins. Erasing first
    // leaves one value for a changed key even when the inherited environment held duplicates.
    for (const auto& [key, value] : cmd.env_changes) {
        std::erase_if(env, [&](const std::string& entry) { return env_key(entry) == key; });
        if (value) env.push_back(key + "=" + *value);
    }
    return env;
}

// The paths exec tries, in order: the program itself when it names a path, else its
// name in each folder of the child's PATH.
std::vector<std::string> exec_candidates(const Command& cmd, const std::vector<std::string>& env) {
    std::string name = cmd.program.string();
    if (name.find('/') != std::string::npos || name.empty()) return {name};
    // Used when the child's environment has no PATH. The search reads the child's environment, so
    // a PATH set through Command::env decides where the program is found; substr(5) skips `PATH=`.
    std::string search = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env)
        if (env_key(entry) == "PATH") search = entry.substr(5);
    std::vector<std::string> out;
    std::size_t start = 0;
    // An empty PATH element stands for the current folder: for the name `ls`, `/a::/b` gives
    // `/a/ls`, `./ls`, `/b/ls`. The piece after the last colon is added before the loop ends, so
    // even an empty PATH yields one candidate.
    for (;;) {
        auto end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// An fd at 3 or above, close-on-exec, so that the child's dup2 onto 0..2 never clobbers
// another source.
Result<Fd, IoError> high_fd(Fd fd) {
    // A number below 3 turns up when the parent itself runs with one of its standard streams
    // closed.
    if (fd.get() >= 3) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return err(IoError::from_errno());
    return Fd(moved);
}

Result<Fd, IoError> open_null() {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return err(IoError::from_errno());
    return high_fd(Fd(fd));
}

struct PipeEnds {
    Fd read, write;
};

Result<PipeEnds, IoError> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return err(IoError::from_errno());
    PipeEnds ends{Fd(p[0]), Fd(p[1])};
    auto r = high_fd(std::move(ends.read));
    if (!r) return err(r.error());
    auto w = high_fd(std::move(ends.write));
    if (!w) return err(w.error());
    return PipeEnds{std::move(r.value()), std::move(w.value())};
}

// Everything the child needs, prepared before its start: after it only async-signal-safe
// calls are made.
struct Plan {
    // `envp` points into env_storage, `candidates` into candidate_storage and `argv` into a vector
    // local to spawn, so none of these may change once the pointers are taken.
    std::vector<std::string> env_storage, candidate_storage;
    std::vector<char*> argv, envp;
    std::vector<const char*> candidates;
    int child_fd[3] = {-1, -1, -1};  // -1: inherit
    Fd keep[3];                       // the child's ends, closed in the parent after the start
    Fd parent_end[3];                 // our ends of pipes
};

Result<void, IoError> prepare_stream(Plan& plan, int which, std::optional<Stdio> mode) {
    Stdio m = mode.value_or(Stdio::Inherit);
    // child_fd stays -1 here, which makes child_after_start skip the dup2 for this stream.
    if (m == Stdio::Inherit) return {};
    if (m == Stdio::Null) {
        auto fd = open_null();
        if (!fd) return err(fd.error());
        plan.child_fd[which] = fd->get();
        plan.keep[which] = std::move(fd.value());
        return {};
    }
    auto p = make_pipe();
    if (!p) return err(p.error());
    // The child reads stream 0 and writes streams 1 and 2. Our end is close-on-exec as well: a
    // program that kept the write end of its own input open would not see that input end.
    Fd& child_end = which == 0 ? p->read : p->write;
    Fd& our_end = which == 0 ? p->write : p->read;
    plan.child_fd[which] = child_end.get();
    plan.keep[which] = std::move(child_end);
    plan.parent_end[which] = std::move(our_end);
    return {};
}

[[noreturn]] void report_and_exit(int report_fd, int e) {
    // An int is far below PIPE_BUF, so it enters the pipe in one piece. _exit then skips the exit
    // handlers and stdio buffers, which belong to the parent.
    ssize_t ignored = ::write(report_fd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

// Marks every descriptor from 3 up close-on-exec, so that none a library opened without
// the flag reaches the program. The exec-failure report is close-on-exec already.
void close_on_exec_from_3() {
#ifdef SYS_close_range
    // The range is marked rather than closed, because report_fd lies in it and must stay writable
    // until the exec.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Kernels before 5.11: one descriptor at a time, up to the soft limit.
    struct rlimit lim;
    rlim_t last = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
    // The cap of 1 << 20 bounds the loop under a very high limit. Numbers that are not open answer
    // F_GETFD with -1 and are passed over.
    for (rlim_t fd = 3; fd < last && fd < (1u << 20); ++fd) {
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// The child runs in the parent's memory until its exec (see `start_child`): a handler of the
// parent's that a signal ran here would work on the parent's state. Each caught signal goes
// back to its default while all are blocked; ignored ones stay ignored across the exec, as
// they would after a fork, except SIGPIPE, which the program expects at its default.
void default_signal_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now{};
        if (::sigaction(sig, nullptr, &now) != 0) continue;  // the C library's own, or none
        // The two handler members may share storage, so SA_SIGINFO is looked at before sa_handler
        // is compared.
        const bool ignored = !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
        const bool caught = (now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
        if (caught || (ignored && sig == SIGPIPE)) {
            struct sigaction def{};
            def.sa_handler = SIG_DFL;
            sigemptyset(&def.sa_mask);
            (void)::sigaction(sig, &def, nullptr);
        }
    }
}

[[noreturn]] void child_after_start(const Plan& plan, const Command& cmd, int report_fd) {
    default_signal_handlers();
    auto fail = [report_fd](int e) { report_and_exit(report_fd, e); };
    // dup2 leaves its copy without close-on-exec, so streams 0..2 survive the exec while their
    // sources at 3 and above do not.
    for (int i = 0; i < 3; ++i)
        if (plan.child_fd[i] >= 0 && ::dup2(plan.child_fd[i], i) < 0) fail(errno);
    close_on_exec_from_3();

    // A signal mask outlives an exec, so without this the program would start with the signals
    // blocked that start_child blocked. It must follow default_signal_handlers, since a pending
    // signal is delivered as soon as the mask opens.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The first step with a nonzero result ends the child, and spawn returns that value as its
    // error.
    for (const auto& step : cmd.pre_exec)
        if (int e = step.run(step.data); e != 0) fail(e);

    int error = ENOENT;
    bool denied = false;
    // execve returns only on failure. A missing or forbidden candidate leads on to the next one,
    // while another error, such as ETXTBSY, ends the search at once and so reaches
    // retry_while_busy. If `/a/tool` is denied and `/b/tool` is missing, the report is EACCES, not
    // ENOENT.
    for (const char* path : plan.candidates) {
        ::execve(path, plan.argv.data(), plan.envp.data());
        error = errno;
        if (error == EACCES) denied = true;
        if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
    }
    report_and_exit(report_fd, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

#if !defined(__SANITIZE_ADDRESS__)
// Lives in start_child's frame, which the child can read because the parent thread stays suspended
// there.
struct ChildStart {
    const Plan* plan;
    const Command* cmd;
    int report_fd;
};

int child_entry(void* arg) {
    const auto* start = static_cast<const ChildStart*>(arg);
    child_after_start(*start->plan, *start->cmd, start->report_fd);
}

// The child's stack while it shares the parent's memory; its steps before the exec are a few
// system calls.
constexpr std::size_t kChildStack = 256 * 1024;
#endif

// Starts the child in the parent's memory, this thread suspended until the child's exec or
// exit: a fork would copy the page tables of the whole program (the GL driver and its
// compiled code included) and hold every other thread's memory allocation meanwhile, several
// milliseconds a child, which a window drawing its frames feels.
pid_t start_child(const Plan& plan, const Command& cmd, int report_fd) {
    // No handler of ours may run in the child before it set them back (see above).
    sigset_t all, before;
    sigfillset(&all);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps one stack's shadow a thread and cannot follow a child onto a
    // stack of its own (it reports the child's first call that does not return): sanitizer
    // builds fork.
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) child_after_start(plan, cmd, report_fd);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#else
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    ChildStart start{&plan, &cmd, report_fd};
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // The top of the mapping is passed because the stack grows down. CLONE_VFORK holds this thread
    // until the exec or exit, so `start` and the stack can go right afterwards. Without
    // CLONE_FILES and CLONE_SIGHAND the child has its own descriptor and handler tables, so its
    // dup2 and sigaction calls leave the parent's alone. SIGCHLD as exit signal lets a plain
    // waitpid reap it.
    const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    // Saved before the calls below can overwrite it, since spawn builds its error from errno.
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kChildStack);
#endif
    errno = error;
    return pid;
}

}  // namespace

// A later std_in() replaces the null device, while the parent watch stays the first pre-exec step.
Command command(const std::filesystem::path& program) {
    Command c(program);
    c.std_in(Stdio::Null);
    c.env_remove(kOutlivingChildVar);
    c.add_pre_exec({parent_watch, static_cast<std::intptr_t>(::getpid())});
    return c;
}

Command background_command(const std::filesystem::path& program) {
    Command c = command(program);
    c.add_pre_exec({lower_priority, 0});
    return c;
}

Result<Child, IoError> spawn(const Command& cmd) {
    Plan plan;
    plan.env_storage = child_environment(cmd);
    plan.candidate_storage = exec_candidates(cmd, plan.env_storage);
    // Filled completely before pointers are taken: a growing vector moves its strings, and a short
    // string keeps its characters inside the object, so earlier pointers would dangle.
    std::vector<std::string> argv_storage;
    argv_storage.push_back(cmd.program.string());
    argv_storage.insert(argv_storage.end(), cmd.args.begin(), cmd.args.end());
    for (auto& a : argv_storage) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    for (auto& c : plan.candidate_storage) plan.candidates.push_back(c.c_str());

    const std::optional<Stdio> modes[3] = {cmd.stdin_mode, cmd.stdout_mode, cmd.stderr_mode};
    for (int i = 0; i < 3; ++i)
        if (auto r = prepare_stream(plan, i, modes[i]); !r) return err(r.error());

    auto report = make_pipe();
    if (!report) return err(report.error());

    const pid_t pid = start_child(plan, cmd, report->write.get());
    if (pid < 0) return err(IoError::from_errno());

    // End of file comes once the last write end is closed, so keeping ours would block the read
    // below after a successful exec. The child's stream ends go for the same reason: holding the
    // write end of its output would keep read_to_end waiting after the child has exited.
    report->write.reset();
    for (auto& fd : plan.keep) fd.reset();

    int child_errno = 0;
    std::size_t got = 0;
    while (got < sizeof child_errno) {
        ssize_t n = ::read(report->read.get(), reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Data here means that the exec did not happen. The caller gets no Child to wait on, so the
    // process is reaped now; a report cut short becomes EIO.
    if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return err(IoError::from_errno(got == sizeof child_errno ? child_errno : EIO));
    }

    Child child;
    child.pid = pid;
    // The child is not reaped yet, so its id cannot have passed to another process. A failure is
    // no error: the methods then work by process id.
    if (int fd = pidfd_open(pid); fd >= 0) child.pidfd = Fd(fd);
    child.std_in = std::move(plan.parent_end[0]);
    child.std_out = std::move(plan.parent_end[1]);
    child.std_err = std::move(plan.parent_end[2]);
    return child;
}

Result<Child, IoError> spawn_retrying(Command& cmd) {
    // An attempt is a full spawn with new pipes, and one that fails in the child has already
    // reaped it, so retries pile up no zombies.
    return retry_while_busy([&] { return spawn(cmd); }, [] { sleep_steady(kBusyWait); });
}

Result<std::optional<int>, IoError> Child::try_wait() {
    // A reaped child cannot be waited for again, so the stored status answers from then on.
    if (status) return std::optional<int>(*status);
    if (pidfd) {
        siginfo_t info{};
        int r;
        while ((r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                             WEXITED | WNOHANG)) != 0 && errno == EINTR) {
        }
        if (r == 0) {
            // With WNOHANG, waitid also returns 0 while the child runs; si_pid, zeroed beforehand,
            // tells the two cases apart.
            if (info.si_pid == 0) return std::optional<int>();
            status = raw_status(info);
            return std::optional<int>(*status);
        }
        if (errno != EINVAL) return err(IoError::from_errno());
        // A kernel with pidfd_open but without waitid on a pidfd: wait by process id.
    }
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == 0) return std::optional<int>();
        if (r == pid) break;
        if (errno != EINTR) return err(IoError::from_errno());
    }
    status = st;
    return std::optional<int>(st);
}

// Works like try_wait without WNOHANG: the same cache, the same repeat on EINTR and the same fall
// to waitpid on EINVAL. A status found by one method serves the other.
Result<int, IoError> Child::wait() {
    if (status) return *status;
    if (pidfd) {
        siginfo_t info{};
        int r;
        while ((r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED)) != 0 &&
               errno == EINTR) {
        }
        if (r == 0) {
            status = raw_status(info);
            return *status;
        }
        if (errno != EINVAL) return err(IoError::from_errno());
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return err(IoError::from_errno());
    status = st;
    return st;
}

Result<void, IoError> Child::kill() {
    // Success means that the signal was sent, not that the child is gone; wait() still has to reap
    // it.
    int r = pidfd ? pidfd_send_signal(pidfd.get(), SIGKILL) : ::kill(pid, SIGKILL);
    if (r != 0) return err(IoError::from_errno());
    return {};
}

void ChildGuard::drop() {
    if (!owns_) return;
    // Cleared first, so that the destructor does nothing after an explicit drop().
    owns_ = false;
    // A known status means the child was reaped and its id may belong to another process by now,
    // so no signal is sent.
    if (!child_.status) (void)child_.kill();
    // Closed before the wait, so that a child reading its input meets the end even if the signal
    // could not be sent.
    child_.std_in.reset();
    (void)child_.wait();
    child_.std_out.reset();
    child_.std_err.reset();
    child_.pidfd.reset();
}

std::string RunError::message() const {
    switch (kind) {
    case Kind::Start: return "could not start: " + error.message();
    case Kind::TimedOut: return "did not answer in time";
    case Kind::Cancelled: return "was cancelled";
    case Kind::Read: return "could not be read: " + error.message();
    }
    return {};
}

namespace {

Clock::time_point deadline_from_now(std::chrono::nanoseconds d) {
    auto now = Clock::now();
    if (d <= std::chrono::nanoseconds::zero()) return now;
    // Compared before the addition, which would overflow for a huge duration; such a deadline
    // becomes max(). A zero or negative one gave `now` above, which run_command_watching finds
    // expired at its first check.
    if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(d);
}

}  // namespace

std::optional<std::string> read_to_end(int fd, std::size_t limit) {
    std::string buf;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The subtraction cannot wrap, because buf.size() stays at or below `limit`. With a limit
        // of 10 and 8 bytes held, 2 more are kept and 3 more return none.
        if (static_cast<std::size_t>(n) > limit - buf.size()) return std::nullopt;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    return buf;
}

IoError output_too_large() {
    return IoError::general("the output passed " + std::to_string(kOutputLimit >> 20) + " MiB");
}

Result<RunOutput, RunError> run_command_watching(Command cmd, std::chrono::nanoseconds deadline,
                                                 const CancelFlag& cancel) {
    // Set after the caller's own choices, so these replace them.
    cmd.std_out(Stdio::Pipe).std_err(Stdio::Null).env_remove(kOutlivingChildVar);
    auto started = spawn_retrying(cmd);
    if (!started) return err(RunError::start(std::move(started).error()));

    ChildGuard guard(std::move(started.value()));
    auto [tx, rx] = make_oneshot<std::optional<std::string>>();
    // The thread owns the pipe end and the sender and uses nothing of this frame. The function can
    // therefore return on a timeout while the read still blocks, for instance when a grandchild
    // keeps the output open.
    auto reading = thread::start_detached(
        {}, [fd = std::move(guard->std_out), tx = std::move(tx)]() mutable { (void)tx.send(read_to_end(fd.get())); });
    if (!reading) return err(RunError::read(std::move(reading).error()));

    const auto until = deadline_from_now(deadline);
    auto give_up = [&](RunError e) -> Result<RunOutput, RunError> {
        guard.drop();
        return err(std::move(e));
    };

    std::string bytes;
    for (;;) {
        // Tested before the deadline, so a cancel wins when both hold.
        if (is_set(cancel)) return give_up(RunError::cancelled());
        auto now = Clock::now();
        if (now >= until) return give_up(RunError::timed_out());
        auto wait_until = until;
        // The wait does not watch the flag, so with one it is cut into slices of 20 ms; without
        // one it lasts until the deadline.
        if (cancel) wait_until = std::min(until, now + std::chrono::milliseconds(20));
        auto got = rx.recv_until(wait_until);
        if (got.ok()) {
            if (!*got.value) return give_up(RunError::read(output_too_large()));
            bytes = std::move(**got.value);
            break;
        }
        if (got.status == RecvStatus::Disconnected)
            return give_up(RunError::read(IoError::general("the output reader ended without a buffer")));
    }

    // A child may close its output and run on, so the same deadline still applies here. The pauses
    // grow from 1 to 2, 4 and 8 ms and then stay at 10 ms.
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
        if (is_set(cancel)) return give_up(RunError::cancelled());
        auto st = guard->try_wait();
        if (!st) return give_up(RunError::read(std::move(st).error()));
        if (st.value()) {
            bool ok = succeeded(*st.value());
            // The status is known by now, so this neither signals nor blocks and just closes
            // descriptors.
            guard.drop();
            return RunOutput{utf8::lossy(bytes), ok};
        }
        if (Clock::now() >= until) return give_up(RunError::timed_out());
        sleep_steady(interval);
        interval = std::min(interval * 2, std::chrono::milliseconds(10));
    }
}

// EPERM counts as alive. So does an id that has passed to an unrelated process, which leaves that
// writer's temporary in place.
bool alive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

std::vector<std::string> remove_dead_temporaries(const std::filesystem::path& folder,
                                                 const std::function<std::optional<pid_t>(std::string_view)>& writer_of) {
    std::vector<std::string> removed;
    fd::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return removed;
    // fdopendir takes over its descriptor and closedir closes it, so the listing gets a duplicate.
    // `dir` stays open for fstatat and unlinkat, which keep to the same folder even if its path is
    // renamed meanwhile.
    int listed = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        if (listed >= 0) ::close(listed);
        return removed;
    }
    // Names are gathered first and unlinked after the listing, so that the folder is not changed
    // by this loop while readdir walks it.
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(listing)) {
        auto pid = writer_of(e->d_name);
        if (!pid || alive(*pid)) continue;
        struct stat st {};
        if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) dead.emplace_back(e->d_name);
    }
    ::closedir(listing);
    // A file that cannot be unlinked, perhaps because another process removed it first, is left
    // out of the result.
    for (auto& entry : dead)
        if (::unlinkat(dir.get(), entry.c_str(), 0) == 0) removed.push_back(std::move(entry));
    return removed;
}

}  // namespace cw::process
