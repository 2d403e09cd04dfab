// Log records kept in memory for tests. The capture is installed once per process as the
// process-wide logger (with the maximum level at trace); tests clear it and look.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace cw::test {

struct LoggedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    void clear();
    std::vector<LoggedRecord> records() const;
    // Whether a record with exactly this level, target and message was logged.
    bool has(log::Level level, std::string_view target, std::string_view message) const;
    // The messages logged under `target` (at `level` only, when given), in order.
    std::vector<std::string> messages(std::string_view target) const;
    std::vector<std::string> messages(std::string_view target, log::Level level) const;
    // How many records have exactly this message / a message containing `part`.
    std::size_t count(std::string_view message) const;
    std::size_t count_containing(std::string_view part) const;
    // Whether a message (of this level, when given) starts with `prefix`.
    bool has_prefix(std::string_view prefix) const;
    bool has_prefix(log::Level level, std::string_view prefix) const;

    void add(LoggedRecord r);

private:
    mutable std::mutex mu_;
    std::vector<LoggedRecord> records_;
};

// The capture, installed at the first call. False from installed() when another logger
// was there first (the capture then stays empty).
LogCapture& log_capture();
bool log_capture_installed();
// The capture, emptied first.
LogCapture& fresh_log_capture();

}  // namespace cw::test
