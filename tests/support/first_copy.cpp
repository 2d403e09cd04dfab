/*
 * Runs the program, or this test binary as a helper, in child processes and reads what they print.
 * `FirstCopyProcess` starts the test binary again with a filter that picks
 * `HelperProcess.FirstCopy` below; that test takes the instance lock and prints one prefixed line
 * per message, which `next` picks out. Environment variables carry the data folder and the
 * reaction to Quit. `run_program` instead runs the real program to its end and returns its output,
 * status and time.
 */
#include "support/first_copy.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "app/startup/instance.h"
#include "support/skip.h"

namespace cw::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Marks the helper's own lines among those the test framework prints to the same stream.
constexpr const char* kPrefix = "first-copy: ";

int change_folder(std::intptr_t path) { return ::chdir(reinterpret_cast<const char*>(path)) == 0 ? 0 : errno; }

// Reads what is there from `fd` into `buf` until `until`; false at the end of the stream.
bool read_some(int fd, std::string& buf, Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // A negative timeout would make poll wait without end.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll is not the end of the stream, so the answer is true and the
    // caller checks its own deadline.
    if (r <= 0) return true;
    char piece[4096];
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) return false;
    buf.append(piece, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

fs::path program_path() { return fs::path(CLIPWRIGHT_BINARY_DIR) / "app" / "Clipwright"; }

// Waits for the first line, so `ready_` is true only when the helper holds the lock and listens;
// "not acquired", "deaf", silence or a failed start leave it false.
FirstCopyProcess::FirstCopyProcess(const fs::path& data_dir, OnQuit on_quit) {
    auto cmd = process::command(fs::read_symlink("/proc/self/exe"));
    cmd.arg("--gtest_filter=HelperProcess.FirstCopy")
        .env("CW_FIRST_COPY_DIR", data_dir.string())
        .env("CW_FIRST_COPY_QUIT", on_quit == OnQuit::Exit ? "exit" : "ignore")
        .std_out(process::Stdio::Pipe)
        .std_err(process::Stdio::Null);
    auto started = process::spawn_retrying(cmd);
    if (!started) return;
    child_ = process::ChildGuard(std::move(started.value()));
    auto line = next(kPatience);
    ready_ = line && *line == "ready";
}

// Returns the next helper line without its prefix: "first-copy: open /a.mp4" gives "open /a.mp4".
// Other whole lines are dropped, and a partial line stays in `pending_` for the next read or call.
std::optional<std::string> FirstCopyProcess::next(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
        std::size_t at;
        while ((at = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, at);
            pending_.erase(0, at + 1);
            if (line.rfind(kPrefix, 0) == 0) return line.substr(std::strlen(kPrefix));
        }
        // Checked after the buffered lines, so a wait of 0 still returns one that has already been
        // read.
        if (Clock::now() >= until || !child_->std_out) return std::nullopt;
        if (!read_some(child_->std_out.get(), pending_, until)) {
            child_->std_out.reset();
        }
    }
}

// Gives the exit code, -1 when a signal ended the helper, or nothing if it still runs at the
// deadline.
std::optional<int> FirstCopyProcess::wait_exit(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        auto st = child_->try_wait();
        if (st && st.value()) return WIFEXITED(*st.value()) ? WEXITSTATUS(*st.value()) : -1;
        ::usleep(10000);
    }
    return std::nullopt;
}

void FirstCopyProcess::signal(int sig) { ::kill(child_->id(), sig); }

ProgramRun run_program(const std::vector<std::string>& args, const fs::path& data_home,
                       const std::optional<fs::path>& cwd,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    auto cmd = process::command(program_path());
    cmd.arg_list(args).env("XDG_DATA_HOME", data_home.string());
    // No display unless the caller gives one: these runs are about what happens around the window.
    cmd.env_changes.emplace_back("DISPLAY", std::nullopt);
    cmd.env_changes.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    // Without a runtime folder the Wayland library prints a line of its own on standard error.
    if (!std::getenv("XDG_RUNTIME_DIR")) cmd.env("XDG_RUNTIME_DIR", fs::temp_directory_path().string());
    for (auto& [k, v] : env) cmd.env_changes.emplace_back(k, v);
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    // The hook gets only a pointer to the characters, so this string must live until the spawn is
    // over.
    std::string folder = cwd ? cwd->string() : std::string();
    if (cwd) cmd.add_pre_exec({change_folder, reinterpret_cast<std::intptr_t>(folder.c_str())});
    ProgramRun run;
    const auto began = Clock::now();
    auto started = process::spawn_retrying(cmd);
    if (!started) return run;
    process::ChildGuard child(std::move(started.value()));
    const auto until = began + std::chrono::seconds(30);
    bool out_open = true, err_open = true;
    // Both pipes are read side by side, since a child blocked on a full one would not finish.
    while ((out_open || err_open) && Clock::now() < until) {
        // poll skips negative descriptors, so a stream that has ended, given as -1, no longer
        // wakes the loop.
        pollfd p[2] = {{out_open ? child->std_out.get() : -1, POLLIN, 0}, {err_open ? child->std_err.get() : -1, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        char piece[4096];
        if (out_open && p[0].revents) {
            ssize_t n = ::read(p[0].fd, piece, sizeof piece);
            if (n <= 0) out_open = false; else run.out.append(piece, static_cast<std::size_t>(n));
        }
        if (err_open && p[1].revents) {
            ssize_t n = ::read(p[1].fd, piece, sizeof piece);
            if (n <= 0) err_open = false; else run.err.append(piece, static_cast<std::size_t>(n));
        }
    }
    if (out_open || err_open) return run;  // the guard kills it
    auto st = child->wait();
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    if (st && WIFEXITED(st.value())) run.status = WEXITSTATUS(st.value());
    return run;
}

}  // namespace cw::test

// Run only as the helper process of FirstCopyProcess: the first copy, printing what it hears.
TEST(HelperProcess, FirstCopy) {
    using namespace cw::app::instance;
    const char* dir = std::getenv("CW_FIRST_COPY_DIR");
    // In an ordinary run of the test suite the variable is not set and this test steps aside.
    if (!dir) CW_SKIP() << "helper of the single-instance tests";
    bool ignore_quit = std::string(std::getenv("CW_FIRST_COPY_QUIT") ? std::getenv("CW_FIRST_COPY_QUIT") : "") == "ignore";
    auto say = [](const std::string& s) {
        std::printf("first-copy: %s\n", s.c_str());
        // Output to a pipe is fully buffered and _Exit need not flush it, so without this the
        // reader could wait in vain.
        std::fflush(stdout);
    };
    auto e = enter(dir);
    if (e.kind != Entered::Kind::Acquired) {
        say("not acquired");
        std::_Exit(2);
    }
    auto copy = first(std::move(*e.guard));
    say(copy.listener ? "ready" : "deaf");
    for (;;) {
        auto m = copy.messages.recv();
        if (!m.ok()) std::_Exit(3);
        switch (m.value->kind) {
        case Message::Kind::Show: say("show"); break;
        case Message::Kind::Open: say("open " + m.value->path.native()); break;
        case Message::Kind::Quit:
            say("quit");
            if (!ignore_quit) {
                copy.stop_hearing();
                std::fflush(stdout);
                std::_Exit(0);  // the lock goes with the process
            }
            break;
        }
    }
}
