// The program's one log file: "Clipwright.log" in the data folder's "logs", rotated into
// four older generations, one unbuffered write per line; also the panic report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/panic.h"

namespace cw::logfile {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kBudget = 5'242'880;
inline constexpr const char* kFileName = "Clipwright.log";

// Renames one path to another, replacing the target; false on failure.
using RenameFn = bool (*)(const fs::path& from, const fs::path& to);
bool system_rename(const fs::path& from, const fs::path& to);

struct Open {
    int fd = -1;
    std::uint64_t count = 0;  // bytes written to the current file as far as this process knows
};

struct Sink {
    fs::path folder;
    RenameFn rename = system_rename;
    std::mutex mu;
    Open open;
    std::uint64_t budget = kBudget;

    // Appends the bytes under the lock; never rotates.
    void record(std::string_view bytes);
    // Writes one formatted line, rotating first when it would go over the budget.
    void write_line(std::string_view line);
};

// Opens the log in the data folder, writes the banner, installs the logger and the panic
// hook. Does nothing when the log is open already; silently leaves the program without a
// log when the folder or the file cannot be made.
void init(std::string_view version);

// The process-wide sink, or null before a successful init.
Sink* sink();
// The version given to the first successful init (empty before).
std::string version();

// Rotates the generations in `folder`; true when the current file became "Clipwright.1.log".
bool shift(const fs::path& folder, RenameFn rename);

// "2026-12-26 13:57:01.123" in local time.
std::string local_time_text();

// One log line: time, level padded to five, [target], message, line feed.
std::string format_line(const log::Record& r);

// Whether a record of this level and target passes: the program's own targets
// ("Clipwright", "clipwright_core" before the first "::") down to debug, others to info.
bool passes(log::Level level, std::string_view target);

struct FileLogger : log::Logger {
    bool enabled(log::Level level, std::string_view target) const override { return passes(level, target); }
    void log(const log::Record& r) override;
    void flush() override {}
};

// The text written for a panic, backtrace included.
std::string panic_text(const panic::Report& r);

}  // namespace cw::logfile
