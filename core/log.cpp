#include "core/log.h"

#include <atomic>
#include <mutex>

namespace cw::log {
namespace {
std::mutex g_mu;
std::atomic<Logger*> g_logger{nullptr};  // set once, never freed
std::atomic<int> g_max{0};               // off until a logger sets a level
}  // namespace

std::string_view level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

bool set_logger(std::unique_ptr<Logger> logger) {
    std::lock_guard lk(g_mu);
    if (g_logger.load()) return false;
    g_logger.store(logger.release());
    return true;
}

bool has_logger() { return g_logger.load() != nullptr; }
void set_max_level(Level l) { g_max.store(static_cast<int>(l)); }
Level max_level() { return static_cast<Level>(g_max.load()); }

bool enabled(Level level, std::string_view target) {
    if (static_cast<int>(level) > g_max.load(std::memory_order_relaxed)) return false;
    Logger* l = g_logger.load(std::memory_order_acquire);
    return l && l->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    Logger* l = g_logger.load(std::memory_order_acquire);
    if (!l || static_cast<int>(level) > g_max.load(std::memory_order_relaxed)) return;
    l->log(Record{level, target, message});
}

}  // namespace cw::log
