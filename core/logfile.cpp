/*
 * Keeps the program's log records and panic reports in one file, written through a single shared
 * Sink. init opens the file, publishes the Sink in an atomic pointer and only then sets the panic
 * hook and the logger, so both find a sink when they are called. A record passes from
 * FileLogger::log through the target filter and the formatter to Sink::write_line, which may
 * rotate the file; the banner and panic reports go through Sink::record. The Sink's mutex covers
 * its descriptor and byte count together, so a rotation cannot swap the descriptor under another
 * writer.
 */
#include "core/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "core/numeric.h"
#include "core/paths.h"
#include "core/fd.h"
#include "core/file_bytes.h"

namespace cw::logfile {
namespace {

std::atomic<Sink*> g_sink{nullptr};  // set once, never freed
std::mutex g_version_mu;
std::string g_version;

// The log file for writing, or -1. Something other than a regular file at its path
// (a named pipe would block the open, a device swallow the lines) is not used.
int open_file(const fs::path& p, int flags, bool* refused = nullptr) {
    auto f = file_bytes::open_regular(p, O_WRONLY | O_CREAT | flags);
    // release() gives the descriptor up, so from here on the caller owns it and has to close it.
    if (f) return f->release();
    if (refused) *refused = file_bytes::is_not_regular(f.error());
    return -1;
}

}  // namespace

bool system_rename(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool shift(const fs::path& folder, RenameFn rename) {
    auto gen = [&](int n) { return folder / fmt::format("Clipwright.{}.log", n); };
    ::unlink(gen(4).c_str());
    // Oldest first (3 to 4, 2 to 3, 1 to 2), so that each rename moves onto a name already
    // vacated. Their results are ignored because a young log lacks some generations; only the last
    // rename decides the outcome.
    for (int n = 3; n >= 1; --n) rename(gen(n), gen(n + 1));
    return rename(folder / kFileName, gen(1));
}

// Seconds and milliseconds come from one reading of the clock, so the fraction belongs to the
// second printed before it.
std::string local_time_text() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{}.{:03}", buf, ms);
}

std::string format_line(const log::Record& r) {
    return fmt::format("{} {:<5} [{}] {}\n", local_time_text(), log::level_name(r.level), r.target, r.message);
}

bool passes(log::Level level, std::string_view target) {
    // Without a "::" find gives npos and the whole target is the origin. "clipwright_core::media"
    // gives "clipwright_core" and passes down to Debug; Trace passes for no target.
    std::string_view origin = target.substr(0, target.find("::"));
    log::Level max = (origin == "Clipwright" || origin == "clipwright_core") ? log::Level::Debug : log::Level::Info;
    return level <= max;
}

void Sink::record(std::string_view bytes) {
    std::lock_guard lk(mu);
    if (fd::write_all(open.fd, bytes)) open.count = saturating_add<std::uint64_t>(open.count, bytes.size());
}

void Sink::write_line(std::string_view line) {
    std::lock_guard lk(mu);
    // With 5,242,800 bytes counted, a line of 100 would make 5,242,900, over the default budget of
    // 5,242,880, so it opens a new file; a line that fills the budget exactly does not.
    if (saturating_add<std::uint64_t>(open.count, line.size()) > budget) {
        if (shift(folder, rename)) {
            int fd = open_file(folder / kFileName, O_TRUNC);
            // The old descriptor is closed only once the new file is open, so a failed open leaves
            // the sink with a file to write to.
            if (fd >= 0) {
                ::close(open.fd);
                open.fd = fd;
            }
        }
        // Reset even when the rotation failed: the next attempt then waits for another budget's
        // worth of bytes instead of being repeated for every line.
        open.count = 0;
    }
    if (fd::write_all(open.fd, line)) open.count = saturating_add<std::uint64_t>(open.count, line.size());
}

void FileLogger::log(const log::Record& r) {
    // log::write checks only the global level, so the filter by target has to be applied here as
    // well.
    if (!enabled(r.level, r.target)) return;
    std::string line = format_line(r);
    if (Sink* s = sink()) s->write_line(line);
}

std::string panic_text(const panic::Report& r) {
    return fmt::format("{} PANIC thread '{}' at {}: {}\n{}\n", local_time_text(), r.thread, r.location,
                       log::outside(r.message, log::kMessageMax), "stack backtrace:" + stack_trace::describe(r.frames));
}

Sink* sink() { return g_sink.load(std::memory_order_acquire); }

std::string version() {
    std::lock_guard lk(g_version_mu);
    return g_version;
}

void init(std::string_view ver) {
    static std::mutex init_mu;
    std::lock_guard init_lock(init_mu);
    if (sink()) return;
    auto data = paths::data_dir();
    if (!data) return;
    fs::path folder = *data / "logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    fs::path file = folder / kFileName;
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kBudget - 1)
        shift(folder, system_rename);
    bool refused = false;
    int fd = open_file(file, O_APPEND, &refused);
    if (fd < 0) {
        if (refused)
            std::fprintf(stderr, "Clipwright: %s is not a regular file: no log file this run\n", file.c_str());
        return;
    }

    auto fresh = std::make_unique<Sink>();
    fresh->folder = folder;
    fresh->open.fd = fd;
    // An existing file is appended to, so its present size counts towards the budget.
    fresh->open.count = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    Sink* expected = nullptr;
    if (g_sink.compare_exchange_strong(expected, fresh.get())) {
        fresh.release();
    } else {
        ::close(fd);
    }
    {
        std::lock_guard lk(g_version_mu);
        if (g_version.empty()) g_version = std::string(ver);
    }
    sink()->record(fmt::format("{} ==== Clipwright {} started on {}/{}, pid {}\n", local_time_text(), ver, "linux",
                               "x86_64", ::getpid()));

    auto previous = std::make_shared<panic::Hook>();
    *previous = panic::set_hook([previous](const panic::Report& r) {
        if (Sink* s = sink()) s->record(panic_text(r));
        if (*previous)
            (*previous)(r);
        else
            panic::default_hook(r);
    });

    // The global level is raised only if this logger was installed, which leaves another logger's
    // level alone. Debug is the most that passes() lets through.
    if (log::set_logger(std::make_unique<FileLogger>())) log::set_max_level(log::Level::Debug);
}

}  // namespace cw::logfile
