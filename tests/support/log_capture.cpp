/*
 * Routes the process-wide log into one in-memory list that tests can query. The first call of
 * log_capture installs a logger that forwards each record to LogCapture::add, and the queries then
 * scan the list in logging order. Logging threads and the test thread share that list, so each
 * method takes the mutex for its whole run and hands out copies, never references.
 */
#include "support/log_capture.h"

#include <memory>

namespace cw::test {

namespace {

struct CaptureLogger : log::Logger {
    LogCapture* sink;
    explicit CaptureLogger(LogCapture* s) : sink(s) {}
    bool enabled(log::Level, std::string_view) const override { return true; }
    // Target and message are copied into strings of their own, since the record only has to live
    // for the length of this call.
    void log(const log::Record& r) override { sink->add({r.level, std::string(r.target), std::string(r.message)}); }
    void flush() override {}
};

// Written once, while log_capture sets up its static, and read only after that call.
bool g_installed = false;

}  // namespace

void LogCapture::clear() {
    std::lock_guard lk(mu_);
    records_.clear();
}

std::vector<LoggedRecord> LogCapture::records() const {
    std::lock_guard lk(mu_);
    return records_;
}

bool LogCapture::has(log::Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lk(mu_);
    for (const auto& r : records_)
        if (r.level == level && r.target == target && r.message == message) return true;
    return false;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.target == target) out.push_back(r.message);
    return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target, log::Level level) const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.target == target && r.level == level) out.push_back(r.message);
    return out;
}

std::size_t LogCapture::count(std::string_view message) const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : records_) n += r.message == message;
    return n;
}

std::size_t LogCapture::count_containing(std::string_view part) const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& r : records_) n += r.message.find(part) != std::string::npos;
    return n;
}

bool LogCapture::has_prefix(std::string_view prefix) const {
    std::lock_guard lk(mu_);
    for (const auto& r : records_)
        if (r.message.starts_with(prefix)) return true;
    return false;
}

bool LogCapture::has_prefix(log::Level level, std::string_view prefix) const {
    std::lock_guard lk(mu_);
    for (const auto& r : records_)
        if (r.level == level && r.message.starts_with(prefix)) return true;
    return false;
}

void LogCapture::add(LoggedRecord r) {
    std::lock_guard lk(mu_);
    records_.push_back(std::move(r));
}

LogCapture& log_capture() {
    // Allocated once and never deleted, so code that still logs while static objects are destroyed
    // finds a live sink. The static's initialiser runs once even when several threads make the
    // first call.
    static LogCapture* capture = [] {
        auto* c = new LogCapture;
        g_installed = log::set_logger(std::make_unique<CaptureLogger>(c));
        log::set_max_level(log::Level::Trace);
        return c;
    }();
    return *capture;
}

LogCapture& fresh_log_capture() {
    LogCapture& c = log_capture();
    c.clear();
    return c;
}

bool log_capture_installed() {
    // Forces the installation first; without it the flag would still be false before any capture
    // was used.
    log_capture();
    return g_installed;
}

}  // namespace cw::test
