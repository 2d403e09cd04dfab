#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/utf8.h"

namespace cw::log {
namespace {
std::mutex g_mu;
std::atomic<Logger*> g_logger{nullptr};  // set once, never freed
std::atomic<int> g_max{0};               // off until a logger sets a level

// At most max bytes, ending on a character boundary unless the bytes there are not UTF-8.
std::string_view head(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && max - n < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Control characters written visibly, so that outside text can never start a line of its own
// in the log: a line feed as "\n", a carriage return as "\r", the others as "\xNN" (a tab
// stays). Such bytes are never part of a longer UTF-8 sequence.
std::string visible_controls(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7f) out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        else out += ch;
    }
    return out;
}
}  // namespace

std::string outside(std::string_view text, std::size_t max) {
    // The first max bytes are enough: escapes only make the text longer.
    const std::string shown = visible_controls(text.substr(0, std::min(text.size(), max + 1)));
    bool cut = text.size() > max || shown.size() > max;
    std::string out = utf8::lossy(head(shown, max));
    if (out.size() > max) {  // replacement characters are longer than the bytes they replace
        out.resize(head(out, max).size());
        cut = true;
    }
    if (cut) out += "\u2026";
    return out;
}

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
    if (message.size() > kMessageMax || !utf8::is_valid(message)) {
        std::string fit = outside(message, kMessageMax);
        l->log(Record{level, target, fit});
        return;
    }
    l->log(Record{level, target, message});
}

void flush() {
    if (Logger* l = g_logger.load(std::memory_order_acquire)) l->flush();
}

}  // namespace cw::log
