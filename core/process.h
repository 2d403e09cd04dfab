// Child processes: commands whose child never reads our standard input and dies with the
// thread that started it, a guard that kills and reaps, and one run-to-the-end operation
// under a deadline and a cancel flag. Linux only; everything blocks the calling thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/fd.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::process {

// Nothing reads it; every child of `command` is started without it.
inline constexpr const char* kOutlivingChildVar = "CLIPWRIGHT_OUTLIVING_CHILD";

// Disposition of one standard stream of the child.
enum class Stdio { Inherit, Null, Pipe };

// A step run in the child between its start and its exec, in the parent's memory while the
// starting thread waits: it may only make async-signal-safe calls and write no memory of the
// parent's; it returns 0 or an errno value (which makes the start fail with that error).
struct PreExec {
    int (*run)(std::intptr_t data) = nullptr;
    std::intptr_t data = 0;
};

using fd::Fd;

// A command under construction: program, arguments, environment changes, the three
// standard streams (unset means inherit) and the pre-exec steps in the order added.
// A program path without "/" is looked up in PATH.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;  // nullopt: removed
    std::optional<Stdio> stdin_mode, stdout_mode, stderr_mode;
    std::vector<PreExec> pre_exec;

    explicit Command(std::filesystem::path p) : program(std::move(p)) {}

    Command& arg(std::string a) { args.push_back(std::move(a)); return *this; }
    template <class... A>
    Command& arg(std::string a, A&&... more) { arg(std::move(a)); return arg(std::forward<A>(more)...); }
    Command& arg_list(const std::vector<std::string>& list) {
        args.insert(args.end(), list.begin(), list.end());
        return *this;
    }
    Command& env(std::string key, std::string value) {
        env_changes.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    Command& env_remove(std::string key) {
        env_changes.emplace_back(std::move(key), std::nullopt);
        return *this;
    }
    Command& std_in(Stdio s) { stdin_mode = s; return *this; }
    Command& std_out(Stdio s) { stdout_mode = s; return *this; }
    Command& std_err(Stdio s) { stderr_mode = s; return *this; }
    Command& add_pre_exec(PreExec p) { pre_exec.push_back(p); return *this; }
};

// A started child. The raw wait status, once known, is never asked of the kernel again.
struct Child {
    pid_t pid = -1;
    std::optional<int> status;  // raw wait status (0: exited with code 0)
    Fd pidfd;                   // absent where the kernel has no pidfd_open
    Fd std_in, std_out, std_err;

    Child() = default;
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    pid_t id() const { return pid; }
    // The exit status without blocking: nullopt while the child runs.
    Result<std::optional<int>, IoError> try_wait();
    // Blocks until the child has exited and reaps it.
    Result<int, IoError> wait();
    // SIGKILL (through the pidfd when there is one).
    Result<void, IoError> kill();
};

// The most of a child's output that is read whole into memory. A probe's JSON or a program's
// listing is a few hundred kilobytes at most; more is a broken or hostile file's (a tag of a
// gigabyte, say), refused rather than held.
inline constexpr std::size_t kOutputLimit = std::size_t(16) << 20;

// Reads the descriptor to its end, at most `limit` bytes; none when more came (the reading
// stops there, so that a child that goes on writing finds its pipe closed once the caller
// drops its end). A read error ends the reading and keeps what came first.
std::optional<std::string> read_to_end(int fd, std::size_t limit = kOutputLimit);
// The read error of an output over `kOutputLimit`.
IoError output_too_large();

// The child's raw status says it exited normally with code 0.
inline bool succeeded(int raw_status) { return raw_status == 0; }

// A command for `program` with standard input on the null device, CLIPWRIGHT_OUTLIVING_CHILD
// removed from its environment, and the parent watch: the child gets SIGKILL when the
// thread that started it ends, and exits with 127 when the parent is already gone at its start.
Command command(const std::filesystem::path& program);

// `command` whose child also lowers its priority by nice 10.
Command background_command(const std::filesystem::path& program);

// Starts the command once (no retries).
Result<Child, IoError> spawn(const Command& cmd);

// Starts the command, starting it again while the kernel says the executable is busy
// (ETXTBSY): at most 100 retries, 1 ms apart. The error is the last attempt's.
Result<Child, IoError> spawn_retrying(Command& cmd);

inline constexpr int kBusyRetries = 100;
inline constexpr std::chrono::milliseconds kBusyWait{1};

// The retry rule of spawn_retrying over any start and wait (kept apart for testing).
template <class Start, class Wait>
auto retry_while_busy(Start&& start, Wait&& wait) -> decltype(start()) {
    for (int retries = 0;; ++retries) {
        auto r = start();
        if (r || !r.error().is(std::errc::text_file_busy) || retries >= kBusyRetries) return r;
        wait();
    }
}

// Owns one started child: dropping it kills the child unless it has exited, closes its
// standard input, reaps it (blocking until it is gone), then closes the other pipes.
class ChildGuard {
public:
    ChildGuard() = default;
    explicit ChildGuard(Child c) : child_(std::move(c)), owns_(true) {}
    ChildGuard(ChildGuard&& o) noexcept : child_(std::move(o.child_)), owns_(std::exchange(o.owns_, false)) {}
    ChildGuard& operator=(ChildGuard&& o) noexcept {
        if (this != &o) { drop(); child_ = std::move(o.child_); owns_ = std::exchange(o.owns_, false); }
        return *this;
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() { drop(); }

    Child& child() { return child_; }
    const Child& child() const { return child_; }
    Child* operator->() { return &child_; }
    const Child* operator->() const { return &child_; }

    // What dropping does; the guard is empty afterwards.
    void drop();

private:
    Child child_;
    bool owns_ = false;
};

// The failure of run_command_watching. Texts are fragments: callers put the subject first.
struct RunError {
    enum class Kind { Start, TimedOut, Cancelled, Read };
    Kind kind = Kind::Start;
    IoError error;  // Start and Read only

    static RunError start(IoError e) { return {Kind::Start, std::move(e)}; }
    static RunError timed_out() { return {Kind::TimedOut, {}}; }
    static RunError cancelled() { return {Kind::Cancelled, {}}; }
    static RunError read(IoError e) { return {Kind::Read, std::move(e)}; }

    std::string message() const;
};

// A completed run: the whole standard output (ill-formed UTF-8 replaced by U+FFFD) and
// whether the child exited normally with code 0.
struct RunOutput {
    std::string text;
    bool success = false;
};

// Runs the command to its end: standard output to a pipe read by a detached thread,
// standard error to the null device, CLIPWRIGHT_OUTLIVING_CHILD removed. Gives up at
// `deadline` (counted from the call) or once `cancel` is set; the child is then killed,
// and on every way out after the start it has been reaped.
Result<RunOutput, RunError> run_command_watching(Command cmd, std::chrono::nanoseconds deadline,
                                                 const CancelFlag& cancel = nullptr);

// Whether the process still runs, as far as this user can tell: this process, one that
// answers a null signal, or one that exists but is not ours to signal.
bool alive(pid_t pid);

// Removes from `folder` the temporaries of writers that have ended: each entry whose writer's
// process id `writer_of` reads from its name (none: not a temporary) and whose process is not
// alive, when it is a regular file of this user (never a link). The names removed.
std::vector<std::string> remove_dead_temporaries(const std::filesystem::path& folder,
                                                 const std::function<std::optional<pid_t>(std::string_view)>& writer_of);

}  // namespace cw::process
