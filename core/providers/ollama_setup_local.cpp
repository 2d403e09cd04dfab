/*
 * Finds an installed ollama program, keeps its server running as a child process and waits for a
 * server to answer. Locations turns the environment into an ordered list of paths, from which find
 * takes the first that is a file. Serve::start hands a path to a thread that spawns the child,
 * reports once over a channel and then watches the child until told to stop. A successful start
 * says only that the process was spawned; wait_until_ready shows whether requests get an answer.
 */
#include "core/providers/ollama_setup_local.h"

#include <cstdlib>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/process.h"
#include "core/providers/ollama_setup_dir.h"
#include "core/providers/ollama_setup_limit.h"
#include "core/thread.h"

namespace cw::providers::ollama_setup {
namespace {

using Clock = std::chrono::steady_clock;
using StartReport = std::optional<IoError>;  // nullopt: started

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return fs::path(v);
}

void serve(const fs::path& ollama, const Sender<StartReport>& report, std::stop_token stop) {
    process::Command cmd = process::command(ollama);
    cmd.arg("serve").std_out(process::Stdio::Null).std_err(process::Stdio::Null);
    auto started = process::spawn_retrying(cmd);
    if (!started) {
        report.send(started.error());
        return;
    }
    process::Child child = std::move(started.value());
    report.send(std::nullopt);
    bool exited = false;
    while (!stop.stop_requested()) {
        auto w = child.try_wait();
        if (!w) break;
        if (w.value()) {
            exited = true;
            break;
        }
        if (!sleep_for(kServeCheck, stop)) break;
    }
    // A child that has already been reaped is not killed, since its process id may by then belong
    // to another process.
    if (!exited && !child.status) (void)child.kill();
    (void)child.wait();
}

}  // namespace

// Relative entries are dropped because they would depend on the current directory:
// "/usr/bin::bin:/opt" gives "/usr/bin" and "/opt". The loop runs while start <= size, so the
// entry after the last colon is looked at too.
std::vector<fs::path> Locations::split_path(std::string_view path_var) {
    std::vector<fs::path> dirs;
    std::size_t start = 0;
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        std::string_view entry = path_var.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return dirs;
}

Locations Locations::from_system() {
    Locations l;
    if (const char* p = std::getenv("PATH")) l.path_dirs = split_path(p);
    auto env = paths::Environment::from_system();
    if (env.home) l.home = fs::path(*env.home);
    if (env.local_appdata) l.local_app_data = fs::path(*env.local_appdata);
    l.program_files = env_path("ProgramFiles");
    l.system = env.system;
    return l;
}

// The PATH folders come first, so an ollama found there wins over the fixed places. Nothing is
// checked for existence here, and a path may appear twice, which find does not mind.
std::vector<fs::path> Locations::candidates() const {
    using paths::SystemKind;
    const char* exe = system == SystemKind::Windows ? "ollama.exe" : "ollama";
    std::vector<fs::path> c;
    for (const auto& d : path_dirs) c.push_back(d / exe);
    switch (system) {
    case SystemKind::Linux:
        c.insert(c.end(), {"/usr/local/bin/ollama", "/usr/bin/ollama", "/snap/bin/ollama"});
        if (home) c.push_back(*home / ".local" / "bin" / "ollama");
        break;
    case SystemKind::MacOs:
        c.insert(c.end(), {"/usr/local/bin/ollama", "/opt/homebrew/bin/ollama"});
        if (home) c.push_back(*home / ".local" / "bin" / "ollama");
        c.push_back(fs::path("/Applications") / "Ollama.app/Contents/Resources/ollama");
        if (home) c.push_back(*home / "Applications" / "Ollama.app/Contents/Resources/ollama");
        break;
    case SystemKind::Windows:
        if (local_app_data) c.push_back(*local_app_data / "Programs" / "Ollama" / "ollama.exe");
        if (program_files) c.push_back(*program_files / "Ollama" / "ollama.exe");
        break;
    }
    return c;
}

std::optional<fs::path> find(const Locations& locations) {
    for (const auto& c : locations.candidates()) {
        std::error_code ec;
        // The error_code form of status does not throw; a missing or unreachable path yields a
        // type that is not a regular file, and the search goes on.
        if (fs::is_regular_file(fs::status(c, ec))) return c;
    }
    return std::nullopt;
}

Result<Serve, IoError> Serve::start(const fs::path& ollama) {
    auto ch = make_oneshot<StartReport>();
    auto started = thread::start(
        "ollama-serve", [ollama, tx = std::move(ch.sender)](std::stop_token stop) { serve(ollama, tx, stop); });
    if (!started) return err(std::move(started).error());
    std::jthread t = std::move(started).value();
    auto r = ch.receiver.recv_timeout(kServeStartWait);
    if (r.ok()) {
        // The report has two layers: r says whether one arrived, and an IoError inside it means
        // that spawning failed. The thread is then already returning, so the join is short.
        if (*r.value) {
            t.join();
            return err(std::move(**r.value));
        }
        return Serve(std::move(t));
    }
    // Without a report in time the thread may still be spawning. The stop request and the join
    // make sure that a child started late is ended before the error is returned.
    t.request_stop();
    t.join();
    return err(IoError::general("ollama serve did not start"));
}

Serve::~Serve() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// "a//" becomes "a/", and an empty base becomes "/".
std::string root_address(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/";
}

bool wait_until_ready(const net::HttpClient& client, std::string_view base, std::chrono::nanoseconds total,
                      std::chrono::nanoseconds pause, std::chrono::nanoseconds try_timeout) {
    std::string root = root_address(base);
    auto deadline = Clock::now() + total;
    std::stop_token stop = runtime::current_stop_token();
    while (!stop.stop_requested()) {
        auto tried = within(try_timeout, [&](std::stop_token st) { return client.get_bytes(root, st); });
        if (!tried) {
            log::warn(kLogTarget, "ollama: the server's readiness cannot be asked, no thread keeps its time limit: {}",
                      tried.error().message());
            return false;
        }
        // An answer that comes back after the try's limit has fired does not count, even if it is
        // complete.
        if (tried->value && !tried->timed_out) return true;
        // Gives up when the next try could not begin before the deadline: with a total of 10 s, a
        // pause of 1 s and instant failures, the last try is made at about 9 s. A try already
        // under way is not cut short by the deadline, only by its own limit or a stop request.
        if (Clock::now() + pause >= deadline) return false;
        if (!sleep_for(pause, stop)) return false;
    }
    return false;
}

}  // namespace cw::providers::ollama_setup
