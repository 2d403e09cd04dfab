/*
 * Runs the program in a throwaway home, collects what it writes and finds its window in the text
 * printed by the X tools. No thread reads the outputs: they are drained by read_for, which
 * running, the waits and a search tied to a Program call, so a child that fills a pipe between
 * such calls blocks until the next one. running also collects the exit status, once, and the other
 * methods go by that stored value. After a failed test the destructor gathers what it can and
 * prints the story.
 */
#include "support/window_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/first_copy.h"
#include "support/xvfb.h"

namespace cw::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

WindowHome::WindowHome() {
    fs::create_directories(path() / ".config");
    fs::create_directories(path() / ".local" / "share");
    // No sound card on the test machine: a device that plays into nothing.
    std::ofstream(path() / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
}

fs::path WindowHome::config_dir() const { return path() / ".config" / "Clipwright"; }
fs::path WindowHome::data_dir() const { return path() / ".local" / "share" / "Clipwright"; }
fs::path WindowHome::legacy_dir() const { return path() / ".config" / "Wrightclip"; }

std::string WindowHome::log() const {
    std::ifstream in(data_dir() / "logs" / "Clipwright.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Env WindowHome::env() const {
    // The bus address names a socket that does not exist, so a run cannot join the session bus of
    // the desktop the tests run on.
    return {{"HOME", path().string()},
            {"XDG_CONFIG_HOME", (path() / ".config").string()},
            {"XDG_DATA_HOME", (path() / ".local" / "share").string()},
            {"XDG_CACHE_HOME", (path() / ".cache").string()},
            {"DISPLAY", xvfb_display()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"CLIPWRIGHT_PERF", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
}

Program::Program(const WindowHome& home, const std::vector<std::string>& args, const Env& extra,
                 std::vector<process::PreExec> pre_exec) {
    auto cmd = process::command(program_path());
    cmd.arg_list(args);
    for (const auto& [k, v] : home.env()) cmd.env_changes.emplace_back(k, v);
    // Added after the home's own variables, so a test's value for the same name comes later in the
    // list.
    for (const auto& [k, v] : extra) cmd.env_changes.emplace_back(k, v);
    for (auto p : pre_exec) cmd.add_pre_exec(p);
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    log_ = home.data_dir() / "logs" / "Clipwright.log";
    // The home folder is the working folder: whatever the program writes there is seen.
    folder_ = home.path().string();
    // The callback captures nothing and gets the path as an integer. folder_ is a member, so the
    // characters it points to outlast every use of cmd.
    cmd.add_pre_exec({[](std::intptr_t p) { return ::chdir(reinterpret_cast<const char*>(p)) == 0 ? 0 : errno; },
                      reinterpret_cast<std::intptr_t>(folder_.c_str())});
    auto spawned = process::spawn_retrying(cmd);
    // A failed start does not throw. started_ stays false, and the other methods check it before
    // they touch child_.
    if (!spawned) return;
    child_ = process::ChildGuard(std::move(spawned.value()));
    started_ = out_open_ = err_open_ = true;
}

namespace {

// Where each thread of a run that is stuck stands, by gdb where it is installed (a window that
// never comes is mostly a start waiting on something).
std::string stacks_of(pid_t pid) {
    // Without gdb the text is empty, and story leaves its section out.
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) return {};
    auto cmd = process::command("gdb");
    cmd.arg_list({"-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt 12"});
    auto r = process::run_command_watching(std::move(cmd), std::chrono::seconds(60));
    return r ? r.value().text : std::string("gdb did not answer");
}

}  // namespace

Program::~Program() {
    if (!started_ || !::testing::Test::HasFailure()) return;
    if (running()) {
        // The stacks have to be taken before the kill, while there are still threads to look at.
        stacks_ = stacks_of(child_->id());
        // What it wrote up to now, to the end of its outputs once it is gone.
        ::kill(child_->id(), SIGKILL);
        // The outputs end only when the last holder of their write ends is gone, which may be a
        // child of the program, hence the limit.
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while ((out_open_ || err_open_) && Clock::now() < give_up) read_for(std::chrono::milliseconds(100));
        // A run killed just above is reported as ended by a signal; a section with its threads,
        // where there is one, tells that it was still running.
        running();
    }
    std::printf("%s\n", story().c_str());
    std::fflush(stdout);
}

std::string Program::story() {
    // Comes first because it reads waiting output and may set status_, both used below.
    const bool still = running();
    std::string s = "the program ";
    if (!started_) s += "did not start";
    else if (still) s += "still runs";
    else if (status_ && *status_ >= 0) s += "exited with status " + std::to_string(*status_);
    else s += "was ended by a signal";
    // The end of a long text: where a run goes wrong is mostly near its end.
    auto tail = [](const std::string& text) {
        // A text of 20000 bytes loses its first 3616 and gets the mark in their place.
        constexpr std::size_t kKept = 16 * 1024;
        return text.size() <= kKept ? text : "[…]" + text.substr(text.size() - kKept);
    };
    std::ifstream in(log_, std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    s += "\n--- its standard output ---\n" + tail(out_);
    s += "\n--- its standard error ---\n" + tail(err_);
    s += "\n--- its log (" + log_.string() + ") ---\n" + tail(log.str());
    if (!searched_.empty()) s += "\n--- the search for its window ---\n" + searched_;
    if (!stacks_.empty()) s += "\n--- where its threads stood ---\n" + tail(stacks_);
    return s;
}

void Program::read_for(std::chrono::milliseconds slice) {
    // With nothing left to read, poll could not pace the callers' loops, so the slice is slept
    // instead.
    if (!out_open_ && !err_open_) {
        std::this_thread::sleep_for(slice);
        return;
    }
    // poll skips an entry whose descriptor is -1, so a closed output neither wakes it nor is read
    // again.
    pollfd p[2] = {{out_open_ ? child_->std_out.get() : -1, POLLIN, 0},
                   {err_open_ ? child_->std_err.get() : -1, POLLIN, 0}};
    // Covers a slice that ran out and a poll broken off by a signal; the callers loop and come
    // back.
    if (::poll(p, 2, static_cast<int>(slice.count())) <= 0) return;
    char piece[4096];
    auto take = [&](pollfd& fd, bool& open, std::string& to) {
        // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
        // is what finds its end. One call takes at most 4096 bytes from each output.
        if (!open || !fd.revents) return;
        ssize_t n = ::read(fd.fd, piece, sizeof piece);
        if (n <= 0) open = false;
        else to.append(piece, static_cast<std::size_t>(n));
    };
    take(p[0], out_open_, out_);
    take(p[1], err_open_, err_);
}

bool Program::running() {
    // Once the status is known the child is not asked again.
    if (!started_ || status_) return false;
    read_for(std::chrono::milliseconds(0));
    auto st = child_->try_wait();
    if (st && st.value()) {
        int raw = *st.value();
        // An exit with status 3 gives 3 and a death by SIGKILL gives -1. If try_wait itself fails,
        // the program counts as still running.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return false;
    }
    return true;
}

bool Program::wait_out(const std::function<bool(const std::string&)>& until, std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        if (until(out_)) return true;
        // The end of the process is not enough, since its last words may still be in the pipes.
        // The condition is tried again because running may just have read more.
        if (!running() && !out_open_ && !err_open_) return until(out_);
        read_for(std::chrono::milliseconds(100));
    }
    return until(out_);
}

std::optional<int> Program::wait_exit(std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        // After the end, the outputs get up to 20 reads of 50 ms, so a descendant that keeps a
        // pipe open costs about a second at most. The result is empty at the deadline and also
        // when the program never started.
        if (!running()) {
            // What it wrote last.
            for (int i = 0; i < 20 && (out_open_ || err_open_); ++i) read_for(std::chrono::milliseconds(50));
            return status_;
        }
        read_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

void Program::terminate() {
    // Once the status has been collected the system may give the id to another process, so no
    // signal is sent then.
    if (started_ && !status_) ::kill(child_->id(), SIGTERM);
}

namespace {

// A tool that could not be run gives an empty text, the same as one that printed nothing.
std::string run_tool(const std::string& tool, const std::vector<std::string>& args,
                     const std::string& display = xvfb_display()) {
    auto cmd = process::command(tool);
    cmd.arg_list(args).env("DISPLAY", display);
    auto r = process::run_command_watching(std::move(cmd), std::chrono::seconds(20));
    return r ? r.value().text : std::string();
}

std::optional<XWindow> find_window_while(std::chrono::seconds deadline, const std::string& display,
                                         const std::function<bool()>& going, std::string* seen = nullptr) {
    // A top-level line of `xwininfo -root -tree`: 0x400007 "Clipwright": ("Clipwright" "Clipwright")  1093x614+0+0  +0+0
    static const std::regex line(R"((0x[0-9a-f]+) "[^"]*": \("Clipwright" "Clipwright"\)\s+(\d+)x(\d+)\+)");
    const auto end = Clock::now() + deadline;
    std::string last;  // what the display showed at the last look
    while (Clock::now() < end) {
        std::string tree = run_tool("xwininfo", {"-root", "-tree"}, display);
        std::smatch m;
        // The groups are id, width and height: 0x400007, 1093 and 614 in the sample line. Each
        // look considers the first match only.
        if (std::regex_search(tree, m, line)) {
            std::string id = m[1];
            // Mapped: drawn on the screen, not only made.
            const std::string info = xwininfo(id, display);
            if (info.find("Map State: IsViewable") != std::string::npos)
                return XWindow{id, std::stoi(m[2]), std::stoi(m[3])};
            // Made but not on the screen: under a window manager, a map request it has not
            // granted yet.
            last = "a window of class Clipwright exists on " + display + " but is not viewable:\n" + info;
        } else {
            last = "no window of class Clipwright on " + display + (tree.empty() ? " (xwininfo gave nothing)" : "");
        }
        // Asked after the look, so a window already on the screen is returned even if the program
        // has just ended. For a Program this call also drains its outputs during the search.
        if (!going()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Window managers that follow the EWMH standard set this property on the root window, so it
    // helps tell whether one is there to grant the map request.
    if (seen) *seen = last + "\n" + run_tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, display);
    return std::nullopt;
}

}  // namespace

std::optional<XWindow> find_window(std::chrono::seconds deadline) { return find_window(deadline, xvfb_display()); }

std::optional<XWindow> find_window(std::chrono::seconds deadline, const std::string& display) {
    // There is no run to watch here, so only the deadline ends a search that finds nothing.
    return find_window_while(deadline, display, [] { return true; });
}

std::optional<XWindow> find_window(Program& program, std::chrono::seconds deadline) {
    return find_window(program, deadline, xvfb_display());
}

std::optional<XWindow> find_window(Program& program, std::chrono::seconds deadline, const std::string& display) {
    std::string seen;
    auto w = find_window_while(deadline, display, [&] { return program.running(); }, &seen);
    // Kept for story; the next search that finds nothing replaces it.
    if (!w) program.searched(std::move(seen));
    return w;
}

std::string xwininfo(const std::string& id, const std::string& display) {
    return run_tool("xwininfo", {"-id", id}, display);
}

std::string xwininfo(const std::string& id, const std::string& display, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-id", id});
    return run_tool("xwininfo", args, display);
}

std::string xprop(const std::string& id, const std::vector<std::string>& properties) {
    std::vector<std::string> args = {"-id", id};
    args.insert(args.end(), properties.begin(), properties.end());
    // Takes run_tool's default display, so this works only for windows on the tests' Xvfb.
    return run_tool("xprop", args);
}

}  // namespace cw::test
