/*
 * Runs an installer to its end and turns the outcome into success or a short failure text. For a
 * script, a detached thread reads the child's output pipe into a channel while the calling thread
 * loops: it takes a piece, looks for a percentage, polls for the exit, then checks for
 * cancellation and the deadline. ScriptRun holds the state of that loop and has the methods that
 * end the run. The input pipe must stay open while the script runs, because the guard takes its
 * closing as the death of this program.
 */
#include "core/providers/ollama_setup_runner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/channel.h"
#include "core/checked_download.h"
#include "core/log.h"
#include "core/process.h"
#include "core/providers/ollama_setup_dir.h"
#include "core/providers/ollama_setup_text.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::providers::ollama_setup {
namespace {

using checked_download::io_message;
using Clock = std::chrono::steady_clock;

// Longest wait for output in one turn of the loop, so a silent script still has its exit,
// cancellation and deadline looked at about every 20 ms.
constexpr std::chrono::milliseconds kCycle{20};
// Used twice: between SIGTERM and SIGKILL, and as the limit for output that still arrives after
// the script has exited.
constexpr std::chrono::milliseconds kGrace{500};
constexpr std::size_t kPercentWindow = 512;
constexpr std::size_t kReadPiece = 4096;
// The output kept for the failure text: its last lines and any refusal of rights are near
// the end, and a child that prints without end must not fill the memory.
constexpr std::size_t kKeptOutput = 1 << 20;

// Appends a piece; the oldest whole lines go once the output is too long, and the first
// refusal of rights among them is remembered.
void append_kept(std::string& kept, std::string_view piece, std::optional<std::string>& early_refusal) {
    kept += piece;
    if (kept.size() <= kKeptOutput) return;
    // With 100 bytes too many and the next newline at offset 130, 131 bytes go and the kept text
    // begins at a line start. Without a newline from the cut onwards, exactly the excess goes.
    std::size_t cut = kept.size() - kKeptOutput;
    std::size_t nl = kept.find('\n', cut);
    std::size_t drop = nl == std::string::npos ? cut : nl + 1;
    // Must come before the erase: failure_text later sees just what is left in `kept`.
    if (!early_refusal) early_refusal = rights_refusal(utf8::lossy(std::string_view(kept).substr(0, drop)));
    kept.erase(0, drop);
}

// Runs in the child before the exec. The new session makes the child the leader of a process group
// whose id is its own pid, which signal_group relies on.
int start_session(std::intptr_t) { return ::setsid() < 0 ? errno : 0; }

void signal_group(pid_t pid, int sig) {
    // A pid of 0 would address the caller's own group.
    if (pid > 0) ::kill(-pid, sig);
}

// SIGTERM to the group, a grace period, then SIGKILL to the group.
void stop_group(pid_t pid) {
    // Blocks for the whole grace period. The guard ignores SIGTERM and goes with the SIGKILL.
    // Callers reap the child afterwards, so its pid still names this group here.
    signal_group(pid, SIGTERM);
    std::this_thread::sleep_for(kGrace);
    signal_group(pid, SIGKILL);
}

// Reads the pipe to its end, sending each piece; keeps draining when nobody receives.
void watch_child(fd::Fd out, Sender<std::string> tx) {
    // Owns the pipe and the sender; returning gives up both, and the loop in run_script then finds
    // the channel disconnected.
    std::vector<char> buf(kReadPiece);
    while (true) {
        ssize_t n = ::read(out.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The loop goes on whatever the send returns, since a full pipe would block the child.
        tx.send(std::string(buf.data(), static_cast<std::size_t>(n)));
    }
}

// One newline to the guard, without dying of SIGPIPE when nobody reads any more.
void release_guard(int fd) {
    // The newline makes the guard's `read` succeed, so it exits; an end of file instead would make
    // it kill the group.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n;
    do n = ::write(fd, "\n", 1);
    while (n < 0 && errno == EINTR);
    // The blocked SIGPIPE is still pending after EPIPE and has to be taken here, or restoring the
    // mask would deliver it.
    if (n < 0 && errno == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Expects digits and points alone, as last_percent cuts them: other characters would count as
// digits. "45.7" passes, while "." and "1.2.3" give nothing.
std::optional<float> read_number(std::string_view s) {
    int points = 0, digits = 0;
    for (char c : s) {
        if (c == '.') ++points;
        else ++digits;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    float v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) {
        // from_chars does not read a number that begins with ".": read it with a leading 0.
        std::string with_zero = "0" + std::string(s);
        auto r = std::from_chars(with_zero.data(), with_zero.data() + with_zero.size(), v);
        if (r.ec != std::errc() || r.ptr != with_zero.data() + with_zero.size()) return std::nullopt;
    }
    return v;
}

std::string_view strip_prompts(std::string_view line) {
    while (line.substr(0, 4) == ">>> ") line.remove_prefix(4);
    return line;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// State of one script run, used by the calling thread; the reader thread shares just the channel
// behind `output`.
struct ScriptRun {
    process::Child child;
    fd::Fd input;
    Receiver<std::string> output;
    // Raw bytes, because a piece can end in the middle of a UTF-8 character; they are decoded when
    // they are searched.
    std::string bytes;
    // The percentage last passed on. An equal one is not repeated, a lower one is reported.
    std::optional<std::uint8_t> reported;
    std::optional<std::string> early_refusal;

    void take(std::string piece, const PercentFn& on_percent) {
        // Appended before the search, so a number split between two reads is found: "4" and then
        // "5.9%" report 45.
        append_kept(bytes, piece, early_refusal);
        auto p = last_percent(bytes);
        if (p && p != reported) {
            reported = p;
            if (on_percent) on_percent(*p);
        }
    }

    RunResult cancel_stop() {
        stop_group(child.pid);
        if (!child.status) {
            (void)child.kill();
            (void)child.wait();
        }
        // Closed after the group has got SIGKILL; earlier, the guard would see the end of file and
        // start its own stop and removal of the folder.
        input.reset();
        return err(std::string("it was cancelled"));
    }

    RunResult timeout_stop() {
        stop_group(child.pid);
        input.reset();
        { process::ChildGuard reaped(std::move(child)); }
        return err(std::string("it did not end in time"));
    }

    RunResult normal_end(int status) {
        // Comes first, so that closing the input further down cannot set off the guard.
        release_guard(input.get());
        auto until = Clock::now() + kGrace;
        while (true) {
            // Ends at the disconnection or after the grace period: a background program left by
            // the script may hold the pipe open. These pieces bypass take(), so they report no
            // percentage.
            auto r = output.recv_until(until);
            if (!r.ok()) break;
            append_kept(bytes, *r.value, early_refusal);
        }
        std::string text = utf8::lossy(bytes);
        input.reset();
        { process::ChildGuard reaped(std::move(child)); }
        if (process::succeeded(status)) return {};
        // This refusal came before all the text still in `bytes`, so it goes ahead of what
        // failure_text finds there.
        if (early_refusal) {
            failure_text(text);  // for its log record
            return err(*early_refusal);
        }
        return err(failure_text(text));
    }
};

RunResult run_setup_program(const fs::path& installer) {
    process::Command cmd = process::command(installer);
    cmd.arg("/SILENT", "/NORESTART");
    auto r = process::run_command_watching(std::move(cmd), kSetupDeadline);
    if (!r) {
        const auto& e = r.error();
        switch (e.kind) {
        case process::RunError::Kind::Start: return err("could not start: " + io_message(e.error));
        case process::RunError::Kind::Read: return err("could not be read: " + io_message(e.error));
        default: return err(e.message());
        }
    }
    if (!r.value().success) return err(std::string("it exited with a failure"));
    return {};
}

}  // namespace

RunResult Launch::run(std::uint8_t kind, const fs::path& installer) const {
    return run_watched(kind, installer, ffmpeg::run::CancelToken{}, [](std::uint8_t) {});
}

RunResult Child::run_watched(std::uint8_t kind, const fs::path& installer, const ffmpeg::run::CancelToken& token,
                             const PercentFn& on_percent) const {
    // This branch uses neither the token nor `on_percent`; any other kind is run as a script.
    if (kind == kSetupProgram) return run_setup_program(installer);
    return run_script(installer, token, on_percent);
}

RunResult run_script(const fs::path& script, const ffmpeg::run::CancelToken& token, const PercentFn& on_percent,
                     std::chrono::nanoseconds deadline_in) {
    std::optional<fs::path> private_dir;
    // The guard deletes the folder it is given, so the parent is passed on just when its name
    // marks it as private. Otherwise "$2" is empty and the guard skips the removal.
    if (script.has_parent_path() && is_private_name(script.parent_path().filename().native()))
        private_dir = script.parent_path();

    process::Command cmd = process::command("sh");
    cmd.arg("-c", std::string(kGuard), "sh", script.string(), private_dir ? private_dir->string() : "");
    // Keeps messages untranslated; the refusal phrases and "ERROR:" are matched in English.
    cmd.env("LC_ALL", "C");
    if (private_dir) cmd.env("TMPDIR", private_dir->string());
    // The guard joins the script's error output to its standard output, so both arrive through
    // this one pipe; what the outer shell itself prints as errors is dropped.
    cmd.std_in(process::Stdio::Pipe).std_out(process::Stdio::Pipe).std_err(process::Stdio::Null);
    cmd.add_pre_exec({&start_session, 0});

    auto started = process::spawn_retrying(cmd);
    if (!started) return err("could not start: " + io_message(started.error()));
    ScriptRun run{std::move(started.value()), {}, {}, {}, {}, {}};
    run.input = std::move(run.child.std_in);
    if (!run.child.std_out) {
        (void)run.child.kill();
        (void)run.child.wait();
        return err(std::string("a child without its pipe"));
    }

    auto ch = make_channel<std::string>();
    run.output = std::move(ch.receiver);
    // Detached because a leftover program can keep the pipe open after run_script has returned;
    // the thread owns all it uses.
    auto watching = thread::start_detached("ollama-child-out",
                                           [out = std::move(run.child.std_out), tx = std::move(ch.sender)]() mutable {
                                               watch_child(std::move(out), std::move(tx));
                                           });
    if (!watching) {
        // The script is already running here, so it must be stopped and reaped before the error is
        // returned.
        stop_group(run.child.pid);
        if (!run.child.status) (void)run.child.kill();
        (void)run.child.wait();
        run.input.reset();
        return err("its output could not be read: " + io_message(watching.error()));
    }

    auto deadline = Clock::now() + deadline_in;
    if (token.is_cancelled()) return run.cancel_stop();
    while (true) {
        if (Clock::now() >= deadline) return run.timeout_stop();
        auto piece = run.output.recv_timeout(kCycle);
        // A disconnected channel answers without waiting, so the sleep keeps the loop from
        // spinning while a script that closed its output still runs.
        if (piece.ok()) run.take(std::move(*piece.value), on_percent);
        else if (piece.status == RecvStatus::Disconnected) std::this_thread::sleep_for(kCycle);

        // Polled before the token, so a script that has already ended gives its own result even if
        // it was cancelled in the same turn.
        auto exited = run.child.try_wait();
        if (!exited) {
            (void)run.child.kill();
            (void)run.child.wait();
            run.input.reset();
            return err(io_message(exited.error()));
        }
        if (exited.value()) return run.normal_end(*exited.value());
        if (token.is_cancelled()) return run.cancel_stop();
    }
}

std::optional<std::uint8_t> last_percent(std::string_view output) {
    // The cut may fall inside a character; the lossy decoding copes with that.
    std::string_view tail = output.size() > kPercentWindow ? output.substr(output.size() - kPercentWindow) : output;
    std::string text = utf8::lossy(tail);
    std::string_view rest = text;
    while (true) {
        // Progress bars redraw with a carriage return, so it separates pieces as a newline does.
        // The search goes from the newest piece back.
        std::size_t cut = rest.find_last_of("\r\n");
        std::string_view piece = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        std::string_view t = utf8::trim(piece);
        if (!t.empty() && t.back() == '%') {
            // "### 45.7%" loses its sign, is cut after the last character that is no digit or
            // point, and gives "45.7", reported as 45.
            t.remove_suffix(1);
            std::size_t start = t.find_last_not_of("0123456789.");
            std::string_view part = start == std::string_view::npos ? t : t.substr(start + 1);
            // A value such as 250 is passed over and the search goes on with the piece before it.
            // Rounding down keeps 99.9 from showing as 100.
            if (auto v = read_number(part); v && *v >= 0.0f && *v <= 100.0f)
                return static_cast<std::uint8_t>(std::floor(*v));
        }
        if (cut == std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, cut);
    }
}

std::string failure_text(std::string_view output) {
    std::vector<std::string> lines = plain_lines(output);
    std::string last;
    std::size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) last += '\n';
        last += shortened(lines[i], 300);
    }
    log::warn(kLogTarget, "ollama: the script failed; its last lines:\n{}", last);

    // Searches the raw output, not `lines`, which lack text that a carriage return overwrote.
    if (auto refusal = rights_refusal(output)) return *refusal;
    // From the end, so the last "ERROR:" line gives the reason.
    for (std::size_t i = lines.size(); i-- > 0;) {
        std::string_view line = strip_prompts(lines[i]);
        if (!starts_with(line, "ERROR:")) continue;
        std::string reason(line);
        // A reason ending in a colon takes in the list below it: "ERROR: missing:" with "- curl"
        // and "- tar" becomes "ERROR: missing: curl, tar".
        if (!reason.empty() && reason.back() == ':') {
            std::string items;
            for (std::size_t j = i + 1; j < lines.size() && starts_with(lines[j], "- "); ++j) {
                if (!items.empty()) items += ", ";
                items += std::string_view(lines[j]).substr(2);
            }
            if (!items.empty()) reason += " " + items;
        }
        return "it exited with a failure: " + shortened(reason, 200);
    }
    return "it exited with a failure";
}

}  // namespace cw::providers::ollama_setup
